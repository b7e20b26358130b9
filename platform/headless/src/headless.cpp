/*
 * Stands in for the keyboard, speaker and display in memory: the builder calls append to one
 * script, next_key() walks it by index, and tones and frames are recorded.
 */
#include "kestrim/headless/headless.hpp"

#include "kestrim/console/break_flag.hpp"

namespace kestrim::platform {

using console::KeyEvent;

ScriptedKeyboard& ScriptedKeyboard::type(std::string_view bytes) {
    for (const char c : bytes) {
        // Through the cast, a byte above 127 keeps its value where char is signed.
        script_.push_back(KeyEvent::character(static_cast<std::uint8_t>(c)));
    }
    return *this;
}

ScriptedKeyboard& ScriptedKeyboard::key(std::uint8_t byte) {
    script_.push_back(KeyEvent::character(byte));
    return *this;
}

ScriptedKeyboard& ScriptedKeyboard::extended(std::uint8_t scan) {
    script_.push_back(KeyEvent::extended(scan));
    return *this;
}

ScriptedKeyboard& ScriptedKeyboard::end_of_input() {
    script_.push_back(KeyEvent::end());
    return *this;
}

ScriptedKeyboard& ScriptedKeyboard::interrupt() {
    script_.push_back(KeyEvent::interrupt());
    return *this;
}

KeyEvent ScriptedKeyboard::next_key() {
    // next_ stops at the script's size, so remaining() cannot wrap below zero.
    if (next_ >= script_.size()) {
        return KeyEvent::end();
    }
    const KeyEvent event = script_[next_++];
    if (event.kind == KeyEvent::Kind::break_request) {
        console::request_break();
    }
    return event;
}

void RecordingSpeaker::tone(console::Hertz frequency, console::Ticks ticks) {
    // The start is read before the clock advances, so a tone called right after begins where this
    // one ends.
    tones_.push_back({.frequency = frequency, .ticks = ticks, .start = clock_.now()});
    clock_.advance(console::ticks_to_duration(ticks));
}

void RecordingDisplay::present(const console::Screen& screen, console::CursorState cursor) {
    screen_ = screen;
    cursor_ = cursor;
    ++frames_;
    // Calling an empty std::function would throw.
    if (observer_) {
        observer_(screen, cursor);
    }
}

}  // namespace kestrim::platform
