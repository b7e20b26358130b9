// The three introductory windows as the player sees them: each one's picture and colours at
// its key wait.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "kestrim/expert/story.hpp"
#include "story_rig.hpp"

namespace kestrim::story_test {
namespace {

// One window of the introduction with what the player must see in it. Text and colours are kept
// apart because the picture holds characters only, and a window in the wrong colour would still
// match it.
struct IntroCase {
    const char* name;
    // The windows pile up and the earlier ones stay open, so the depth alone tells them apart: 1
    // for the welcome, 2 for the disclaimer, 3 for the dedication. The first question comes at
    // depth 4.
    int depth;  // the window's place in the stack: 1 is the first
    // The whole screen, 25 rows of 80 cells, each ended by a newline, the last one too. It is
    // compared exactly, so the blanks inside the frame count, the raw string has to begin right
    // after its opening parenthesis, and its closing one stands on a line of its own.
    std::string picture;
    // The attributes of each row in hexadecimal as runs, with the length after a '*' when it is
    // more than one; neighbouring rows that are alike share a line. "0F 1F*78 0F" is one frame
    // cell, 78 inside cells and one frame cell, 80 in all.
    std::string colours;
};

// Without this googletest would describe a failed case by the bytes of the struct. It must stand
// in the namespace of IntroCase to be found.
void PrintTo(const IntroCase& c, std::ostream* os) {
    *os << c.name;
}

// Holds no state: each case builds its own StoryRig, so no keys or frames pass from one window's
// test to another's.
class Introduction : public ::testing::TestWithParam<IntroCase> {};

// Each case plays the whole introduction and only afterwards picks its window out of the recorded
// frames. The three cases therefore differ in the depth they look up and in what they expect
// there, not in the keys.
TEST_P(Introduction, ShowsItsWindowAtItsKeyWait) {
    const IntroCase& c = GetParam();
    StoryRig rig;
    type_introduction(rig.keys());
    // Failed is the right outcome here: the script holds the keys of the introduction and nothing
    // more, so the input runs out at the first question and the story is abandoned. Another
    // outcome would mean that the keys no longer match the windows, and the frames below would
    // prove nothing.
    ASSERT_EQ(rig.run(), expert::Outcome::failed);  // the keys end at the first question
    // The first frame at this depth is the window's own showing, even if the stack comes back to
    // the same depth later. The pointer leads into the rig's list of frames, so it is good only
    // while the rig lives and records no more.
    const Frame* shown = rig.first_at_depth(c.depth);
    // Has to be an ASSERT, which leaves the test at once, because the next lines read through the
    // pointer.
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->screen.to_string(), c.picture);
    // This is what tells 1F, the inside of the welcome window, from the 1D of the other two.
    EXPECT_EQ(colour_runs(shown->screen), c.colours);
}

// The frame is white on black in every window; the inside is white on blue in the welcome
// window, bright magenta on blue in the other two.
const IntroCase intro_cases[] = {
    {"Welcome", 1,
     R"(┌───────────────────────────── Welcome to Trellan ─────────────────────────────┐
│You get to choose your day at KESTRIM.  What do you want to do today?         │
│Please type an a or b for your choice of activity.  Enjoy yourself,           │
│but make sure you get your expert system done, are on time to class,          │
│and obey the rules.  You don't want to get sent home!  This is a day          │
│that could change your life as you know it now!                               │
│                (Press any key)                                               │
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
)",
     "row 0: 0F*80\n"
     "rows 1-23: 0F 1F*78 0F\n"
     "row 24: 0F*80\n"},
    {"Disclaimer", 2,
     R"(┌─────────────────────────────────── Welcome ──────────────────────────────────┐
│Disclaimer:  No furry animals were harmed in the making of this program.      │
│Furthermore, any resemblance to any persons living or dead is purely          │
│purposeful.  Any offense taken at this is your own fault.                     │
│                (Press any key)                                               │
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
)",
     "row 0: 0F*80\n"
     "rows 1-23: 0F 1D*78 0F\n"
     "row 24: 0F*80\n"},
    {"Dedication", 3,
     R"(┌─────────────────────────────────── Welcome ──────────────────────────────────┐
│This program is dedicated to KESTRIM 1998.  Happy Memories!                   │
│                        (Press any key)                                       │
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
│                                                                              │
│                                                                              │
└──────────────────────────────────────────────────────────────────────────────┘
)",
     "row 0: 0F*80\n"
     "rows 1-23: 0F 1D*78 0F\n"
     "row 24: 0F*80\n"},
};

// The case's name becomes the end of the test's name, as in
// EveryWindow/Introduction.ShowsItsWindowAtItsKeyWait/Welcome. Names must therefore be unique and
// made of letters, digits and underscores, with no blanks.
INSTANTIATE_TEST_SUITE_P(EveryWindow, Introduction, ::testing::ValuesIn(intro_cases),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace kestrim::story_test
