// The narration over the real story and its run: what a player who reads instead of looking is
// told, item by item, and that listening changes nothing the player sees or hears.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrim/console/scan_codes.hpp"
#include "kestrim/expert/endings.hpp"
#include "kestrim/expert/scenes.hpp"
#include "narration_rig.hpp"
#include "run.hpp"

namespace kestrim::narration_test {
namespace {

using expert::SceneId;

constexpr std::uint8_t ctrl_z = 0x1A;
constexpr std::string_view fail_added = "\nProgram terminated with fail";

// The introduction's three windows, closed by keys that answer nothing there.
void type_introduction(platform::ScriptedKeyboard& keys) {
    keys.type("ab").key(0x03);
}

// A scene's texts as it writes them: none holds a tab, so the window holds just these.
std::string written(const expert::Scene& scene) {
    std::string text;
    for (const std::string_view line : scene.lines) {
        text += line;
    }
    return text;
}

Said scene_opened(SceneId id) {
    const expert::Scene& s = expert::scene(id);
    return {.kind = Kind::opened,
            .header = std::string(s.window.header),
            .wait = KeyWait::choice,
            .text = written(s)};
}

const Said oops_opened{.kind = Kind::opened,
                       .header = "OOPS!!!!!",
                       .wait = KeyWait::notice,
                       .text = "You need to type an a or b!"};

Said echo(std::string_view line) {
    return {.kind = Kind::echo,
            .header = "SUPER TARGET",
            .wait = KeyWait::line,
            .text = std::string(line)};
}

const std::string press_any_key = std::string(16, ' ') + "(Press any key)";

const std::vector<Said> introduction_said{
    {.kind = Kind::opened,
     .header = " Welcome to Trellan ",
     .wait = KeyWait::any_key,
     .text = "You get to choose your day at KESTRIM.  What do you want to do today?\n"
             "Please type an a or b for your choice of activity.  Enjoy yourself,\n"
             "but make sure you get your expert system done, are on time to class,\n"
             "and obey the rules.  You don't want to get sent home!  This is a day\n"
             "that could change your life as you know it now!\n" +
             press_any_key},
    {.kind = Kind::opened,
     .header = " Welcome ",
     .wait = KeyWait::any_key,
     .text = "Disclaimer:  No furry animals were harmed in the making of this program.\n"
             "Furthermore, any resemblance to any persons living or dead is purely\n"
             "purposeful.  Any offense taken at this is your own fault.\n" +
             press_any_key},
    {.kind = Kind::opened,
     .header = " Welcome ",
     .wait = KeyWait::any_key,
     .text = "This program is dedicated to KESTRIM 1998.  Happy Memories!\n" +
             std::string(24, ' ') + "(Press any key)"},
};

std::vector<Said> concat(std::vector<Said> head, const std::vector<Said>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

int narrated_run(NarratedDevices& rig) {
    return app::run_program(rig.devices());
}

// To "SUPER TARGET" by way of an invalid key at "breakfast", then a name edited with an arrow
// key: every kind of item a run without an error tells.
void type_roommate_path(platform::ScriptedKeyboard& keys) {
    type_introduction(keys);
    keys.type("axqba").type("Pat").extended(console::scan::left).type("r").key('\r').key(' ');
}

TEST(StoryNarration, TellsAWholePathInReadingOrder) {
    NarratedDevices rig;
    type_roommate_path(rig.keys());
    ASSERT_EQ(narrated_run(rig), 0);

    const std::vector<Told>& told = rig.recorder.told;
    ASSERT_EQ(told.size(), 17U);
    const std::vector<Said> said = rig.recorder.said();
    const std::vector<Said> before_the_story_text(said.begin(), said.begin() + 14);
    EXPECT_EQ(before_the_story_text,
              concat(introduction_said,
                     {
                         scene_opened(SceneId::wake_up),
                         scene_opened(SceneId::breakfast),
                         oops_opened,
                         {.kind = Kind::returned,
                          .header = "Pellard Center Cafeteria",
                          .wait = KeyWait::choice,
                          .text = "This morning, do you want to: a. sit with the KESTRIM crowd or "
                                  "b. be outgoing"},
                         scene_opened(SceneId::foreign_exchange),
                         {.kind = Kind::opened,
                          .header = "SUPER TARGET",
                          .wait = KeyWait::line,
                          .text = "Whose your roommate?"},
                         echo("P"),
                         echo("Pa"),
                         echo("Pat"),
                         echo("Pat"),
                         echo("Part"),
                     }));
    // The arrow key moved the line's cursor and changed no character.
    EXPECT_EQ(told[11].cursor, 3U);
    EXPECT_EQ(told[12].cursor, 2U);
    EXPECT_EQ(told[13].cursor, 3U);
    EXPECT_EQ(told[13].window, "Whose your roommate?Part");

    // The story after the name, told once as the tune starts: the echo is not told again.
    const Said& story = told[14].said;
    EXPECT_EQ(story.kind, Kind::added);
    EXPECT_EQ(story.wait, KeyWait::none);
    EXPECT_TRUE(story.text.starts_with(
        "\n\nWhen you mention that you want to do something daring, your roommate, Part\n"
        "mentions the need to buy some small furry mammals at Super Target."))
        << story.text;
    EXPECT_TRUE(story.text.ends_with("\n" + std::string(24, ' ') + "THE END")) << story.text;
    EXPECT_EQ(std::count(story.text.begin(), story.text.end(), '\t'), 0);
    EXPECT_EQ(told[14].window, "Whose your roommate?Part" + story.text);
    // The closing key clears the window; the run's end follows.
    EXPECT_EQ(told[15].said.kind, Kind::rewritten);
    EXPECT_EQ(told[15].said.text, "");
    EXPECT_EQ(told[15].window, "");
    EXPECT_EQ(told[16].said.kind, Kind::ended);
}

TEST(StoryNarration, EndsWithTheEnding) {
    NarratedDevices rig;
    type_introduction(rig.keys());
    rig.keys().type("aaa");
    ASSERT_EQ(narrated_run(rig), 0);
    const std::vector<Told>& told = rig.recorder.told;
    ASSERT_GE(told.size(), 2U);
    const expert::Ending& ending = expert::ending(expert::EndingId::dorm_bathrooms);
    const Told& last_window = told[told.size() - 2];
    EXPECT_EQ(last_window.said.kind, Kind::opened);
    EXPECT_EQ(last_window.said.header, ending.header);
    EXPECT_TRUE(last_window.said.text.ends_with(std::string(ending.lines.back().substr(1)) + "\n" +
                                                std::string(24, ' ') + "THE END"));
    EXPECT_EQ(last_window.colours, ending.attribute);
    EXPECT_EQ(last_window.frame, ending.attribute);
    // The six notes of the tune tell nothing more.
    EXPECT_EQ(told.back().said.kind, Kind::ended);
    EXPECT_EQ(told.back().window, last_window.window);
}

// The keys that lead to each question, and its question as its window holds it.
struct Question {
    SceneId scene;
    std::string_view answers;
    std::string_view text;
};

void PrintTo(const Question& q, std::ostream* os) {
    *os << expert::scene(q.scene).key;
}

constexpr std::array<Question, expert::scene_count> questions{{
    {SceneId::wake_up, "", "Do you want to:  a.  go to breakfast or b.  press snooze"},
    {SceneId::breakfast, "a",
     "This morning, do you want to: a. sit with the KESTRIM crowd or b. be outgoing"},
    {SceneId::sleep_late, "b",
     "Do you want to:  a. walk with the them  or  b. run to lecture on time?"},
    {SceneId::afg, "aa",
     "Do you want to:  a. go to the dorm to 'chill' or  b. wait for everyone else"},
    {SceneId::foreign_exchange, "ab",
     "After class, do you want to: a. do something daring  or  b. hang at the dorms"},
    {SceneId::late_to_class, "ba",
     "Would you rather: a. Sing 'I'm a Little Teapot' to the EFYers at lunch\n"
     "or b.  Sing Called to Serve to the missionaries at breakfast the next day"},
    {SceneId::finish_early, "bb", "Do you want to:  a. Go to a movie or b. Go bowling."},
}};

// How the OOPS window comes and goes: a key that the window's wait then takes ('a' included,
// which answers nothing there), or a key without a character, whose scan code closes it.
enum class Oops : std::uint8_t { closed_by_a, arrow_key };

class AfterTheOopsWindow : public ::testing::TestWithParam<std::tuple<Question, Oops>> {};

TEST_P(AfterTheOopsWindow, TheQuestionIsToldWhole) {
    const auto& [question, oops] = GetParam();
    NarratedDevices rig;
    type_introduction(rig.keys());
    rig.keys().type(question.answers);
    if (oops == Oops::closed_by_a) {
        rig.keys().type("xa");
    } else {
        rig.keys().extended(console::scan::up);
    }
    rig.keys().key(ctrl_z);
    ASSERT_EQ(narrated_run(rig), 0);

    const std::vector<Said> said = rig.recorder.said();
    const auto oops_at = std::find(said.begin(), said.end(), oops_opened);
    ASSERT_NE(oops_at, said.end());
    ASSERT_NE(oops_at + 1, said.end());
    const expert::Scene& scene = expert::scene(question.scene);
    EXPECT_EQ(oops_at[1], (Said{.kind = Kind::returned,
                                .header = std::string(scene.window.header),
                                .wait = KeyWait::choice,
                                .text = std::string(question.text)}));
    const Told& back = rig.recorder.told[static_cast<std::size_t>(oops_at - said.begin()) + 1];
    EXPECT_EQ(back.window, written(scene));
    EXPECT_EQ(back.colours, scene.window.text);
}

INSTANTIATE_TEST_SUITE_P(EveryQuestion, AfterTheOopsWindow,
                         ::testing::Combine(::testing::ValuesIn(questions),
                                            ::testing::Values(Oops::closed_by_a, Oops::arrow_key)),
                         [](const auto& c) {
                             std::string name(expert::scene(std::get<0>(c.param).scene).key);
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name + (std::get<1>(c.param) == Oops::closed_by_a
                                                ? "_ClosedByA"
                                                : "_ArrowKey");
                         });

// Keys typed ahead skip the frames; the narration still tells every wait, as it follows what
// the console does and not what the display was shown.
TEST(StoryNarration, KeysTypedAheadTellTheSame) {
    NarratedDevices one_by_one;
    type_roommate_path(one_by_one.keys());
    ASSERT_EQ(narrated_run(one_by_one), 0);

    NarratedDevices ahead;
    type_roommate_path(ahead.keys());
    ahead.keys().typed_ahead();
    ASSERT_EQ(narrated_run(ahead), 0);

    EXPECT_LT(ahead.headless.display.frames(), one_by_one.headless.display.frames());
    EXPECT_EQ(ahead.recorder.said(), one_by_one.recorder.said());
}

// The ways a run fails, and the last items each tells: the fail message added to the window
// that was on top, then the end.
struct FailCase {
    const char* name;
    std::vector<console::KeyEvent> keys;  // after the introduction
    std::string header;                   // of the window the message goes into
    std::string window;                   // what that window holds at the end
};

void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<console::KeyEvent> keys_of(std::string_view bytes) {
    std::vector<console::KeyEvent> keys;
    for (const char c : bytes) {
        keys.push_back(console::KeyEvent::character(static_cast<std::uint8_t>(c)));
    }
    return keys;
}

std::vector<FailCase> fail_cases() {
    const std::string wake_up = written(expert::scene(SceneId::wake_up));
    return {
        {"CtrlZAtAQuestion", keys_of("\x1A"), "Good morning", wake_up + std::string(fail_added)},
        {"CtrlZAtTheOopsWindow", keys_of("x\x1A"), "OOPS!!!!!",
         "You need to type an a or b!" + std::string(fail_added)},
        {"EscAtTheName", keys_of("abaPa\x1B"), "SUPER TARGET",
         "Whose your roommate?Pa" + std::string(fail_added)},
        {"EndOfInputAtAQuestion",
         {console::KeyEvent::end()},
         "Good morning",
         wake_up + std::string(fail_added)},
    };
}

class FailedRun : public ::testing::TestWithParam<FailCase> {};

TEST_P(FailedRun, TellsTheFailMessageThenTheEnd) {
    const FailCase& c = GetParam();
    NarratedDevices rig;
    type_introduction(rig.keys());
    for (const console::KeyEvent& key : c.keys) {
        if (key.kind == console::KeyEvent::Kind::end_of_input) {
            rig.keys().end_of_input();
        } else {
            rig.keys().key(key.code);
        }
    }
    ASSERT_EQ(narrated_run(rig), 0);
    const std::vector<Told>& told = rig.recorder.told;
    ASSERT_GE(told.size(), 2U);
    const Told& message = told[told.size() - 2];
    EXPECT_EQ(message.said, (Said{.kind = Kind::added,
                                  .header = c.header,
                                  .wait = KeyWait::none,
                                  .text = std::string(fail_added)}));
    EXPECT_EQ(message.window, c.window);
    EXPECT_EQ(told.back().said.kind, Kind::ended);
}

INSTANTIATE_TEST_SUITE_P(Fails, FailedRun, ::testing::ValuesIn(fail_cases()),
                         [](const auto& c) { return std::string(c.param.name); });

// Ctrl-Z as the key that closes "SUPER TARGET": the story stays, uncleared, and the message
// follows it.
TEST(StoryNarration, CtrlZAfterTheRoommateStoryAddsTheMessageBelowIt) {
    NarratedDevices rig;
    type_introduction(rig.keys());
    rig.keys().type("abaPat\r").key(ctrl_z);
    ASSERT_EQ(narrated_run(rig), 0);
    const std::vector<Said> said = rig.recorder.said();
    ASSERT_GE(said.size(), 3U);
    EXPECT_EQ(said[said.size() - 3].kind, Kind::added);
    EXPECT_TRUE(said[said.size() - 3].text.ends_with("THE END"));
    EXPECT_EQ(said[said.size() - 2].text, fail_added);
    EXPECT_EQ(said.back().kind, Kind::ended);
}

// A break ends the run silently: nothing is added, the end is told.
TEST(StoryNarration, ABreakTellsOnlyTheEnd) {
    NarratedDevices rig;
    type_introduction(rig.keys());
    rig.keys().interrupt();
    ASSERT_EQ(narrated_run(rig), 0);
    const std::vector<Said> said = rig.recorder.said();
    ASSERT_EQ(said.size(), 5U);
    EXPECT_EQ(said[3], scene_opened(SceneId::wake_up));
    EXPECT_EQ(said[4].kind, Kind::ended);
}

// What the player sees and hears, frame by frame and tone by tone, is the same with the
// narration listening as without it.
struct Seen {
    std::vector<console::Screen> screens;
    std::vector<console::CursorState> cursors;
    std::vector<platform::RecordedTone> tones;
    int exit_code = -1;
    friend bool operator==(const Seen&, const Seen&) = default;
};

Seen watch(platform::HeadlessDevices& headless, console::Devices devices) {
    Seen seen;
    headless.display.observe([&seen](const console::Screen& screen, console::CursorState cursor) {
        seen.screens.push_back(screen);
        seen.cursors.push_back(cursor);
    });
    seen.exit_code = app::run_program(devices);
    seen.tones = headless.speaker.tones();
    return seen;
}

TEST(StoryNarration, ListeningChangesNoFrameAndNoTone) {
    NarratedDevices narrated;
    type_roommate_path(narrated.keys());
    const Seen with = watch(narrated.headless, narrated.devices());

    NarratedDevices plain;
    type_roommate_path(plain.keys());
    const Seen without = watch(plain.headless, plain.headless.devices());

    EXPECT_FALSE(narrated.recorder.told.empty());
    EXPECT_TRUE(plain.recorder.told.empty());
    EXPECT_EQ(with, without);
}

}  // namespace
}  // namespace kestrim::narration_test
