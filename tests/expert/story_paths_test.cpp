/*
 * Plays each of the eight ways through the story from scripted keys to its ending, and checks the
 * answers stored on the way, the tune and the look of the last screen. The table gives what each
 * path must show, and StoryRig records each frame with the window depth and the store, so that one
 * run can be checked afterwards step by step, the depth telling which scene a frame belongs to.
 * The smaller tests compare whole screens, start from a store that is not empty, and call
 * follow_answer without the rest of the story.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "kestrim/console/console.hpp"
#include "kestrim/expert/endings.hpp"
#include "kestrim/expert/scenes.hpp"
#include "kestrim/headless/headless.hpp"
#include "story_rig.hpp"

namespace kestrim::story_test {
namespace {

using console::Col;
using console::Position;
using console::Row;
using expert::db;
using expert::Outcome;

struct Answer {
    std::string_view key;
    std::uint8_t letter;
};

struct PathCase {
    const char* name;
    std::string_view keys;  // the three answers
    // In the order the keys are pressed, because the test compares the store as a list after each
    // step.
    std::array<Answer, 3> stored;
    std::string_view header;
    // Where the header starts in the top frame line: centred between the corners, with the one
    // line character more before it where the number left over is odd.
    int header_col;
    std::uint8_t attribute;
    // Rows of story text, without the question row, the empty rows and THE END.
    int narrative_lines;
    // How many notes of the tune are played; with 5 the sixth is left out.
    int notes;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

// The keys run through all eight strings of three letters from a and b. The first letter decides
// the second key stored, and the first two decide the third: after ab it is foreign_exchange,
// after ba late_to_class.
constexpr std::array<PathCase, 8> paths{{
    {"DormBathrooms",
     "aaa",
     {{{"wake up", 'a'}, {"breakfast", 'a'}, {"afg", 'a'}}},
     "Don't you love dorm bathrooms!?!?",
     24,
     0x04,
     12,
     6},
    {"PoisonControl",
     "aab",
     {{{"wake up", 'a'}, {"breakfast", 'a'}, {"afg", 'b'}}},
     "Pellard Poison Control Center, I mean Cafeteria",
     17,
     0x04,
     9,
     6},
    {"SuperTarget",
     "aba",
     {{{"wake up", 'a'}, {"breakfast", 'b'}, {"foreign_exchange", 'a'}}},
     "SUPER TARGET",
     34,
     0x09,
     7,
     6},
    {"FingernailPolish",
     "abb",
     {{{"wake up", 'a'}, {"breakfast", 'b'}, {"foreign_exchange", 'b'}}},
     "Fingernail Polish is Beautiful",
     25,
     0x0A,
     9,
     5},
    {"LittleTeapot",
     "baa",
     {{{"wake up", 'b'}, {"sleep_late", 'a'}, {"late_to_class", 'a'}}},
     "I'm a Little Teapot",
     31,
     0x05,
     10,
     6},
    {"CalledToServe",
     "bab",
     {{{"wake up", 'b'}, {"sleep_late", 'a'}, {"late_to_class", 'b'}}},
     "Called to Serve",
     33,
     0x0C,
     8,
     6},
    {"HappyBirthday",
     "bba",
     {{{"wake up", 'b'}, {"sleep_late", 'b'}, {"finish_early", 'a'}}},
     "Happy Birthday to the Varsity",
     26,
     0x02,
     6,
     6},
    {"ProfessionalBowler",
     "bbb",
     {{{"wake up", 'b'}, {"sleep_late", 'b'}, {"finish_early", 'b'}}},
     "Professional Bowler",
     31,
     0x03,
     10,
     6},
}};

constexpr int introduction_depth = 3;
// No window is removed on the way, so the three questions stand at depths 4, 5 and 6 and the
// ending at 7.
constexpr int ending_depth = introduction_depth + 4;
constexpr std::string_view roommate = "Pat";

class StoryPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(StoryPath, ReachesItsEnding) {
    const PathCase& path = GetParam();
    // This ending alone reads more keys: a name, Enter and a closing key. Without them its run
    // would not complete.
    const bool asks_name = path.header == expert::roommate_header;
    StoryRig rig;
    type_introduction(rig.keys());
    rig.keys().type(path.keys);
    if (asks_name) {
        rig.keys().type(roommate).key('\r').key(' ');
    }

    ASSERT_EQ(rig.run(), Outcome::completed);
    // No key may be left over, which would mean that the story ended early or skipped a wait.
    EXPECT_EQ(rig.keys().remaining(), 0U);

    // The store as each scene waits for its key: every accepted key has added one record.
    std::vector<db> expected;
    // Four steps for three answers: step 0 must find the store empty at depth 4, and step 3 finds
    // all three records at depth 7, where the ending opens. For the keys aba, step 2 expects wake
    // up with a and breakfast with b.
    for (int scene = 0; scene <= 3; ++scene) {
        const Frame* frame = rig.first_at_depth(introduction_depth + 1 + scene);
        ASSERT_NE(frame, nullptr) << "nothing shown at step " << scene;
        EXPECT_EQ(frame->answers, expected) << "at step " << scene;
        if (scene < 3) {
            const Answer& answer = path.stored.at(static_cast<std::size_t>(scene));
            expected.push_back({std::string(answer.key), answer.letter});
        }
    }
    // The ending leaves the store empty, though its first frame still showed all three records.
    EXPECT_TRUE(rig.answers.empty());
    EXPECT_EQ(rig.console.depth(), ending_depth);
    // The deepest window shown is also the last one, so no further window came up and went away in
    // between.
    EXPECT_EQ(rig.max_depth, ending_depth);

    // The tune: each note starts when the one before it has ended.
    const std::array<std::uint16_t, 6> frequencies{523, 523, 587, 523, 659, 698};
    const std::array<int, 6> ticks{13, 9, 9, 13, 9, 9};
    const auto& tones = rig.devices.speaker.tones();
    // The count is checked before the notes, since the tables hold six entries. An ending with
    // five notes plays the first five of them.
    ASSERT_EQ(tones.size(), static_cast<std::size_t>(path.notes));
    for (std::size_t i = 0; i < tones.size(); ++i) {
        EXPECT_EQ(tones[i].frequency.value, frequencies.at(i)) << "note " << i;
        EXPECT_EQ(tones[i].ticks.count, ticks.at(i)) << "note " << i;
        if (i > 0) {
            // The start is worked out from the note before, so a pause or an overlap between two
            // notes fails.
            EXPECT_EQ(tones[i].start,
                      tones[i - 1].start + console::ticks_to_duration(tones[i - 1].ticks));
        }
    }

    // The ending's window covers the whole screen in its colour, header in the top frame line.
    const console::Screen& last = rig.frames.back().screen;
    for (int r = 0; r < console::screen_rows; ++r) {
        for (int c = 0; c < console::screen_cols; ++c) {
            ASSERT_EQ(last.at({Row{r}, Col{c}}).attr.value, path.attribute) << r << "," << c;
        }
    }
    EXPECT_EQ(last.at({Row{0}, Col{0}}).ch, 0xDA);
    EXPECT_EQ(last.at({Row{24}, Col{79}}).ch, 0xD9);
    const auto header_length = static_cast<int>(path.header.size());
    // For SUPER TARGET, 78 columns less 12 characters leave 66; half of them is 33, and the corner
    // makes the start column 34. A header of 33 characters leaves 45, so 23 go before it and it
    // starts at 24. The stretch read is one character wider on each side, to catch a header that
    // is shifted or cut.
    EXPECT_EQ(screen_text(last, 0, path.header_col - 1, header_length + 2),
              "\xC4" + std::string(path.header) + "\xC4");

    // "THE END" 24 columns into the inside, on the row after the story; the birthday's last
    // line fills its row and so leaves one empty row first.
    const int story_rows = asks_name ? 2 + path.narrative_lines : 1 + path.narrative_lines;
    // Inside rows count from 0. Called to Serve leaves row 0 empty and fills rows 1 to 8, so THE
    // END is on row 9. The birthday story has six lines and ends on row 6; row 7 stays empty and
    // THE END is on row 8.
    const int the_end_row =
        path.header == "Happy Birthday to the Varsity" ? story_rows + 1 : story_rows;
    // Each story row must hold text, which together with the place of THE END pins the number of
    // lines.
    for (int row = asks_name ? 2 : 1; row < story_rows; ++row) {
        EXPECT_FALSE(inside_row(last, row).empty()) << "row " << row;
    }
    EXPECT_EQ(inside_row(last, the_end_row), std::string(24, ' ') + "THE END");
    EXPECT_EQ(inside_row(last, the_end_row + 1), "");
    if (!asks_name) {
        EXPECT_EQ(inside_row(last, 0), "");
        EXPECT_EQ(rig.console.screen(), last) << "nothing changes after the tune";
    } else {
        // After its closing key the roommate's ending blanks its inside and keeps its frame.
        const console::Screen& now = rig.console.screen();
        // The two frame rows are left out, which makes 23 inside rows, 0 to 22.
        for (int row = 0; row < console::screen_rows - 2; ++row) {
            EXPECT_EQ(inside_row(now, row), "") << "row " << row;
        }
        EXPECT_EQ(now.row_text(Row{0}), last.row_text(Row{0}));
        EXPECT_EQ(now.row_text(Row{24}), last.row_text(Row{24}));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, StoryPath, ::testing::ValuesIn(paths),
                         [](const auto& c) { return std::string(c.param.name); });

// The first showing of a scene and the end of a run, whole screen.
TEST(StoryPicture, WakeUpScene) {
    StoryRig rig;
    type_introduction(rig.keys());
    // The script holds just the three introduction keys, so the run fails at the first question
    // for want of an answer.
    ASSERT_EQ(rig.run(), Outcome::failed);
    const Frame* scene = rig.first_at_depth(introduction_depth + 1);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->screen.to_string(),
              R"(┌─────────────────────────────────Good morning─────────────────────────────────┐
│BZZZT!  BZZZT!  BZZZT!  Your alarm clock is going off like a fire drill.      │
│WHUMP!  A pillow hits you in the face.  "Make it STOP!" groans your roommate. │
│                                                                              │
│Do you want to:  a.  go to breakfast or b.  press snooze                      │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
└──────────────────────────────────────────────────────────────────────────────┘
)");
    // The question is 56 characters long and starts in column 1, so the cursor waits right behind
    // it in column 57.
    EXPECT_EQ(rig.devices.display.cursor().position, (Position{Row{4}, Col{57}}));
}

TEST(StoryPicture, CalledToServeEnding) {
    StoryRig rig;
    type_introduction(rig.keys());
    rig.keys().type("bab");
    ASSERT_EQ(rig.run(), Outcome::completed);
    EXPECT_EQ(rig.console.screen().to_string(),
              R"(┌────────────────────────────────Called to Serve───────────────────────────────┐
│                                                                              │
│The next morning you stand up in a breakfast hall packed with missionaries.   │
│You take a deep breath and start singing Called to Serve, all by yourself.    │
│By the second line the whole hall is on its feet, singing along with you.     │
│It's loud.  It's glorious.  Somebody cries into the hash browns.              │
│Afterward one of the missionaries comes over to shake your hand, and you      │
│figure out he is your long-lost cousin from the other side of the family.     │
│You write to each other all through his mission and long after.               │
│He turns out to be a friend for life.  Not bad for a punishment!              │
│                        THE END                                               │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
└──────────────────────────────────────────────────────────────────────────────┘
)");
}

// The first scene starts from an empty store: an answer left over would otherwise be found
// first and send 'b' at "wake up" to "breakfast".
TEST(StoryStart, ClearsTheStoreBeforeTheFirstScene) {
    StoryRig rig;
    rig.answers.record_answer("wake up", 'a');
    type_introduction(rig.keys());
    rig.keys().type("bbb");
    ASSERT_EQ(rig.run(), Outcome::completed);
    const Frame* scene = rig.first_at_depth(introduction_depth + 1);
    ASSERT_NE(scene, nullptr);
    // The clearing shows in two ways: the store is empty at the first question, and bbb still
    // reaches its own ending.
    EXPECT_TRUE(scene->answers.empty());
    EXPECT_NE(rig.console.screen().row_text(Row{0}).find("Professional Bowler"), std::string::npos);
}

// The dispatcher alone: it only reads the store, 'a' first, and plays nothing without an answer.
TEST(FollowAnswer, PicksTheStoredAnswerALookedUpFirst) {
    StoryRig rig;
    expert::StoryContext story{.console = rig.console, .answers = rig.answers};
    // With nothing stored under the key no scene is chosen: no window opens and no frame is shown.
    EXPECT_EQ(expert::follow_answer(story, "wake up"), Outcome::failed);
    EXPECT_EQ(rig.console.depth(), 0);
    EXPECT_TRUE(rig.frames.empty());

    // The b is stored first, so a dispatcher that took the oldest record would go to the other
    // ending.
    rig.answers.record_answer("afg", 'b');
    rig.answers.record_answer("afg", 'a');
    ASSERT_EQ(expert::follow_answer(story, "afg"), Outcome::completed);
    // Called directly, the ending opens as the only window, with no introduction or questions
    // beneath it.
    EXPECT_EQ(rig.console.depth(), 1);
    EXPECT_NE(rig.console.screen().row_text(Row{0}).find("Don't you love dorm bathrooms!?!?"),
              std::string::npos);
    EXPECT_TRUE(rig.answers.empty());
}

}  // namespace
}  // namespace kestrim::story_test
