/*
 * Runs the story program on headless devices with scripted keys and checks its exit code and
 * screen when a run completes, is abandoned, is broken off or meets an error. Scripts are lists of
 * KeyEvent, which append turns into calls on the scripted keyboard, while an observer on the
 * display copies the frames so that the last picture can be compared with the one before it. The
 * break flag lives outside the devices and is therefore cleared before each run. Two sweeps cut
 * one long script at each of its keys and put a different last event there.
 */
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrim/console/break_flag.hpp"
#include "kestrim/console/console.hpp"
#include "kestrim/console/errors.hpp"
#include "kestrim/headless/headless.hpp"
#include "run.hpp"
#include "story_rig.hpp"

namespace kestrim::story_test {
namespace {

using console::KeyEvent;

constexpr std::string_view fail_text = "Program terminated with fail";
constexpr std::uint8_t ctrl_z = 0x1A;

// Events are queued in the order of the calls. A kind without a case here would queue nothing, and
// the script would silently be one key short.
void append(platform::ScriptedKeyboard& keys, const KeyEvent& event) {
    switch (event.kind) {
        case KeyEvent::Kind::character:
            keys.key(event.code);
            break;
        case KeyEvent::Kind::extended:
            keys.extended(event.code);
            break;
        case KeyEvent::Kind::end_of_input:
            keys.end_of_input();
            break;
        case KeyEvent::Kind::break_request:
            keys.interrupt();
            break;
    }
}

std::vector<KeyEvent> characters(std::string_view text) {
    std::vector<KeyEvent> events;
    for (const char c : text) {
        events.push_back(KeyEvent::character(static_cast<std::uint8_t>(c)));
    }
    return events;
}

// Whether `word` stands in `text` with no letter, digit or '_' right before or after it.
bool has_word(std::string_view text, std::string_view word) {
    // The cast is needed because the screen's text holds bytes outside ASCII, such as those of the
    // window frames, and isalnum is undefined for a negative char.
    const auto part_of_word = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    };
    // Moves on by one character after a rejected match, so a later one still counts: for "run" in
    // "run_2 run" the match at 0 is refused for the '_' after it, and the match at 6 ends the text
    // and is taken.
    for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const bool starts = at == 0 || !part_of_word(text[at - 1]);
        const auto end = at + word.size();
        if (starts && (end == text.size() || !part_of_word(text[end]))) {
            return true;
        }
    }
    return false;
}

// The whole program on headless devices, every frame kept.
class ProgramRun : public ::testing::Test {
protected:
    ProgramRun() {
        console::clear_break_request();
        // Copies the screen each time, because the reference shows the display's current state and
        // the tests need the earlier pictures.
        devices.display.observe([this](const console::Screen& screen, console::CursorState) {
            frames.push_back(screen);
        });
    }
    // A break left standing by one test would otherwise be seen by the next run in this process.
    ~ProgramRun() override { console::clear_break_request(); }

    void script(const std::vector<KeyEvent>& events) {
        for (const KeyEvent& e : events) {
            append(devices.keyboard, e);
        }
    }
    [[nodiscard]] int run() { return app::run_program(devices.devices()); }
    [[nodiscard]] const console::Screen& screen() const { return devices.display.screen(); }
    [[nodiscard]] int fail_messages() const {
        return count_occurrences(screen().to_string(), fail_text);
    }

    platform::HeadlessDevices devices;
    std::vector<console::Screen> frames;
};

struct FailCase {
    const char* name;
    std::string_view keys;  // the abandoning key comes last
    // For example, the welcome text fills rows 1 to 6, so its message stands on row 7; the
    // disclaimer's fills rows 1 to 4, which gives row 5.
    int row;                // where the message stands on the screen
    int col;
};

// Lets googletest print the case by its name; it is found through the namespace of FailCase and so
// must stay in it.
void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.name;
}

// The message starts on the row below the cursor, at the left of the current window's inside.
constexpr std::array<FailCase, 11> fail_cases{{
    {"CtrlZAtWelcome", "\x1A", 7, 1},
    {"CtrlZAtDisclaimer", "a\x1A", 5, 1},
    {"CtrlZAtDedication", "ab\x1A", 3, 1},
    {"CtrlZAtFirstQuestion", "abc\x1A", 5, 1},
    {"CtrlZAtSecondQuestion", "abca\x1A", 8, 1},
    {"CtrlZAtTwoLineQuestion", "abcba\x1A", 8, 1},
    {"CtrlZAtLastQuestion", "abcbb\x1A", 9, 1},
    {"CtrlZInInvalidChoiceWindow", "abcaQ\x1A", 7, 23},
    {"CtrlZAsClosingKeyOfSuperTarget", "abcabaPat\r\x1A", 11, 1},
    {"EscAtRoommateQuestion", "abcabaPat\x1B", 2, 1},
    {"CtrlZAtRoommateQuestion", "abcaba\x1A", 2, 1},
}};

// Takes WithParamInterface and not TestWithParam, because ProgramRun already brings in
// ::testing::Test and a second such base would be ambiguous.
class FailedStory : public ProgramRun, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FailedStory, WritesTheFailMessageAndEndsWithZero) {
    const FailCase& c = GetParam();
    script(characters(c.keys));
    EXPECT_EQ(run(), 0);
    // With no key left over, the run did not stop before the abandoning key.
    EXPECT_EQ(devices.keyboard.remaining(), 0U);
    EXPECT_EQ(screen_text(screen(), c.row, c.col, static_cast<int>(fail_text.size())), fail_text);
    EXPECT_EQ(fail_messages(), 1);
    // Nothing else changed: the picture is the one at the abandoned wait with the message added.
    ASSERT_GE(frames.size(), 2U);
    // The last frame has the message and the one before it is the picture at the wait. The size
    // check above keeps this unsigned subtraction from wrapping round.
    const console::Screen& waiting = frames[frames.size() - 2];
    for (int r = 0; r < console::screen_rows; ++r) {
        if (r != c.row) {
            EXPECT_EQ(screen().row_text(console::Row{r}), waiting.row_text(console::Row{r}))
                << "row " << r;
        }
    }
    EXPECT_TRUE(devices.display.cursor().visible);
}

INSTANTIATE_TEST_SUITE_P(Abandoned, FailedStory, ::testing::ValuesIn(fail_cases),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(ProgramRun, EscAtRoommateQuestionWritesNoStoryAndPlaysNoTune) {
    script(characters("abcabaPat\x1B"));
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(devices.speaker.tones().empty());
    EXPECT_EQ(count_occurrences(screen().to_string(), "When you mention"), 0);
    EXPECT_EQ(count_occurrences(screen().to_string(), "THE END"), 0);
}

// The keys are three for the introduction and the answers a, a and b. The final screen must equal
// the next-to-last frame, so the close of the run changed no cell.
TEST_F(ProgramRun, AnEndingEndsWithZeroAndWritesNothingMore) {
    script(characters("abcaab"));
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(fail_messages(), 0);
    ASSERT_GE(frames.size(), 2U);
    EXPECT_EQ(screen(), frames[frames.size() - 2]);
    EXPECT_TRUE(devices.display.cursor().visible);
}

// A run with an invalid key at every level, an arrow among them, the roommate's name and its
// closing key.
std::vector<KeyEvent> full_script() {
    // Sixteen events: "abc" closes the introduction; Q is invalid, x closes its window and a
    // answers; Enter is invalid, b closes and b answers. The arrow needs no closing key, as it
    // gives a 0 to the question and its scan code to the window. Then come the answer a, the name
    // with its Enter, and a space.
    std::vector<KeyEvent> events = characters(
        "abc"
        "Qxa"
        "\rbb");
    events.push_back(KeyEvent::extended(console::scan::up));
    const std::vector<KeyEvent> rest = characters("aPat\r ");
    events.insert(events.end(), rest.begin(), rest.end());
    return events;
}

// The sweeps below rest on this: since the run reads the whole script, each cut falls where the
// program still waits for a key. The suite has its own name because googletest does not allow TEST
// and TEST_F to share one.
TEST(ProgramRunScript, FullScriptCompletes) {
    console::clear_break_request();
    platform::HeadlessDevices devices;
    for (const KeyEvent& e : full_script()) {
        append(devices.keyboard, e);
    }
    EXPECT_EQ(app::run_program(devices.devices()), 0);
    EXPECT_EQ(devices.keyboard.remaining(), 0U);
    EXPECT_EQ(count_occurrences(devices.display.screen().to_string(), fail_text), 0);
    EXPECT_EQ(devices.speaker.tones().size(), 6U);
}

struct Cut {
    std::vector<KeyEvent> events;
    int code = 0;
    console::Screen screen;
    std::vector<console::Screen> frames;
};

// Plays the first `at` events of the full script and then `last`. With at = 0 the run gets only
// `last`, at the welcome window; with at = 15 `last` takes the place of the final space.
Cut run_cut(std::size_t at, const KeyEvent& last) {
    console::clear_break_request();
    const std::vector<KeyEvent> all = full_script();
    // Declared before the devices so that it outlives the display, whose observer holds a
    // reference to it.
    Cut cut;
    cut.events.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(at));
    cut.events.push_back(last);
    platform::HeadlessDevices devices;
    for (const KeyEvent& e : cut.events) {
        append(devices.keyboard, e);
    }
    devices.display.observe(
        [&](const console::Screen& screen, console::CursorState) { cut.frames.push_back(screen); });
    cut.code = app::run_program(devices.devices());
    cut.screen = devices.display.screen();
    console::clear_break_request();
    return cut;
}

// Running out of keys at any wait, the roommate's name included, ends the run as Ctrl-Z does.
TEST(EndOfInput, AnywhereBehavesAsCtrlZ) {
    // Stops short of the full size, because after the whole script no wait is left to be cut.
    for (std::size_t at = 0; at < full_script().size(); ++at) {
        const Cut ended = run_cut(at, KeyEvent::end());
        const Cut ctrl_z_cut = run_cut(at, KeyEvent::character(ctrl_z));
        EXPECT_EQ(ended.code, 0) << "after " << at << " keys";
        EXPECT_EQ(count_occurrences(ended.screen.to_string(), fail_text), 1) << "after " << at;
        EXPECT_EQ(ended.screen, ctrl_z_cut.screen) << "after " << at << " keys";
    }
}

// A break at any key wait ends the run at once and silently: the screen keeps what it showed.
TEST(BreakRequest, AtAnyWaitEndsSilentlyWithZero) {
    for (std::size_t at = 0; at < full_script().size(); ++at) {
        const Cut broken = run_cut(at, KeyEvent::interrupt());
        EXPECT_EQ(broken.code, 0) << "after " << at << " keys";
        EXPECT_EQ(count_occurrences(broken.screen.to_string(), fail_text), 0) << "after " << at;
        ASSERT_GE(broken.frames.size(), 2U);
        EXPECT_EQ(broken.screen, broken.frames[broken.frames.size() - 2]) << "after " << at;
    }
}

// A keyboard whose Ctrl-Z arrives together with a break: the break wins, and no fail message
// is written.
class BreakWithCtrlZ final : public console::Keyboard {
public:
    explicit BreakWithCtrlZ(int keys_before) : keys_before_(keys_before) {}
    KeyEvent next_key() override {
        // With 3, three calls give spaces, which close the introduction, and the fourth brings the
        // break at the first question; with 0 it comes at the welcome window. Later calls would
        // repeat it, as the count stays below zero.
        if (keys_before_-- > 0) {
            return KeyEvent::character(' ');
        }
        // The flag has to be up before the key is returned, so that the program finds both
        // together.
        console::request_break();
        return KeyEvent::character(ctrl_z);
    }

private:
    int keys_before_;
};

TEST(BreakRequest, TogetherWithCtrlZWritesNoFailMessage) {
    for (const int keys_before : {0, 3}) {
        console::clear_break_request();
        platform::HeadlessDevices devices;
        BreakWithCtrlZ keyboard{keys_before};
        EXPECT_EQ(app::run_program({devices.display, keyboard, devices.speaker}), 0);
        EXPECT_EQ(count_occurrences(devices.display.screen().to_string(), fail_text), 0);
        console::clear_break_request();
    }
}

// The guards of the run, driven by a display that fails the way the console or memory would.
TEST_F(ProgramRun, ConsoleErrorEndsWithItsReportAndNumberModulo256) {
    const console::StepLocation where = console::StepLocation::current();
    bool thrown = false;
    devices.display.observe([&](const console::Screen&, console::CursorState) {
        // exchange returns the old value, so only the first call throws. The frames that show the
        // report must get through.
        if (!std::exchange(thrown, true)) {
            throw console::ConsoleError(console::ErrorNumber::no_window_to_remove, where);
        }
    });
    script(characters("abc"));
    // An exit status keeps only the low eight bits: 1209 - 4 * 256 = 185.
    EXPECT_EQ(run(), 185);
    // The report's wording is the console's; it names the number, the module and the line.
    const std::string text = screen().to_string();
    EXPECT_TRUE(has_word(text, "1209")) << text;
    EXPECT_TRUE(has_word(text, "failures_test")) << text;
    // The line is taken from `where`, so the test still holds when lines above it are added or
    // removed.
    EXPECT_TRUE(has_word(text, std::to_string(where.line()))) << text;
    EXPECT_EQ(fail_messages(), 0);
    EXPECT_TRUE(devices.display.cursor().visible);
}

TEST_F(ProgramRun, OutOfMemoryEndsWithReport1002) {
    bool thrown = false;
    devices.display.observe([&](const console::Screen&, console::CursorState) {
        if (!std::exchange(thrown, true)) {
            throw std::bad_alloc{};
        }
    });
    script(characters("abc"));
    EXPECT_EQ(run(), 1002 % 256);
    const std::string text = screen().to_string();
    EXPECT_TRUE(has_word(text, "1002")) << text;
    // bad_alloc carries no place of its own, and the report names run where the console error's
    // named this test's source.
    EXPECT_TRUE(has_word(text, "run")) << text;
    EXPECT_TRUE(devices.display.cursor().visible);
}

}  // namespace
}  // namespace kestrim::story_test
