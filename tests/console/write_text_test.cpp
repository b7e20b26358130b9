// Text output: the lazy line break, "\n", "\r", tabs and scrolling, on small windows where
// every cell of the result can be seen.
#include <string>
#include <vector>

#include "console_fixture.hpp"

namespace kestrim::console::testing {
namespace {

struct WriteCase {
    const char* name;
    int height;
    int width;
    std::vector<std::string> texts;
    std::string picture;  // the window's cells
    Position cursor;      // where the next character goes, on the screen
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteText : public ConsoleTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteText, DrawsExactly) {
    const WriteCase& c = GetParam();
    open_plain(c.height, c.width);
    for (const std::string& t : c.texts) {
        con.write_text(t);
    }
    EXPECT_EQ(region(0, 0, c.height, c.width), c.picture);
    EXPECT_EQ(con.cursor(), c.cursor);
}

const WriteCase write_cases[] = {
    {"PlainText", 3, 8, {"abc"}, "|abc     |\n|        |\n|        |\n", {Row{0}, Col{3}}},
    // A full row does not break until something more is written.
    {"FullRowWaitsToBreak", 3, 4, {"abcd"}, "|abcd|\n|    |\n|    |\n", {Row{0}, Col{3}}},
    {"WrapsBeforeNextCharacter", 3, 4, {"abcdef"}, "|abcd|\n|ef  |\n|    |\n", {Row{1}, Col{2}}},
    // "\n" after a full row first makes the pending break, then its own: one empty row.
    {"NewlineAfterFullRowLeavesEmptyRow",
     3,
     4,
     {"abcd", "\nx"},
     "|abcd|\n|    |\n|x   |\n",
     {Row{2}, Col{1}}},
    {"NewlineBlanksRestOfRow",
     2,
     6,
     {"abcdef", "\r", "xy\n"},
     "|xy    |\n|      |\n",
     {Row{1}, Col{0}}},
    {"CarriageReturnOverwrites", 1, 6, {"hello", "\rJ"}, "|Jello |\n", {Row{0}, Col{1}}},
    // "\r" on a full row: the pending break comes first.
    {"CarriageReturnAfterFullRow", 2, 3, {"abc", "\rz"}, "|abc|\n|z  |\n", {Row{1}, Col{1}}},
    {"TabToNextMultipleOfEight",
     1,
     20,
     {"ab\tc\td"},
     "|ab      c       d   |\n",
     {Row{0}, Col{17}}},
    {"TabAtMultipleAdvancesFull",
     1,
     20,
     {"12345678\tx"},
     "|12345678        x   |\n",
     {Row{0}, Col{17}}},
    // Near the edge a tab stops at the edge and leaves the cursor past it.
    {"TabStopsAtEdge", 2, 10, {"abcdefghi\t"}, "|abcdefghi |\n|          |\n", {Row{0}, Col{9}}},
    {"TabAtEdgeThenText",
     2,
     10,
     {"abcdefghi\tX"},
     "|abcdefghi |\n|X         |\n",
     {Row{1}, Col{1}}},
    {"TabPastEdgeBreaksFirst",
     2,
     10,
     {"abcdefghij\tX"},
     "|abcdefghij|\n|        X |\n",
     {Row{1}, Col{9}}},
    {"ThreeTabs",
     1,
     40,
     {"\t\t\tTHE END"},
     "|                        THE END         |\n",
     {Row{0}, Col{31}}},
    {"NewlineOnLastRowScrolls", 2, 4, {"ab\ncd\nef"}, "|cd  |\n|ef  |\n", {Row{1}, Col{2}}},
    {"WrapOnLastRowScrolls", 2, 3, {"abcdefg"}, "|def|\n|g  |\n", {Row{1}, Col{1}}},
    {"SingleRowWindowScrollsItself", 1, 3, {"ab\ncd"}, "|cd |\n", {Row{0}, Col{2}}},
    {"ControlBytesAreGlyphs", 1, 4, {"\x01\x1A\x7F"}, "|☺→⌂ |\n", {Row{0}, Col{3}}},
};

INSTANTIATE_TEST_SUITE_P(Console, WriteText, ::testing::ValuesIn(write_cases),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(ConsoleTest, TextTakesWindowAttributeAndStaysInside) {
    // A framed window at row 2, column 3: the inside is one cell in on every side.
    con.open_window({.number = 2,
                     .text = TextAttribute{0x4E},
                     .frame = TextAttribute{0x0F},
                     .header = "",
                     .top = Row{2},
                     .left = Col{3},
                     .height = 4,
                     .width = 6});
    con.write_text("abcdefghijklmnop");
    EXPECT_EQ(region(2, 3, 4, 6), "|┌────┐|\n|│ijkl│|\n|│mnop│|\n|└────┘|\n");
    EXPECT_EQ(attr_at(3, 4), TextAttribute{0x4E});
    EXPECT_EQ(attr_at(3, 3), TextAttribute{0x0F});
    // Scrolling moved only the inside: the cells around the window are untouched.
    EXPECT_EQ(region(1, 0, 1, 80), "|" + std::string(80, ' ') + "|\n");
}

TEST_F(ConsoleTest, FullScreenWindowScrollsWholeScreen) {
    for (int i = 0; i < 26; ++i) {
        con.write_text("\nline " + std::to_string(i));
    }
    EXPECT_EQ(con.screen().row_text(Row{24}), "line 25");
    EXPECT_EQ(con.screen().row_text(Row{0}), "line 1");
}

}  // namespace
}  // namespace kestrim::console::testing
