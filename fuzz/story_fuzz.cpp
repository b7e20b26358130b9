// The whole story on the headless devices, played with any key stream. Each input byte is a
// key: 0x00-0xEF that character, 0xF0-0xFD a key without a character (the next byte is its
// scan code), 0xFE a break, 0xFF the end of input. After the last byte the input ends.
//
// The program's run must end with exit code 0 through an ending, the fail message or a break,
// and never with an error report; its last screen is the story's own, with the fail message
// below when the story failed. The story itself, run on a console the fuzzer can see, must
// never have more than seven windows open, and its answer store must only ever hold answers
// 'a' or 'b' to scenes of the story, at most one for each scene. The program's run has the
// narration listening, which changes nothing of its screen, tells no control byte, tells text
// added as the end of what its window holds, and tells the end once, last.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "kestrim/console/break_flag.hpp"
#include "kestrim/console/console.hpp"
#include "kestrim/expert/answer_store.hpp"
#include "kestrim/expert/scenes.hpp"
#include "kestrim/expert/story.hpp"
#include "kestrim/headless/headless.hpp"
#include "kestrim/narration/narration.hpp"
#include "run.hpp"

namespace {

namespace con = kestrim::console;
namespace expert = kestrim::expert;
using con::KeyEvent;
using kestrim::fuzz::check;
using kestrim::fuzz::Input;
using kestrim::platform::HeadlessDevices;
using kestrim::platform::ScriptedKeyboard;

constexpr int most_windows = 7;  // three introductory, three scenes, the OOPS or the ending
constexpr std::string_view fail_message = "\nProgram terminated with fail";
constexpr std::string_view the_end = "THE END";

std::vector<KeyEvent> keys_from(Input& in) {
    std::vector<KeyEvent> keys;
    while (!in.empty()) {
        const std::uint8_t b = in.byte();
        if (b < 0xF0) {
            keys.push_back(KeyEvent::character(b));
        } else if (b < 0xFE) {
            keys.push_back(KeyEvent::extended(in.byte()));
        } else if (b == 0xFE) {
            keys.push_back(KeyEvent::interrupt());
        } else {
            keys.push_back(KeyEvent::end());
        }
    }
    return keys;
}

// Whether a row of the screen holds this (ASCII) text.
bool shows(const con::Screen& screen, std::string_view text) {
    std::string row(con::screen_cols, ' ');
    for (int r = 0; r < con::screen_rows; ++r) {
        for (int c = 0; c < con::screen_cols; ++c) {
            row[static_cast<std::size_t>(c)] =
                static_cast<char>(screen.at({.row = con::Row{r}, .col = con::Col{c}}).ch);
        }
        if (row.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Whether the keys the run took include a break.
bool broke(const std::vector<KeyEvent>& keys, std::size_t taken) {
    for (std::size_t i = 0; i < taken && i < keys.size(); ++i) {
        if (keys[i].kind == KeyEvent::Kind::break_request) {
            return true;
        }
    }
    return false;
}

void check_answers(const expert::AnswerStore& answers) {
    const auto& records = answers.records();
    check(records.size() <= 3, "more than three answers stored");
    for (std::size_t i = 0; i < records.size(); ++i) {
        check(records[i].letter == 'a' || records[i].letter == 'b', "an answer other than a or b");
        check(expert::find_scene(records[i].key) != nullptr, "an answer to no scene");
        for (std::size_t j = 0; j < i; ++j) {
            check(records[j].key != records[i].key, "two answers stored for one scene");
        }
    }
}

// Checks each item the narration tells of the program's run as it comes.
class CheckedNarration final : public kestrim::narration::Narration::Client {
public:
    void tell(const kestrim::narration::Narration::Item& item) override {
        using Kind = kestrim::narration::Narration::Kind;
        check(!ended_, "an item told after the end");
        for (const std::string_view text : {item.text, item.header, item.window}) {
            for (const char c : text) {
                check(static_cast<unsigned char>(c) >= 0x20 || c == '\n', "a control byte told");
            }
        }
        if (item.kind == Kind::added) {
            check(item.window.ends_with(item.text), "added text that does not end its window");
        }
        if (item.kind == Kind::returned) {
            check(item.window.find(item.text) != std::string_view::npos,
                  "a question that its window does not hold");
        }
        ended_ = item.kind == Kind::ended;
    }
    [[nodiscard]] bool ended() const { return ended_; }

private:
    bool ended_ = false;
};

enum class StoryEnd { completed, failed, broken };

// What the story alone did with the keys.
struct StoryRun {
    StoryEnd end = StoryEnd::broken;
    bool showed_end = false;
    // What the program's last screen must be: the story's, and the fail message when it
    // failed. Not a search for the message: the player's typing is echoed and may spell it.
    con::Screen last_screen;
};

StoryEnd end_of(con::Console& console, expert::AnswerStore& answers,
                const std::vector<KeyEvent>& keys, const ScriptedKeyboard& keyboard) {
    con::clear_break_request();
    try {
        const expert::Outcome outcome = expert::run_story(console, answers);
        check_answers(answers);
        if (outcome == expert::Outcome::completed) {
            check(answers.empty(), "an ending left answers stored");
            return StoryEnd::completed;
        }
        return StoryEnd::failed;
    } catch (const con::BreakRequest&) {
        check(broke(keys, keyboard.taken()), "a break with no break typed");
        return StoryEnd::broken;
    }
}

// The story on a console the fuzzer holds, so that every frame can be held against the window
// depth and the answers of that moment.
StoryRun play_story(const std::vector<KeyEvent>& keys) {
    HeadlessDevices dev;
    dev.keyboard = ScriptedKeyboard(keys);
    con::Console console(dev.devices());
    expert::AnswerStore answers;
    StoryRun run;
    dev.display.observe([&](const con::Screen& screen, con::CursorState /*cursor*/) {
        check(console.depth() <= most_windows, "more than seven windows open");
        check_answers(answers);
        if (!run.showed_end) {
            run.showed_end = shows(screen, the_end);
        }
    });
    run.end = end_of(console, answers, keys, dev.keyboard);
    if (run.end == StoryEnd::failed) {
        // As the program's guard writes it: a break typed after the failing key stops it.
        try {
            console.write_text(fail_message);
        } catch (const con::BreakRequest&) {
        }
    }
    // The console's own screen: its last frame shown may be older than its last change.
    run.last_screen = console.screen();
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const std::vector<KeyEvent> keys = keys_from(in);

    const StoryRun story = play_story(keys);
    con::clear_break_request();

    // The program as the player runs it, on the same keys, told as text as it goes.
    HeadlessDevices dev;
    dev.keyboard = ScriptedKeyboard(keys);
    CheckedNarration told;
    kestrim::narration::Narration narration{told};
    con::Devices devices = dev.devices();
    devices.listener = &narration;
    bool showed_end = false;
    dev.display.observe([&](const con::Screen& screen, con::CursorState /*cursor*/) {
        if (!showed_end) {
            showed_end = shows(screen, the_end);
        }
    });
    const int code = kestrim::app::run_program(devices);
    con::clear_break_request();
    check(told.ended(), "the narration never told the end");

    if (code != 0) {
        std::fprintf(stderr, "exit code %d\n%s\n", code, dev.display.screen().to_string().c_str());
    }
    check(code == 0, "the run ended with an exit code other than 0");
    const con::Screen& last = dev.display.screen();
    check(last == story.last_screen,
          "the last screen is not the story's with the fail message exactly when it failed");
    check(showed_end == story.showed_end, "the program and the story showed different endings");
    if (story.end == StoryEnd::completed) {
        check(showed_end, "a completed story that never showed THE END");
    }
    return 0;
}
