// The story as plain lines: how each item the narration tells becomes the lines of a
// transcript, item by item and over a whole run of the real story.
#include "kestrim/narration/plain_lines.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "narration_rig.hpp"
#include "run.hpp"

namespace kestrim::narration_test {
namespace {

using narration::PlainLines;

// What an item says, as a case gives it.
struct Tell {
    Kind kind;
    std::string_view header;
    std::string_view text;
};

// Fields not set here, such as the wait and the window, keep the defaults of Item.
narration::Narration::Item item(Kind kind, std::string_view text, std::string_view header = {}) {
    narration::Narration::Item i;
    i.kind = kind;
    i.text = text;
    i.header = header;
    return i;
}

struct LinesCase {
    const char* name;
    std::size_t width;
    // False when the sender's side already shows the typed line; echo items then write nothing.
    bool echo;
    std::vector<Tell> items;
    std::string_view out;
};

void PrintTo(const LinesCase& c, std::ostream* os) {
    *os << c.name;
}

// The same PlainLines takes the items in turn and appends to one string, so a case can check what
// carries over between items: the line left open, the word left unfinished, the line typed so far.
std::string transcript(PlainLines& lines, const std::vector<Tell>& items) {
    std::string out;
    for (const Tell& t : items) {
        lines.add(item(t.kind, t.text, t.header), out);
    }
    return out;
}

// 16 blanks and 15 characters make 31 columns: the indent fits a width of 40 and is dropped at 20.
const std::string press_any_key = std::string(16, ' ') + "(Press any key)";

// Widths are chosen to sit at the limit. At 10, "aaa bbb" takes 7 columns and " ccc" would make
// 11, so the line breaks; "abcdefgh" continued by "ij" makes exactly 10 and stays whole. Three
// accented letters, a blank and three symbols are 7 characters but 16 bytes, and fit a width of 7.
// For echoes, a line that extends the one before adds just its new characters, an equal one adds
// nothing, and any other change starts a new line: "Pat" then "Pa" gives "Pat\nPa".
const std::vector<LinesCase> lines_cases{
    {"EachWindowSetOffByAnEmptyLineAndItsHeader",
     80,
     true,
     {{Kind::opened, " Welcome ", "one\ntwo"},
      {Kind::opened, "", "three"},
      {Kind::opened, "Q", "\n\nfour"}},
     "Welcome\none\ntwo\n\nthree\n\nQ\n\n\nfour"},
    {"TheAnswerLineStaysOpenUntilTheEnd",
     80,
     true,
     {{Kind::opened, "H", "Q?"}, {Kind::ended, "H", ""}},
     "H\nQ?\n"},
    {"AddedTextFollowsTheOpenLine",
     80,
     true,
     {{Kind::opened, "H", "Q?"}, {Kind::added, "H", "\nProgram terminated with fail"}},
     "H\nQ?\nProgram terminated with fail"},
    {"TheQuestionAgainAfterTheNotice",
     80,
     true,
     {{Kind::opened, "A", "Story.\n\nQ?"},
      {Kind::opened, "OOPS!!!!!", "Type a or b!"},
      {Kind::returned, "A", "Q?"}},
     "A\nStory.\n\nQ?\n\nOOPS!!!!!\nType a or b!\n\nQ?"},
    {"AWindowClearedToNothingSaysNothing",
     80,
     true,
     {{Kind::opened, "H", "x"}, {Kind::rewritten, "H", ""}, {Kind::ended, "H", ""}},
     "H\nx\n"},
    {"AWindowWrittenOverIsToldAgain",
     80,
     true,
     {{Kind::opened, "H", "x"}, {Kind::rewritten, "H", "y"}},
     "H\nx\n\ny"},
    {"TheReportStandsApart",
     80,
     true,
     {{Kind::opened, "H", "x"}, {Kind::report, "", "Error 1209"}},
     "H\nx\n\nError 1209"},
    {"LinesWrapAtBlanks", 10, true, {{Kind::opened, "", "aaa bbb ccc ddd"}}, "aaa bbb\nccc ddd"},
    {"AWordLongerThanTheWidthIsNotCut",
     5,
     true,
     {{Kind::opened, "", "ab abcdefgh cd"}},
     "ab\nabcdefgh\ncd"},
    {"BlanksAtABreakAndAtALinesEndAreNotWritten",
     8,
     true,
     {{Kind::opened, "", "aaa    bbbbb   \nc  "}},
     "aaa\nbbbbb\nc"},
    {"AnIndentStaysWhereItFits", 40, true, {{Kind::opened, "", press_any_key}}, press_any_key},
    {"AnIndentThatLeavesNoRoomGoes",
     20,
     true,
     {{Kind::opened, "", press_any_key}},
     "(Press any key)"},
    {"AWordTheItemBeforeEndedInsideStaysWhole",
     10,
     true,
     {{Kind::opened, "", "abcdefgh"}, {Kind::added, "", "ij kl"}},
     "abcdefghij\nkl"},
    {"BlanksBeforeTheNextItemAreKept",
     80,
     true,
     {{Kind::opened, "", "your roommate, "}, {Kind::added, "", "Pat"}},
     "your roommate, Pat"},
    {"CharactersCountNotBytes",
     7,
     true,
     {{Kind::opened, "", "\u00E9\u00E9\u00E9 \u263A\u263A\u263A"}},
     "\u00E9\u00E9\u00E9 \u263A\u263A\u263A"},
    {"ControlCharactersAreNeverWritten",
     80,
     true,
     {{Kind::opened, "H\x07",
       "a\x01"
       "b\x1b[2Jc\x7f d\u0085e\u00A0f"}},
     "H^G\na^Ab^[[2Jc^? de\u00A0f"},
    {"TheLineTypedFollowsItsPrompt",
     80,
     true,
     {{Kind::opened, "H", "Name?"},
      {Kind::echo, "H", "P"},
      {Kind::echo, "H", "Pa"},
      {Kind::echo, "H", "Pa"},
      {Kind::echo, "H", "Pat"},
      {Kind::added, "H", "\n\nHi Pat"}},
     "H\nName?Pat\n\nHi Pat"},
    {"AChangeBeforeTheEndWritesTheLineAgain",
     80,
     true,
     {{Kind::opened, "H", "Name?"},
      {Kind::echo, "H", "Pat"},
      {Kind::echo, "H", "Pa"},
      {Kind::echo, "H", "Pra"},
      {Kind::echo, "H", "Prat"}},
     "H\nName?Pat\nPa\nPrat"},
    {"ALineDeletedWholeLeavesAnEmptyLine",
     80,
     true,
     {{Kind::opened, "H", "Name?"},
      {Kind::echo, "H", "P"},
      {Kind::echo, "H", ""},
      {Kind::echo, "H", "Q"}},
     "H\nName?P\n\nQ"},
    {"EchoedByItsSenderTheLineIsNotWritten",
     80,
     false,
     {{Kind::opened, "H", "Name?"}, {Kind::echo, "H", "Pat"}, {Kind::added, "H", "\n\nHi Pat"}},
     "H\nName?\n\nHi Pat"},
};

class PlainLinesOf : public ::testing::TestWithParam<LinesCase> {};

TEST_P(PlainLinesOf, Items) {
    const LinesCase& c = GetParam();
    // A fresh object for the case, so no open line or typed text comes from another case.
    PlainLines lines({.width = c.width, .echo = c.echo});
    EXPECT_EQ(transcript(lines, c.items), c.out);
}

// The case name becomes part of the test's name, so it must be unique in the table and hold only
// characters that GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Cases, PlainLinesOf, ::testing::ValuesIn(lines_cases),
                         [](const auto& c) { return std::string(c.param.name); });

// "aaa bbb" was written at 80 and stays as it is. At width 4 the 7 columns of "ccc ddd" split in
// two, and after the width of 0 even " e f" puts each letter on its own line.
TEST(PlainLines, AResizeCountsFromTheNextItem) {
    PlainLines lines({.width = 80, .echo = true});
    std::string out;
    lines.add(item(Kind::opened, "aaa bbb"), out);
    lines.set_width(4);
    lines.add(item(Kind::added, "\nccc ddd"), out);
    lines.set_width(0);  // a terminal that reports no width keeps one column
    lines.add(item(Kind::added, " e f"), out);
    EXPECT_EQ(out, "aaa bbb\nccc\nddd\ne\nf");
}

// The whole story told as a pipe gets it: the transcript of the path to the roommate's ending
// with an invalid key, the notice closed by Enter and a name, the one that the program writes
// into a pipe (tests/e2e/plain_e2e.py plays it there, a line a key).
class PlainTranscript : public ::testing::Test, public narration::Narration::Client {
protected:
    PlainTranscript() { console::clear_break_request(); }
    ~PlainTranscript() override { console::clear_break_request(); }

    // Called by the narration during the run, so out_ grows in the order in which items are told.
    void tell(const narration::Narration::Item& item) override { lines_.add(item, out_); }

    // The keys must be scripted in dev_ before this call. It returns the transcript of one whole
    // run.
    std::string play(bool echo) {
        // Replaced before the narration exists, so the run starts with no open line and with the
        // echo asked for.
        lines_ = PlainLines({.width = 80, .echo = echo});
        out_.clear();
        // Local to the call: devices.listener points to it, so it has to last until run_program
        // returns.
        narration::Narration narration{*this};
        console::Devices devices = dev_.devices();
        devices.listener = &narration;
        // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void.
        EXPECT_EQ(app::run_program(devices), 0);
        return out_;
    }

    platform::HeadlessDevices dev_;
    PlainLines lines_{{}};
    std::string out_;
};

// Read in binary so that line ends are compared byte for byte. A file that cannot be opened gives
// an empty string, which then fails the comparison.
std::string golden() {
    std::ifstream file(KESTRIM_PLAIN_GOLDEN, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Enter, x and y close the introduction's windows. Then a goes to breakfast, w is invalid there,
// Enter closes the notice, and b and a lead to the roommate's name. Of the last two Enters, one
// ends the name and the other closes the story's window.
TEST_F(PlainTranscript, OfAWholePathIsTheGoldenOne) {
    // The keys of the golden lines, a key or the name for each.
    dev_.keyboard.type("\rxyaw\rbaPat Smith\r\r");
    const std::string told = play(false);
    EXPECT_EQ(told, golden());
    // Checked apart from the golden text, so an escape character fails the test even if the golden
    // file came to hold one.
    EXPECT_EQ(told.find('\x1b'), std::string::npos);
}

// After "Pat", the backspace (0x08) leaves "Pa", which no longer extends what was written, so it
// goes on a new line; "m" then extends that line to "Pam". The story that follows must name Pam.
TEST_F(PlainTranscript, ShowsTheNameAsItIsTypedAndEdited) {
    dev_.keyboard.type("xyzaba").type("Pat").key(0x08).type("m").key('\r').key(' ');
    const std::string told = play(true);
    EXPECT_NE(told.find("\nWhose your roommate?Pat\nPam\n\nWhen you mention that you want to "
                        "do something daring, your roommate, Pam\n"),
              std::string::npos)
        << told;
    // The closing key clears the window, which writes nothing; the end of the run then closes the
    // open line, giving the final newline.
    EXPECT_TRUE(told.ends_with("THE END\n")) << told;
}

}  // namespace
}  // namespace kestrim::narration_test
