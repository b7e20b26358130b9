// The internal-error report, and that no key at any wait can upset the window stack.
#include <string>

#include "console_fixture.hpp"

namespace kestrim::console::testing {
namespace {

TEST_F(ConsoleTest, ErrorReportScrollsWholeScreenOverWindows) {
    con.open_window(full_screen_window(TextAttribute{0x1F}, TextAttribute{0x0F}, " Welcome "));
    con.write_text("Some text.");
    open_plain(3, 10, 10, 30);
    con.show_error_report(ErrorNumber::no_window_to_remove, "story", 42);

    // Two line breaks on the bottom row scrolled the whole screen up two rows, frame and
    // "Some text." with it; the report stands on the last rows in light grey.
    std::string want;
    for (int r = 0; r < 22; ++r) {
        want += "│" + std::string(78, ' ') + "│\n";
    }
    want += "Internal error 1209: no window open to remove\n";
    want += "in module story, at line 42\n";
    want += "\n";
    EXPECT_EQ(con.screen().to_string(), want);
    EXPECT_EQ(attr_at(22, 0), TextAttribute{0x07});
    EXPECT_EQ(attr_at(21, 0), TextAttribute{0x0F});  // the scrolled frame keeps its colours
    EXPECT_EQ(con.cursor(), (Position{Row{24}, Col{0}}));
    EXPECT_EQ(con.depth(), 0);
}

TEST_F(ConsoleTest, AnyByteAtAnyWaitKeepsStackAndCursorInside) {
    con.open_window(oops_window);
    for (int b = 0; b < 256; ++b) {
        dev.keyboard.key(static_cast<std::uint8_t>(b));
    }
    for (int b = 0; b < 256; ++b) {
        dev.keyboard.extended(static_cast<std::uint8_t>(b));
    }
    while (dev.keyboard.remaining() > 0) {
        (void)con.read_key();
        dev.keyboard.key('\r');
        (void)con.read_line();
        const Position p = con.cursor();
        ASSERT_GE(p.row.value, 6);
        ASSERT_LE(p.row.value, 16);
        ASSERT_GE(p.col.value, 23);
        ASSERT_LE(p.col.value, 58);
        ASSERT_EQ(con.depth(), 1);
    }
    // The frame is intact.
    EXPECT_EQ(con.screen().at({Row{5}, Col{22}}).ch, 0xDA);
    EXPECT_EQ(con.screen().at({Row{17}, Col{59}}).ch, 0xD9);
    for (int r = 6; r < 17; ++r) {
        ASSERT_EQ(con.screen().at({Row{r}, Col{22}}).ch, 0xB3);
        ASSERT_EQ(con.screen().at({Row{r}, Col{59}}).ch, 0xB3);
    }
}

TEST_F(ConsoleTest, FinishShowsCursorAtCurrentWindowsCursor) {
    open_plain(2, 4, 3, 3);
    con.write_text("abcd");  // past the right edge: shown on the last column
    con.finish();
    EXPECT_EQ(dev.display.cursor(), (CursorState{.position = {Row{3}, Col{6}}, .visible = true}));
    EXPECT_EQ(dev.display.screen(), con.screen());
}

}  // namespace
}  // namespace kestrim::console::testing
