#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "kestrim/console/break_flag.hpp"
#include "kestrim/console/console.hpp"
#include "kestrim/expert/answer_store.hpp"
#include "kestrim/expert/story.hpp"
#include "kestrim/headless/headless.hpp"

namespace kestrim::story_test {

// What the player saw at one wait, with what the program held at that moment.
struct Frame {
    console::Screen screen;
    int depth = 0;
    std::vector<expert::db> answers;
    friend bool operator==(const Frame&, const Frame&) = default;
};

// Headless devices, a console and the run's answers. Every frame the display is shown is kept
// with the window depth and the stored answers, so a test can see the store after each key.
class StoryRig {
public:
    explicit StoryRig(bool keep_frames = true) {
        console::clear_break_request();
        devices.display.observe(
            [this, keep_frames](const console::Screen& screen, console::CursorState /*cursor*/) {
                max_depth = std::max(max_depth, console.depth());
                if (keep_frames) {
                    frames.push_back({screen, console.depth(), answers.records()});
                }
            });
    }
    StoryRig(const StoryRig&) = delete;
    StoryRig& operator=(const StoryRig&) = delete;
    ~StoryRig() { console::clear_break_request(); }

    platform::ScriptedKeyboard& keys() { return devices.keyboard; }
    [[nodiscard]] expert::Outcome run() { return expert::run_story(console, answers); }

    // The first frame shown at this window depth.
    [[nodiscard]] const Frame* first_at_depth(int depth) const {
        const auto found = std::find_if(frames.begin(), frames.end(),
                                        [&](const Frame& f) { return f.depth == depth; });
        return found == frames.end() ? nullptr : &*found;
    }

    platform::HeadlessDevices devices;
    console::Console console{devices.devices()};
    expert::AnswerStore answers;
    std::vector<Frame> frames;
    int max_depth = 0;
};

// Any three keys close the introduction: 'a' and 'b' among them, which answer nothing, and a
// Ctrl-C, which is an ordinary character at a key wait.
inline void type_introduction(platform::ScriptedKeyboard& keys) {
    keys.type("ab").key(0x03);
}

// One row of a full-screen framed window's inside (rows and columns counted inside the frame),
// trailing blanks dropped. The story's texts are plain ASCII.
inline std::string inside_row(const console::Screen& screen, int row) {
    std::string text;
    for (int col = 1; col <= console::screen_cols - 2; ++col) {
        text.push_back(static_cast<char>(
            screen.at({.row = console::Row{row + 1}, .col = console::Col{col}}).ch));
    }
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The characters of a stretch of one screen row.
inline std::string screen_text(const console::Screen& screen, int row, int col, int length) {
    std::string text;
    for (int c = col; c < col + length; ++c) {
        text.push_back(
            static_cast<char>(screen.at({.row = console::Row{row}, .col = console::Col{c}}).ch));
    }
    return text;
}

// One row's colours: each run of one attribute as its byte in hex, "*N" after a run of N cells.
inline std::string attribute_runs(const console::Screen& screen, int row) {
    const auto at = [&](int col) {
        return screen.at({.row = console::Row{row}, .col = console::Col{col}}).attr;
    };
    std::string text;
    for (int col = 0; col < console::screen_cols;) {
        int end = col + 1;
        while (end < console::screen_cols && at(end) == at(col)) {
            ++end;
        }
        std::array<char, 4> hex{};
        std::snprintf(hex.data(), hex.size(), "%02X", at(col).value);
        text += (text.empty() ? "" : " ") + std::string(hex.data());
        if (end - col > 1) {
            text += "*" + std::to_string(end - col);
        }
        col = end;
    }
    return text;
}

// The screen's colours as the player sees them, a line for each run of rows alike
// ("rows 1-23: 0F 1F*78 0F").
inline std::string colour_runs(const console::Screen& screen) {
    std::string out;
    for (int first = 0; first < console::screen_rows;) {
        const std::string runs = attribute_runs(screen, first);
        int last = first;
        while (last + 1 < console::screen_rows && attribute_runs(screen, last + 1) == runs) {
            ++last;
        }
        out += last == first ? "row " + std::to_string(first)
                             : "rows " + std::to_string(first) + "-" + std::to_string(last);
        out += ": " + runs + "\n";
        first = last + 1;
    }
    return out;
}

inline int count_occurrences(std::string_view haystack, std::string_view needle) {
    int count = 0;
    for (auto at = haystack.find(needle); at != std::string_view::npos;
         at = haystack.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace kestrim::story_test
