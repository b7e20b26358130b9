/*
 * Plays the path to the ending that asks for a roommate's name and checks, row by row, how the
 * typed name is set into the story. StoryRig feeds the keys and keeps the frames; the name cases
 * read the last frame kept, which shows the finished story waiting for its closing key. Two
 * further tests break off at the name and at the closing key, and check what is then left on the
 * screen, in the store and of the tune.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kestrim/expert/endings.hpp"
#include "kestrim/headless/headless.hpp"
#include "story_rig.hpp"

namespace kestrim::story_test {
namespace {

using expert::Outcome;

constexpr std::string_view to_super_target = "aba";

// The story rows, from the question on the inside's first row to "THE END", as the closing key
// waits. The closing lines are checked by the text rules; here they stand as "...".
struct NameCase {
    const char* test_name;
    std::string_view name;
    std::vector<std::string> rows;  // "..." for a closing line
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.test_name;
}

constexpr const char* closing = "...";

// The inside of the window is 78 columns wide and the words before the name take 70 of them.
// Dorminox, with 8 letters, therefore fills the row, and the line break after it leaves an empty
// one; the longer name carries on in the next row with its ninth character. Blanks at the end of a
// row are missing here because inside_row drops them.
std::vector<NameCase> name_cases() {
    const std::string mention =
        "When you mention that you want to do something daring, your roommate, ";
    const std::string mammals =
        "mentions the need to buy some small furry mammals at Super Target.";
    const std::string the_end = std::string(24, ' ') + "THE END";
    return {
        {"Empty",
         "",
         {"Whose your roommate?", "",
          "When you mention that you want to do something daring, your roommate,", mammals,
          "So, though Target is off of Corvane campus, you,  and others all",
          "rebel and go to Target.   finds the needed furry mammals and", closing, closing, closing,
          the_end}},
        {"BlanksAtBothEnds",
         "  Zed  ",
         {"Whose your roommate?  Zed", "", mention + "  Zed", mammals,
          "So, though Target is off of Corvane campus, you,   Zed   and others all",
          "rebel and go to Target.    Zed   finds the needed furry mammals and", closing, closing,
          closing, the_end}},
        {"ExactlyEightCharactersFillTheRow",
         "Dorminox",
         {"Whose your roommate?Dorminox", "", mention + "Dorminox", "", mammals,
          "So, though Target is off of Corvane campus, you, Dorminox and others all",
          "rebel and go to Target.  Dorminox finds the needed furry mammals and", closing, closing,
          closing, the_end}},
        {"LongerRunsOnAtTheNextRow",
         "Dorminox the Magnificent",
         {"Whose your roommate?Dorminox the Magnificent", "", mention + "Dorminox",
          " the Magnificent", mammals,
          "So, though Target is off of Corvane campus, you, Dorminox the Magnificent and",
          "others all",
          "rebel and go to Target.  Dorminox the Magnificent finds the needed furry mamma",
          "ls and", closing, closing, closing, the_end}},
    };
}

class RoommateName : public ::testing::TestWithParam<NameCase> {};

TEST_P(RoommateName, IsWrittenUnchangedThreeTimes) {
    const NameCase& c = GetParam();
    StoryRig rig;
    type_introduction(rig.keys());
    rig.keys().type(to_super_target).type(c.name).key('\r').key('k');
    ASSERT_EQ(rig.run(), Outcome::completed);

    const Frame& closing_wait = rig.frames.back();
    EXPECT_EQ(closing_wait.answers.size(), 3U) << "the answers stay until the closing key";
    const auto closing_lines = expert::roommate_closing_lines();
    std::size_t next_closing = 0;
    for (std::size_t row = 0; row < c.rows.size(); ++row) {
        std::string want = c.rows[row];
        if (want == closing) {
            // The row shows the closing line without its first character, so that character is cut
            // off before comparing.
            want = std::string(closing_lines[next_closing++].substr(1));
        }
        EXPECT_EQ(inside_row(closing_wait.screen, static_cast<int>(row)), want) << "row " << row;
    }
    // An empty row after the last one expected shows that the story does not run on there.
    EXPECT_EQ(inside_row(closing_wait.screen, static_cast<int>(c.rows.size())), "");
    // The three answers seen at the closing wait are gone once the run has completed.
    EXPECT_TRUE(rig.answers.empty());
}

INSTANTIATE_TEST_SUITE_P(Names, RoommateName, ::testing::ValuesIn(name_cases()),
                         [](const auto& c) { return std::string(c.param.test_name); });

// An abandoned name stops the ending at once; an abandoned closing key leaves the story up.
// Either way the answers stay stored.
TEST(RoommateEnding, EscAtTheQuestionWritesNothingMore) {
    StoryRig rig;
    type_introduction(rig.keys());
    rig.keys().type(to_super_target).type("Pat").key(0x1B);
    ASSERT_EQ(rig.run(), Outcome::failed);
    EXPECT_EQ(rig.answers.records().size(), 3U);
    // The tune belongs to the finished story, so no tone may sound when the name is abandoned.
    EXPECT_TRUE(rig.devices.speaker.tones().empty());
    EXPECT_EQ(inside_row(rig.console.screen(), 2), "");
    EXPECT_EQ(count_occurrences(rig.console.screen().to_string(), "THE END"), 0);
}

TEST(RoommateEnding, CtrlZAsClosingKeyLeavesTheStoryUncleared) {
    StoryRig rig;
    type_introduction(rig.keys());
    rig.keys().type(to_super_target).type("Pat").key('\r').key(0x1A);
    ASSERT_EQ(rig.run(), Outcome::failed);
    EXPECT_EQ(rig.answers.records().size(), 3U);
    // All six notes have already sounded, since the tune comes before the wait for the closing
    // key.
    EXPECT_EQ(rig.devices.speaker.tones().size(), 6U);
    EXPECT_EQ(rig.console.screen(), rig.frames.back().screen);
    // The question and an empty row take rows 0 and 1 and the seven story lines rows 2 to 8, so
    // THE END stands on row 9.
    EXPECT_EQ(inside_row(rig.console.screen(), 9), std::string(24, ' ') + "THE END");
}

}  // namespace
}  // namespace kestrim::story_test
