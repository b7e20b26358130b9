// The narration over the console's operations alone: how written text becomes the window's
// text, and what is told as windows come and go.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "kestrim/console/console.hpp"
#include "narration_rig.hpp"

namespace kestrim::narration_test {
namespace {

using console::Col;
using console::Row;
using console::TextAttribute;
using console::WindowSpec;

// A framed window whose inside is `inside` columns wide.
WindowSpec framed(int inside, std::string_view header = "H") {
    // The frame takes one column on each side, hence the 2 added to the width: for an inside of 20
    // the window is 22 wide.
    return {.number = 1,
            .text = TextAttribute{0x1E},
            .frame = TextAttribute{0x1F},
            .header = header,
            .top = Row{2},
            .left = Col{2},
            .height = 8,
            .width = inside + 2};
}

// A console on narrated headless devices whose every key wait takes a key at once.
class NarratedConsole : public ::testing::Test {
protected:
    // Each wait uses up one of the 32 keys, so a test that waits more often finds none left and
    // fails in wait().
    NarratedConsole() { rig.keys().type(std::string(32, 'k')); }

    // A key wait, and what it told.
    std::vector<Said> wait() {
        // What was told before is counted first, and that count is then used to skip the same
        // number in said(), so the two lists must match entry for entry.
        const std::size_t before = rig.recorder.told.size();
        EXPECT_TRUE(con.read_key());
        const std::vector<Said> said = rig.recorder.said();
        return {said.begin() + static_cast<std::ptrdiff_t>(before), said.end()};
    }

    [[nodiscard]] const Told& last() const { return rig.recorder.told.back(); }

    // Declared before the console, which is built from these devices and is destroyed before them.
    NarratedDevices rig;
    console::Console con{rig.devices()};
};

struct Written {
    const char* name;
    int inside;
    // Tab stops lie 8 columns apart, and a tab stops at the edge of its row. With 10 columns, the
    // tab after abcdefgh gives the 2 blanks up to the edge and z begins the next row; with 4
    // columns abcd has filled its row, so the tab blanks the whole row below.
    std::string_view text;
    // The characters left in the cells count, not the bytes sent. After abcdef in 4 columns the
    // second row holds ef, so the carriage return goes back to the e and X replaces it. With abc,
    // a return and a new line, the new line blanks the row from column 0 and abc is gone.
    std::string_view told;
};

void PrintTo(const Written& w, std::ostream* os) {
    *os << w.name;
}

// Each as the window's rows show it, rows that the window wraps kept as one line.
constexpr std::array<Written, 9> written_cases{{
    {"Tabs", 20, "a\tb\tc", "a       b       c"},
    {"TabNearTheEdgeStopsThere", 10, "abcdefgh\tz", "abcdefgh  z"},
    {"TabAfterAFullRowStartsTheNextRow", 4, "abcd\tz", "abcd    z"},
    {"CarriageReturnWritesOver", 20, "abc\rX", "Xbc"},
    {"CarriageReturnGoesToTheRowOfAWrappedLine", 4, "abcdef\rX", "abcdXf"},
    {"NewLineBlanksTheRestOfTheRow", 20, "abc\r\nd", "\nd"},
    {"ControlBytesAsTheirGlyphs", 20, "\x01\x7F\x82", "\u263A\u2302\u00E9"},
    {"EmptyLinesKept", 20, "\n\nab\ncd", "\n\nab\ncd"},
    {"ALineLongerThanTheRowIsNotCut", 4, "abcdefghij", "abcdefghij"},
}};

// The fixture already derives from testing::Test, so just the parameter interface is added;
// TestWithParam would bring in Test a second time.
class WrittenText : public NarratedConsole, public ::testing::WithParamInterface<Written> {};

TEST_P(WrittenText, IsToldAsTheWindowShowsIt) {
    const Written& c = GetParam();
    con.open_window(framed(c.inside));
    con.write_text(c.text);
    const std::vector<Said> said = wait();
    ASSERT_EQ(said.size(), 1U);
    EXPECT_EQ(said[0].kind, Kind::opened);
    EXPECT_EQ(said[0].text, c.told);
}

INSTANTIATE_TEST_SUITE_P(Cases, WrittenText, ::testing::ValuesIn(written_cases),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(NarratedConsole, TheHeaderIsWhatTheFrameShows) {
    con.open_window(framed(6, "ABCDEFGHIJ"));
    ASSERT_EQ(wait().at(0).header, "ABCDEF");
    WindowSpec frameless = framed(6, "Unseen");
    // A frame attribute of 0 makes a window without a frame, and so without a place to show its
    // header.
    frameless.frame = TextAttribute{0};
    con.open_window(frameless);
    ASSERT_EQ(wait().at(0).header, "");
    EXPECT_EQ(last().frame, TextAttribute{0});
    EXPECT_EQ(last().colours, TextAttribute{0x1E});
}

TEST_F(NarratedConsole, WindowsThatComeAndGo) {
    con.open_window(framed(40, "A"));
    con.write_text("Some story.\n\nThe question?");
    ASSERT_EQ(wait().size(), 1U);
    EXPECT_TRUE(wait().empty()) << "nothing changed, nothing told";

    con.open_window(framed(20, "B"));
    con.write_text("b");
    EXPECT_EQ(wait(), (std::vector<Said>{{Kind::opened, "B", KeyWait::any_key, "b"}}));
    con.remove_window();
    // The text told for a returned window is its last paragraph alone, while the window field
    // keeps all of it.
    EXPECT_EQ(wait(),
              (std::vector<Said>{{Kind::returned, "A", KeyWait::any_key, "The question?"}}));
    EXPECT_EQ(last().window, "Some story.\n\nThe question?");

    // Two windows opened between waits: the one beneath was never told, and comes up whole.
    con.open_window(framed(20, "C"));
    con.write_text("c");
    con.open_window(framed(20, "D"));
    EXPECT_EQ(wait(), (std::vector<Said>{{Kind::opened, "D", KeyWait::any_key, ""}}));
    con.remove_window();
    EXPECT_EQ(wait(), (std::vector<Said>{{Kind::opened, "C", KeyWait::any_key, "c"}}));
    con.remove_window();
    EXPECT_EQ(wait(),
              (std::vector<Said>{{Kind::returned, "A", KeyWait::any_key, "The question?"}}));

    // A window that goes and comes back just as it was told is on top again; changed, it is new.
    con.remove_window();
    con.open_window(framed(40, "A"));
    con.write_text("Some story.\n\nThe question?");
    EXPECT_TRUE(wait().empty());
    con.remove_window();
    con.open_window(framed(40, "A"));
    con.write_text("Another story.");
    EXPECT_EQ(wait(), (std::vector<Said>{{Kind::opened, "A", KeyWait::any_key, "Another story."}}));

    // Text written behind what was told is told alone, with its leading blank. Clearing, further
    // down, counts as a rewrite with nothing in it.
    con.write_text(" More.");
    EXPECT_EQ(wait(), (std::vector<Said>{{Kind::added, "A", KeyWait::any_key, " More."}}));
    con.clear_window();
    EXPECT_EQ(wait(), (std::vector<Said>{{Kind::rewritten, "A", KeyWait::any_key, ""}}));
    // The return overwrites text that has not been told yet, so this is still an addition to the
    // cleared window.
    con.write_text("abc\rX");
    EXPECT_EQ(wait(), (std::vector<Said>{{Kind::added, "A", KeyWait::any_key, "Xbc"}}))
        << "told at the wait, as the row stands then";
}

TEST_F(NarratedConsole, OverwrittenTextIsToldWhole) {
    con.open_window(framed(20));
    con.write_text("abc");
    ASSERT_EQ(wait().size(), 1U);
    // Here abc has been told before X replaces its first letter, so the change cannot pass as an
    // addition and the whole text is told again.
    con.write_text("\rX");
    EXPECT_EQ(wait(), (std::vector<Said>{{Kind::rewritten, "H", KeyWait::any_key, "Xbc"}}));
}

TEST_F(NarratedConsole, TheErrorReportIsToldOverTheWholeScreen) {
    con.open_window(framed(20));
    ASSERT_EQ(wait().size(), 1U);
    con.show_error_report(console::ErrorNumber::no_window_to_remove, "scenes", 12);
    con.finish();
    const std::vector<Said> said = rig.recorder.said();
    ASSERT_EQ(said.size(), 3U);
    EXPECT_EQ(said[1].kind, Kind::report);
    EXPECT_EQ(said[1].header, "");
    // The start and the end of the report are fixed here; the message between them is left open.
    EXPECT_TRUE(said[1].text.starts_with("Internal error 1209: ")) << said[1].text;
    EXPECT_TRUE(said[1].text.ends_with("\nin module scenes, at line 12\n")) << said[1].text;
    EXPECT_EQ(said[2].kind, Kind::ended);
}

TEST_F(NarratedConsole, ATuneTellsItsWindowOnce) {
    con.open_window(framed(20));
    con.write_text("THE END");
    // No key is awaited in this test, so the window is told with KeyWait::none, and the second
    // tone finds nothing new to tell.
    con.play_tone(console::Hundredths{50}, console::Hertz{523});
    con.play_tone(console::Hundredths{50}, console::Hertz{587});
    con.finish();
    EXPECT_EQ(rig.recorder.said(), (std::vector<Said>{{Kind::opened, "H", KeyWait::none, "THE END"},
                                                      {Kind::ended, "H", KeyWait::none, ""}}));
}

struct Paragraph {
    std::string_view text;
    std::string_view last;
};

class LastParagraph : public ::testing::TestWithParam<Paragraph> {};

// A row of blanks counts as empty, and empty lines at the end are passed over first, so a, an
// empty line, b, c and more empty lines give b and c. A text without an empty line comes back
// whole.
TEST_P(LastParagraph, IsTheLinesAfterTheLastEmptyOne) {
    EXPECT_EQ(narration::last_paragraph(GetParam().text), GetParam().last);
}

INSTANTIATE_TEST_SUITE_P(Texts, LastParagraph,
                         ::testing::Values(Paragraph{"", ""}, Paragraph{"one line", "one line"},
                                           Paragraph{"a\nb", "a\nb"}, Paragraph{"a\n\nb", "b"},
                                           Paragraph{"\n\nq", "q"},
                                           Paragraph{"a\n\nb\nc\n\n", "b\nc"},
                                           Paragraph{"a\n   \nb", "b"}, Paragraph{"\n  \n", ""}));

}  // namespace
}  // namespace kestrim::narration_test
