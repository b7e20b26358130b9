#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <tuple>
#include <vector>

#include "kestrim/console/console.hpp"
#include "kestrim/expert/scenes.hpp"
#include "kestrim/headless/headless.hpp"
#include "story_rig.hpp"

namespace kestrim::story_test {
namespace {

using console::KeyEvent;
using expert::Outcome;

constexpr int introduction_depth = 3;

struct InvalidKey {
    const char* name;
    KeyEvent key;
};

void PrintTo(const InvalidKey& k, std::ostream* os) {
    *os << k.name;
}

// A key without a character reaches the scene as 0; the window that it brings up takes the
// scan code and closes at once.
constexpr std::array<InvalidKey, 9> invalid_keys{{
    {"CapitalA", KeyEvent::character('A')},
    {"CapitalB", KeyEvent::character('B')},
    {"Enter", KeyEvent::character('\r')},
    {"Esc", KeyEvent::character(0x1B)},
    {"Space", KeyEvent::character(' ')},
    {"Digit", KeyEvent::character('7')},
    {"NulByte", KeyEvent::character(0x00)},
    {"ArrowUp", KeyEvent::extended(console::scan::up)},
    {"F10", KeyEvent::extended(console::scan::f10)},
}};

[[nodiscard]] bool closes_by_itself(const KeyEvent& key) {
    return key.kind == KeyEvent::Kind::extended || key == KeyEvent::character(0x00);
}

// "aaa" passes the levels 1, 2 and 3a, "bbb" the levels 1, 2 and 3b.
constexpr std::array<const char*, 2> answer_sets{"aaa", "bbb"};

void run_clean(StoryRig& rig, std::string_view answers) {
    type_introduction(rig.keys());
    rig.keys().type(answers);
    ASSERT_EQ(rig.run(), Outcome::completed);
}

class InvalidKeyAtScene
    : public ::testing::TestWithParam<std::tuple<const char*, int, InvalidKey>> {};

// The run with the invalid key is the clean run with two more frames right after the scene's
// first showing: the invalid-choice window over it, and the same scene drawn again, at the same
// depth, with the same answers stored.
TEST_P(InvalidKeyAtScene, ShowsTheSameSceneAgainAndEndsAsWithout) {
    const auto& [answers, step, invalid] = GetParam();
    const std::string_view path = answers;
    const auto at = static_cast<std::size_t>(step);

    StoryRig clean;
    run_clean(clean, path);

    StoryRig rig;
    type_introduction(rig.keys());
    rig.keys().type(path.substr(0, at));
    if (invalid.key.kind == KeyEvent::Kind::extended) {
        rig.keys().extended(invalid.key.code);
    } else {
        rig.keys().key(invalid.key.code);
    }
    if (!closes_by_itself(invalid.key)) {
        // The other letter closes the window and is no answer.
        rig.keys().key(path[at] == 'a' ? 'b' : 'a');
    }
    rig.keys().type(path.substr(at));

    ASSERT_EQ(rig.run(), Outcome::completed);
    EXPECT_EQ(rig.keys().remaining(), 0U);

    const int scene_depth = introduction_depth + 1 + step;
    const auto shown =
        static_cast<std::size_t>(clean.first_at_depth(scene_depth) - clean.frames.data());
    ASSERT_EQ(rig.frames.size(), clean.frames.size() + 2);
    for (std::size_t i = 0; i <= shown; ++i) {
        EXPECT_EQ(rig.frames[i], clean.frames[i]) << "frame " << i;
    }
    const Frame& oops = rig.frames[shown + 1];
    EXPECT_EQ(oops.depth, scene_depth + 1);
    EXPECT_EQ(oops.answers, clean.frames[shown].answers);
    EXPECT_EQ(screen_text(oops.screen, 5, 22 + 1 + 14, 9), "OOPS!!!!!");
    EXPECT_EQ(screen_text(oops.screen, 6, 23, 27), "You need to type an a or b!");
    EXPECT_EQ(oops.screen.row_text(console::Row{1}),
              clean.frames[shown].screen.row_text(console::Row{1}))
        << "the scene stays visible around the window";
    EXPECT_EQ(rig.frames[shown + 2], clean.frames[shown]) << "the scene again, as first shown";
    for (std::size_t i = shown + 1; i < clean.frames.size(); ++i) {
        EXPECT_EQ(rig.frames[i + 2], clean.frames[i]) << "frame " << i;
    }
    EXPECT_EQ(rig.devices.speaker.tones(), clean.devices.speaker.tones());
    EXPECT_TRUE(rig.answers.empty());
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, InvalidKeyAtScene,
                         ::testing::Combine(::testing::ValuesIn(answer_sets),
                                            ::testing::Values(0, 1, 2),
                                            ::testing::ValuesIn(invalid_keys)),
                         [](const auto& c) {
                             return std::string(std::get<0>(c.param)) + "_step" +
                                    std::to_string(std::get<1>(c.param)) + "_" +
                                    std::get<2>(c.param).name;
                         });

// The dedication window closes on the 0 of an arrow key; its scan code reaches the first
// scene's question as an invalid key.
TEST(InvalidKeys, ArrowAtTheDedicationReachesTheFirstScene) {
    StoryRig clean;
    run_clean(clean, "aab");

    StoryRig rig;
    rig.keys().type("ab").extended(console::scan::down).key('b').type("aab");
    ASSERT_EQ(rig.run(), Outcome::completed);
    EXPECT_EQ(rig.keys().remaining(), 0U);

    const auto wake_up = static_cast<std::size_t>(clean.first_at_depth(introduction_depth + 1) -
                                                  clean.frames.data());
    ASSERT_EQ(rig.frames.size(), clean.frames.size() + 2);
    EXPECT_EQ(rig.frames[wake_up], clean.frames[wake_up]);
    EXPECT_EQ(rig.frames[wake_up + 1].depth, introduction_depth + 2);
    EXPECT_EQ(rig.frames[wake_up + 2], clean.frames[wake_up]);
    EXPECT_EQ(rig.console.screen(), clean.console.screen());
}

// An arrow at the welcome window closes it and the disclaimer too: the second is shown and
// closed at once.
TEST(InvalidKeys, ArrowAtTheWelcomeClosesTwoWindows) {
    StoryRig clean;
    run_clean(clean, "bba");

    StoryRig rig;
    rig.keys().extended(console::scan::right).key(' ').type("bba");
    ASSERT_EQ(rig.run(), Outcome::completed);
    EXPECT_EQ(rig.keys().remaining(), 0U);
    EXPECT_EQ(rig.frames, clean.frames);
}

// Any number of invalid keys holds what the first showing held: the deepest window stack of the
// run stays that of a clean run, and the run ends the same way.
TEST(InvalidKeys, HundredThousandAtOneSceneThenA) {
    constexpr std::size_t invalid_count = 100'000;
    StoryRig clean{false};
    run_clean(clean, "abb");

    StoryRig rig{false};
    type_introduction(rig.keys());
    rig.keys().type("a");
    for (std::size_t i = 0; i < invalid_count; ++i) {
        rig.keys().type("xx");  // an invalid key, and the key that closes its window
    }
    rig.keys().type("bb");
    ASSERT_EQ(rig.run(), Outcome::completed);

    EXPECT_EQ(rig.keys().remaining(), 0U);
    EXPECT_EQ(rig.max_depth, clean.max_depth);
    EXPECT_EQ(rig.console.depth(), clean.console.depth());
    EXPECT_EQ(rig.console.screen(), clean.console.screen());
    EXPECT_EQ(rig.devices.speaker.tones(), clean.devices.speaker.tones());
    EXPECT_EQ(rig.devices.display.frames(), clean.devices.display.frames() + 2 * invalid_count);
}

}  // namespace
}  // namespace kestrim::story_test
