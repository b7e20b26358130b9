#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestrim/codec/key_decoder.hpp"
#include "kestrim/console/devices.hpp"
#include "kestrim/terminal/idle_limit.hpp"

namespace kestrim::platform {

// The keys of a pipe or a file in plain mode, a line at a time, as a player without a terminal
// of the program's own sends them (under ssh -T the player's terminal sends each line when
// Enter is pressed, and echoes it itself). Each line answers one wait:
// - at a key wait its first key is the key (an empty line is Enter), the rest is dropped;
// - at the line wait it is the text typed, up to its first Enter, and then Enter.
// A line's bytes are read as a terminal's keys are (UTF-8, key sequences, pastes: KeyDecoder),
// each line on its own, so a line ends where its line feed stands whatever came before it (an
// Esc at its end is the Esc key). A carriage return before the line feed belongs to the line
// feed. Only the bytes of the lines the story asks for are read, one at a time, so what follows
// stays for whoever reads the input next; of a line longer than line_bytes only its start is
// kept.
//
// The end of the input ends the keys, at this and every later call (a last line without its
// line feed is still a line). A read that fails is no end: it throws InputFailed, and the keys
// have ended after it. A wait also watches `wake_fd`, the read end
// of the pipe that signal handlers write to: a break ends it; any other wake-up (a resize) is
// taken and the wait goes on. With an idle limit, each call is one key wait, which ends with a
// break once it has lasted the limit.
class LineKeyboard final : public console::Keyboard {
public:
    // More than the longest name takes in UTF-8, with room for the keys that edit it.
    static constexpr std::size_t line_bytes = 4096;

    LineKeyboard(int input_fd, int wake_fd, IdleLimit* idle = nullptr);

    [[nodiscard]] console::KeyEvent next_key() override;
    // Only keys of a line already read: a line is read when a wait asks for it.
    [[nodiscard]] bool key_ready() override { return next_ < keys_.size(); }
    void expect(console::KeyWait wait) override;

private:
    enum class Read : std::uint8_t { line, ended, woken };

    [[nodiscard]] Read read_line();
    [[nodiscard]] Read wait_for_input();
    void answer();

    int input_fd_;
    int wake_fd_;
    IdleLimit* idle_;
    KeyDecoder decoder_;
    console::KeyWait wait_ = console::KeyWait::none;
    std::vector<std::uint8_t> line_;          // the line being read, without its line feed
    std::vector<console::KeyEvent> keys_;     // the answer of the last line, in order
    std::vector<console::KeyEvent> decoded_;  // all the keys of the last line
    std::size_t next_ = 0;
    bool ended_ = false;
};

// The keys of a terminal in plain mode, where no size gate stands before them: each call is one
// key wait for the idle limit, from its start to its key.
class IdledKeyboard final : public console::Keyboard {
public:
    IdledKeyboard(console::Keyboard& keyboard, IdleLimit* idle)
        : keyboard_(keyboard), idle_(idle) {}

    [[nodiscard]] console::KeyEvent next_key() override;
    [[nodiscard]] bool key_ready() override { return keyboard_.key_ready(); }
    void expect(console::KeyWait wait) override { keyboard_.expect(wait); }

private:
    console::Keyboard& keyboard_;
    IdleLimit* idle_;
};

}  // namespace kestrim::platform
