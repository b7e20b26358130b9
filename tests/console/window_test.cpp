// Windows: frames and headers, the stack and what removing a window gives back, and the
// numbered errors of misuse.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "console_fixture.hpp"

namespace kestrim::console::testing {
namespace {

// `header` is only a view, so its text must outlive the table; string literals do. `top_line` is
// UTF-8, where a line character takes several bytes, so its size is not the width.
struct FrameCase {
    const char* name;
    int width;
    std::string_view header;
    std::string top_line;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

class Frame : public ConsoleTest, public ::testing::WithParamInterface<FrameCase> {};

// A height of 3 leaves a single inside row, so the two regions cover the whole window. The header
// is cut before it is centred: "abcdefgh" in width 6 becomes "abcd", and (6 - 1 - 4) / 2 = 0
// characters stand before it. "OOPS!!!!!" in width 38 gets 14 before and 13 after.
TEST_P(Frame, HeaderCentredInTopLine) {
    const FrameCase& c = GetParam();
    con.open_window({.number = 1,
                     .text = TextAttribute{0x1F},
                     .frame = TextAttribute{0x0F},
                     .header = c.header,
                     .top = Row{0},
                     .left = Col{0},
                     .height = 3,
                     .width = c.width});
    EXPECT_EQ(region(0, 0, 1, c.width), "|" + c.top_line + "|\n");
    const std::string inside(static_cast<std::size_t>(c.width - 2), ' ');
    EXPECT_EQ(region(1, 0, 2, c.width),
              "|│" + inside + "│|\n|└" + repeat("─", c.width - 2) + "┘|\n");
}

// (width - 1 - length) / 2 line characters stand before the header, rounded down.
const FrameCase frame_cases[] = {
    {"NoHeader", 6, "", "┌────┐"},
    {"EvenWidthEvenHeader", 10, "ab", "┌───ab───┐"},
    {"EvenWidthOddHeader", 10, "abc", "┌───abc──┐"},
    {"OddWidthEvenHeader", 11, "ab", "┌────ab───┐"},
    {"OddWidthOddHeader", 11, "abc", "┌───abc───┐"},
    {"HeaderFillsTopLine", 6, "abcd", "┌abcd┐"},
    {"HeaderCutToWidthLessTwo", 6, "abcdefgh", "┌abcd┐"},
    {"SmallestFrame", 3, "xyz", "┌x┐"},
    {"OopsWindow", 38, "OOPS!!!!!", "┌──────────────OOPS!!!!!─────────────┐"},
};

INSTANTIATE_TEST_SUITE_P(Console, Frame, ::testing::ValuesIn(frame_cases),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(ConsoleTest, FullScreenFrameAttributesAndCursor) {
    con.open_window(
        full_screen_window(TextAttribute{0x1F}, TextAttribute{0x0F}, " Welcome to Trellan "));
    // (80 - 1 - 20) / 2 = 29 line characters, then the header.
    EXPECT_EQ(con.screen().row_text(Row{0}),
              "┌" + repeat("─", 29) + " Welcome to Trellan " + repeat("─", 29) + "┐");
    // Column 30 holds the header's first character, so this shows that the header takes the
    // frame's colours. The checks at (1, 1) and (23, 78) are opposite corners of the inside.
    EXPECT_EQ(attr_at(0, 30), TextAttribute{0x0F});
    EXPECT_EQ(attr_at(1, 0), TextAttribute{0x0F});
    EXPECT_EQ(attr_at(1, 1), TextAttribute{0x1F});
    EXPECT_EQ(attr_at(23, 78), TextAttribute{0x1F});
    EXPECT_EQ(con.cursor(), (Position{Row{1}, Col{1}}));
    con.write_text("x");
    EXPECT_EQ(con.screen().at({Row{1}, Col{1}}), (Cell{.ch = 'x', .attr = TextAttribute{0x1F}}));
}

// With no frame the cursor starts on the window's own corner. The six letters fill all six cells
// and nothing scrolls, because a full row breaks only when more is written.
TEST_F(ConsoleTest, FramelessWindowInsideIsWholeRectangle) {
    open_plain(2, 3, 4, 5);
    EXPECT_EQ(con.cursor(), (Position{Row{4}, Col{5}}));
    con.write_text("abcdef");
    EXPECT_EQ(region(4, 5, 2, 3), "|abc|\n|def|\n");
    EXPECT_EQ(attr_at(4, 5), TextAttribute{0x1E});
}

TEST_F(ConsoleTest, RemoveRestoresWindowBeneathExactly) {
    // A scene with text and a cursor in mid-row, then a window over its middle.
    con.open_window(full_screen_window(TextAttribute{0x02}, TextAttribute{0x02}, "Good morning"));
    // The inside has 23 rows, so 22 line breaks bring the cursor to the last one, row 23, without
    // scrolling.
    for (int i = 0; i < 22; ++i) {
        con.write_text("row " + std::to_string(i) + " with some text running across the window\n");
    }
    con.write_text("half a line");
    const Screen before = con.screen();
    const Position cursor = con.cursor();

    con.open_window(oops_window);
    con.write_text("You need to type an a or b!");
    EXPECT_EQ(con.depth(), 2);
    // Makes sure the window really changed the picture; otherwise the comparison after the removal
    // would prove nothing.
    EXPECT_NE(con.screen(), before);

    con.remove_window();
    EXPECT_EQ(con.depth(), 1);
    EXPECT_EQ(con.screen(), before);
    EXPECT_EQ(con.cursor(), cursor);
    // Output goes on in the restored window where it stopped, in its colours.
    con.write_text("!");
    // "half a line" ends in column 11, so the "!" lands in column 12 and 66 of the 78 inside
    // columns stay blank.
    EXPECT_EQ(con.screen().row_text(Row{23}), "│half a line!" + std::string(66, ' ') + "│");
    EXPECT_EQ(attr_at(23, 12), TextAttribute{0x02});
}

TEST_F(ConsoleTest, WindowOpenedAgainWhereOneWentRestoresWhatIsBeneathNow) {
    // A refused key opens the OOPS window where the last one went; whatever changed beneath in
    // between must come back when it goes, not what was there the time before.
    con.open_window(full_screen_window(TextAttribute{0x02}, TextAttribute{0x02}, "Good morning"));
    // Each call adds ten rows: the first fills rows 1 to 10, the next rows 11 to 20. Both cross
    // the area of the OOPS window, so stale saved cells would be seen.
    const auto lines_under_the_window = [this] {
        for (int i = 0; i < 10; ++i) {
            con.write_text("a line of the scene, long enough to run under the window " +
                           std::to_string(i) + "\n");
        }
    };
    lines_under_the_window();
    // The order counts, as each step builds on the screen the one before left. The "nothing" steps
    // open the window over an unchanged scene, the others over a changed one.
    const std::vector<std::pair<const char*, std::function<void()>>> between = {
        {"nothing", [] {}},
        {"lines written beneath", lines_under_the_window},
        {"nothing again", [] {}},
        {"the window beneath cleared", [this] { con.clear_window(); }},
        {"lines again after the clear", lines_under_the_window},
    };
    for (const auto& [name, change] : between) {
        change();
        // Taken after the change and before the window opens, so it holds exactly what the removal
        // must bring back.
        const Screen before = con.screen();
        con.open_window(oops_window);
        con.write_text("You need to type an a or b!");
        con.remove_window();
        EXPECT_EQ(con.screen(), before) << "after " << name;
    }
}

// Each window covers part of the one before, shifted by one row and two columns. Removal has to
// undo them last to first, giving back picture and cursor at each step, and the last one leaves
// the blank starting screen.
TEST_F(ConsoleTest, WindowsWithSameNumberStackAndUnstackInOrder) {
    open_plain(3, 10, 0, 0);
    con.write_text("first");
    const Screen one = con.screen();
    open_plain(3, 10, 1, 2);
    con.write_text("second");
    const Screen two = con.screen();
    const Position two_cursor = con.cursor();
    open_plain(3, 10, 2, 4);
    con.write_text("third");
    EXPECT_EQ(con.depth(), 3);

    con.remove_window();
    EXPECT_EQ(con.screen(), two);
    EXPECT_EQ(con.cursor(), two_cursor);
    con.remove_window();
    EXPECT_EQ(con.screen(), one);
    EXPECT_EQ(con.cursor(), (Position{Row{0}, Col{5}}));
    con.remove_window();
    EXPECT_EQ(con.depth(), 0);
    EXPECT_EQ(con.screen(), Screen{});
}

// "abcdef" fills the 2 by 3 inside and leaves a line break pending. The clear must drop that too,
// so that the next character goes to the first inside cell.
TEST_F(ConsoleTest, ClearWindowBlanksInsideKeepsFrame) {
    con.open_window({.number = 3,
                     .text = TextAttribute{0x09},
                     .frame = TextAttribute{0x09},
                     .header = "T",
                     .top = Row{0},
                     .left = Col{0},
                     .height = 4,
                     .width = 5});
    con.write_text("abcdef");
    con.clear_window();
    EXPECT_EQ(region(0, 0, 4, 5), "|┌─T─┐|\n|│   │|\n|│   │|\n|└───┘|\n");
    EXPECT_EQ(con.cursor(), (Position{Row{1}, Col{1}}));
    EXPECT_EQ(attr_at(1, 1), TextAttribute{0x09});
}

struct MisuseCase {
    const char* name;
    WindowSpec request;
    ErrorNumber number;
    int exit_code;
};

void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}

class Misuse : public ConsoleTest, public ::testing::WithParamInterface<MisuseCase> {};

// A `frame` of 0 asks for a window without a frame; the default draws one, and then height and
// width must be at least 3.
WindowSpec window_at(int number, int top, int left, int height, int width,
                     std::uint8_t frame = 0x07) {
    return {.number = number,
            .text = TextAttribute{0x07},
            .frame = TextAttribute{frame},
            .header = "",
            .top = Row{top},
            .left = Col{left},
            .height = height,
            .width = width};
}

// The request has to be checked in full before anything is drawn or pushed, so depth and screen
// are compared after the error. The error's location must name this file, that is, the caller of
// `open_window` and not the console's own source.
TEST_P(Misuse, ReportsNumberedErrorAndLeavesStack) {
    const MisuseCase& c = GetParam();
    const Screen before = con.screen();
    try {
        con.open_window(c.request);
        FAIL() << "no error";
    } catch (const ConsoleError& e) {
        EXPECT_EQ(e.number(), c.number);
        EXPECT_EQ(exit_code_for(e.number()), c.exit_code);
        EXPECT_EQ(std::string_view(e.where().file_name()).ends_with("window_test.cpp"), true);
    }
    EXPECT_EQ(con.depth(), 0);
    EXPECT_EQ(con.screen(), before);
}

// The edges are missed by one: top 21 plus height 5 is 26 on a screen of 25 rows, and left 76 plus
// 5 is 81 of 80 columns. In the `Huge` cases top plus height would overflow an int, so the bounds
// check cannot rely on that sum. `ZeroHeight` has no frame, so that the framed minimum is not what
// refuses it.
const MisuseCase misuse_cases[] = {
    {"NumberZero", window_at(0, 0, 0, 5, 5), ErrorNumber::bad_window_number, 179},
    {"Number128", window_at(128, 0, 0, 5, 5), ErrorNumber::bad_window_number, 179},
    {"NegativeNumber", window_at(-1, 0, 0, 5, 5), ErrorNumber::bad_window_number, 179},
    {"OffBottom", window_at(1, 21, 0, 5, 5), ErrorNumber::bad_rectangle, 177},
    {"OffRight", window_at(1, 0, 76, 5, 5), ErrorNumber::bad_rectangle, 177},
    {"NegativeTop", window_at(1, -1, 0, 5, 5), ErrorNumber::bad_rectangle, 177},
    {"NegativeLeft", window_at(1, 0, -1, 5, 5), ErrorNumber::bad_rectangle, 177},
    {"ZeroHeight", window_at(1, 0, 0, 0, 5, 0), ErrorNumber::bad_rectangle, 177},
    {"FramedTooLow", window_at(1, 0, 0, 2, 5), ErrorNumber::bad_rectangle, 177},
    {"FramedTooNarrow", window_at(1, 0, 0, 5, 2), ErrorNumber::bad_rectangle, 177},
    {"TallerThanScreen", window_at(1, 0, 0, 26, 80), ErrorNumber::bad_rectangle, 177},
    {"HugeTop", window_at(1, 2147483646, 0, 3, 3), ErrorNumber::bad_rectangle, 177},
    {"HugeLeft", window_at(1, 0, 2147483646, 3, 3), ErrorNumber::bad_rectangle, 177},
    {"HugeSize", window_at(1, 1, 1, 2147483647, 2147483647), ErrorNumber::bad_rectangle, 177},
};

INSTANTIATE_TEST_SUITE_P(Console, Misuse, ::testing::ValuesIn(misuse_cases),
                         [](const auto& c) { return std::string(c.param.name); });

// Both windows end exactly in the screen's last row and column, and 127 and 1 are the outermost
// numbers accepted.
TEST_F(ConsoleTest, SmallestWindowsAreAllowed) {
    con.open_window(window_at(127, 24, 79, 1, 1, 0));
    con.open_window(window_at(1, 22, 77, 3, 3));
    EXPECT_EQ(con.depth(), 2);
}

TEST_F(ConsoleTest, FortyNinthWindowIsError1205) {
    for (int i = 0; i < max_windows; ++i) {
        con.open_window(window_at(1, 0, 0, 3, 3));
    }
    try {
        con.open_window(window_at(1, 0, 0, 3, 3));
        FAIL() << "no error";
    } catch (const ConsoleError& e) {
        EXPECT_EQ(e.number(), ErrorNumber::too_many_windows);
        EXPECT_EQ(exit_code_for(e.number()), 181);
    }
    EXPECT_EQ(con.depth(), max_windows);
    // The refused window took up no place, so removing one is enough to open another.
    con.remove_window();
    con.open_window(window_at(1, 0, 0, 3, 3));  // room again
}

TEST_F(ConsoleTest, RemoveWithNoneOpenIsError1209) {
    open_plain(2, 2);
    // Stands outside the `try` because this removal must succeed; only the next one finds the
    // stack empty. The exit code is the error number modulo 256: 1209 - 1024 = 185.
    con.remove_window();
    try {
        con.remove_window();
        FAIL() << "no error";
    } catch (const ConsoleError& e) {
        EXPECT_EQ(e.number(), ErrorNumber::no_window_to_remove);
        EXPECT_EQ(exit_code_for(e.number()), 185);
    }
}

// 1002 % 256 is 234. The plain `TEST` is enough, as the mapping needs no console.
TEST(ConsoleErrors, MemoryErrorExitCode) {
    EXPECT_EQ(exit_code_for(ErrorNumber::out_of_memory), 1002 % 256);
}

}  // namespace
}  // namespace kestrim::console::testing
