#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "kestrim/console/devices.hpp"
#include "kestrim/console/screen.hpp"
#include "kestrim/terminal/idle_limit.hpp"
#include "kestrim/terminal/terminal_port.hpp"

namespace kestrim::platform {

inline constexpr TerminalSize picture_size{.rows = console::screen_rows,
                                           .cols = console::screen_cols};

// How often the wait for a bigger window asks the terminal for its size again where no
// SIGWINCH tells of a resize (a terminal that is not the process's controlling terminal).
inline constexpr std::chrono::milliseconds size_recheck{250};

// Whether the 80x25 picture fits. A terminal that does not know its size is trusted to fit:
// refusing to start on it would leave no way to play.
[[nodiscard]] bool fits_picture(std::optional<TerminalSize> size);

// The one-line notice shown while the window is too small, no wider than its width less one
// column (so that writing it never wraps and rewriting it in place never scrolls). It says
// that Ctrl-C quits where it does.
[[nodiscard]] std::string size_notice(TerminalSize size, bool ctrl_c_quits);

// Lets the picture through only while the window holds 80x25, and repaints it after a resize
// or a continue. It is the display the console sees.
//
// A frame that comes while the window is too small is kept back and the notice shown in its
// place; the story goes on until it next wants a key. Before that key is read the gate waits
// until the picture fits (wait_until_fits), reading no key: keys typed meanwhile stay queued
// for the story. While the notice stands, Ctrl-C ends the program (a break request), for a
// player whose window cannot grow; the other signal keys stay plain keys. Once the story has
// ended nothing asks for a key, so nothing waits for the size any more.
//
// The window's size is asked for at start, after a resize or a continue, and, where no signal
// tells of a resize, every size_recheck while the notice waits: never for each frame.
//
// With an idle limit, the wait for the size is part of the key wait that it holds up, and ends
// the run when the limit passes.
class SizeGate final : public console::Display {
public:
    SizeGate(TerminalPort& port, PictureOutput& picture, IdleLimit* idle = nullptr);

    void present(const console::Screen& screen, console::CursorState cursor) override;

    // Looks at what the signals said and, while the window is too small, shows the notice and
    // waits for a bigger one; then repaints what the terminal lost. False when the run is to
    // end instead (a break, the terminal's hang-up).
    [[nodiscard]] bool wait_until_fits();

private:
    enum class Notice { none, on_line, on_screen };
    struct Frame {
        console::Screen screen;
        console::CursorState cursor;
    };

    void look_at_events();
    [[nodiscard]] std::chrono::milliseconds notice_wait() const;
    void show_notice();
    void wipe_notice();
    void draw(const Frame& frame);

    TerminalPort& port_;
    PictureOutput& picture_;
    IdleLimit* idle_;
    std::optional<TerminalSize> size_;
    std::optional<Frame> frame_;  // the console's last frame
    bool held_ = false;           // frame_ was kept back: the window was too small
    bool drawn_ = false;          // some frame has reached the terminal
    bool lost_ = false;           // the terminal no longer shows the last frame drawn
    Notice notice_ = Notice::none;
    std::optional<TerminalSize> notice_size_;  // the size the notice on the terminal names
};

// The keyboard the console sees when a size gate guards the picture: a key is read only once
// the window holds the picture. Each call is one key wait for the idle limit, from the wait for
// the size to the key.
class GatedKeyboard final : public console::Keyboard {
public:
    GatedKeyboard(SizeGate& gate, console::Keyboard& keyboard, IdleLimit* idle = nullptr)
        : gate_(gate), keyboard_(keyboard), idle_(idle) {}

    [[nodiscard]] console::KeyEvent next_key() override;
    [[nodiscard]] bool key_ready() override { return keyboard_.key_ready(); }

private:
    SizeGate& gate_;
    console::Keyboard& keyboard_;
    IdleLimit* idle_;
};

}  // namespace kestrim::platform
