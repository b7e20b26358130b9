#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "kestrim/codec/terminal_size.hpp"
#include "kestrim/console/screen.hpp"
#include "kestrim/console/types.hpp"

namespace kestrim::platform {

// Signals that arrived since the last look.
struct SessionEvents {
    bool resized = false;    // the window changed size
    bool continued = false;  // the process was stopped and continued: the picture may be gone
    friend constexpr bool operator==(SessionEvents, SessionEvents) = default;
};

// A wait without a time limit.
inline constexpr std::chrono::milliseconds wait_forever{-1};

// How a wait of the terminal port ended.
enum class PortWake {
    signal,         // a signal woke it (a resize, a continue): look at the events
    timed_out,      // nothing came in the time given
    break_request,  // the run is to end
    hang_up,        // the terminal has gone; a break has been requested for it
};

// The terminal and the process's signals, as the size gate sees them. TerminalSession is the
// real one; tests put a scripted one with a virtual clock in its place.
class TerminalPort {
public:
    virtual ~TerminalPort() = default;

    // Whether the picture goes to a terminal screen, whose size matters. A file or a pipe
    // holds any picture and is never repainted.
    [[nodiscard]] virtual bool has_screen() const = 0;
    // Asks the terminal for its window size now; nothing when it does not know.
    [[nodiscard]] virtual std::optional<TerminalSize> window_size() = 0;
    [[nodiscard]] virtual SessionEvents take_events() = 0;
    // A resize of the window is signalled (SIGWINCH): the terminal is the process's
    // controlling terminal and the process is in its foreground. Otherwise nothing tells of
    // one, and only asking for the size again finds it.
    [[nodiscard]] virtual bool reports_resizes() const = 0;
    // While on, Ctrl-C typed at the terminal is a break request (SIGINT) rather than a key;
    // every other key stays a key, queued. True when Ctrl-C now reaches the program so.
    [[nodiscard]] virtual bool let_ctrl_c_break(bool on) = 0;
    // Waits for a signal, the terminal's hang-up or the end of `at_most` (wait_forever: no
    // end), reading no keys.
    [[nodiscard]] virtual PortWake wait(std::chrono::milliseconds at_most) = 0;
    // What leaves the terminal usable should the program end now (the cursor shown where it
    // belongs, colours reset).
    virtual void set_restore_bytes(std::string_view bytes) = 0;

protected:
    TerminalPort() = default;
    TerminalPort(const TerminalPort&) = default;
    TerminalPort& operator=(const TerminalPort&) = default;
};

// Where the frames and the size notice are written: the terminal display.
class PictureOutput {
public:
    virtual ~PictureOutput() = default;

    // Sends the frame: what changed since the last one, or all of it after forget().
    virtual void draw(const console::Screen& screen, console::CursorState cursor) = 0;
    // The terminal no longer shows what was sent: the next frame is sent in full.
    virtual void forget() = 0;
    // The window's size as the terminal last gave it (none: it does not know), for an output
    // that draws differently where the window is exactly as wide as the picture.
    virtual void window_is(std::optional<TerminalSize> /*size*/) {}
    // Writes text as it is (the size notice and the bytes that wipe it).
    virtual void write_text(std::string_view text) = 0;
    // What leaves the terminal usable at the last frame's cursor.
    [[nodiscard]] virtual std::string restore_bytes() const = 0;

protected:
    PictureOutput() = default;
    PictureOutput(const PictureOutput&) = default;
    PictureOutput& operator=(const PictureOutput&) = default;
};

}  // namespace kestrim::platform
