#pragma once

#include <cstdint>
#include <string_view>

#include "kestrim/console/scan_codes.hpp"
#include "kestrim/console/screen.hpp"
#include "kestrim/console/types.hpp"

namespace kestrim::console {

// One key from the keyboard: a character byte, a key without a character (its PC scan
// code, named in scan_codes.hpp), the end of input, or a break request that woke the wait.
struct KeyEvent {
    enum class Kind : std::uint8_t { character, extended, end_of_input, break_request };
    Kind kind = Kind::end_of_input;
    std::uint8_t code = 0;

    [[nodiscard]] static constexpr KeyEvent character(std::uint8_t c) {
        return {.kind = Kind::character, .code = c};
    }
    [[nodiscard]] static constexpr KeyEvent extended(std::uint8_t scan) {
        return {.kind = Kind::extended, .code = scan};
    }
    [[nodiscard]] static constexpr KeyEvent end() { return {.kind = Kind::end_of_input}; }
    [[nodiscard]] static constexpr KeyEvent interrupt() { return {.kind = Kind::break_request}; }
    friend constexpr bool operator==(KeyEvent, KeyEvent) = default;
};

// What a key is awaited for, as the story knows it. The console reads every key alike; a
// device with controls of its own (a touch screen's buttons, a field to type a line into)
// offers the ones that fit the wait, and can say what the player may do.
enum class KeyWait : std::uint8_t {
    none,      // no key is awaited: the run is between waits, or has ended
    any_key,   // a window that any key closes, as "(Press any key)" asks
    choice,    // a question, answered with one letter
    notice,    // a message that any key takes away, before the question comes again
    line,      // a line of text, ended by Enter
    last_key,  // the key that closes a story that has told its end
};

// The wait's name as the devices' clients spell it: the enumerator's own.
[[nodiscard]] constexpr std::string_view key_wait_name(KeyWait wait) {
    switch (wait) {
        case KeyWait::none:
            return "none";
        case KeyWait::any_key:
            return "any_key";
        case KeyWait::choice:
            return "choice";
        case KeyWait::notice:
            return "notice";
        case KeyWait::line:
            return "line";
        case KeyWait::last_key:
            return "last_key";
    }
    return "none";
}

// Shows the screen. Called whenever the console is about to wait (for a key, a line, a tone)
// and at the end of the run, with the cursor to show.
class Display {
public:
    virtual ~Display() = default;
    virtual void present(const Screen& screen, CursorState cursor) = 0;
};

// Gives the next key, waiting for it. Returns a break_request event when a break wakes the
// wait, and end_of_input once there are no more keys (every later call too).
class Keyboard {
public:
    virtual ~Keyboard() = default;
    [[nodiscard]] virtual KeyEvent next_key() = 0;
    // A key can be had without waiting (typed ahead, pasted). The console then skips the
    // frame it would draw before the wait: the picture catches up when the keys run out.
    // Never blocks; a keyboard that cannot tell says no.
    [[nodiscard]] virtual bool key_ready() { return false; }
    // What the keys that follow are awaited for: told before each key or line wait, and
    // KeyWait::none once the run has ended. A keyboard without controls of its own ignores it.
    virtual void expect(KeyWait /*wait*/) {}
};

// Sounds one tone for a whole number of clock ticks and returns when it has ended. The
// console never hands it 0 ticks or a frequency of 40 Hz or less.
class Speaker {
public:
    virtual ~Speaker() = default;
    virtual void tone(Hertz frequency, Ticks ticks) = 0;
};

// Null objects: a display that shows nothing, a speaker that is silent and takes no time.
class NullDisplay final : public Display {
public:
    void present(const Screen& /*screen*/, CursorState /*cursor*/) override {}
};

class NullSpeaker final : public Speaker {
public:
    void tone(Hertz /*frequency*/, Ticks /*ticks*/) override {}
};

class Listener;  // listener.hpp

// What the console reaches the machine through, and who hears what it does: a listener is
// optional (a narration of the story), and without one nobody is told.
struct Devices {
    Display& display;
    Keyboard& keyboard;
    Speaker& speaker;
    Listener* listener = nullptr;
};

}  // namespace kestrim::console
