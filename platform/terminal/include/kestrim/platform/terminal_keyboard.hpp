#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "kestrim/console/devices.hpp"
#include "kestrim/platform/key_decoder.hpp"

namespace kestrim::platform {

// The keyboard of a terminal, or of a pipe or file of scripted keys, read from a file
// descriptor. It takes only the bytes of the key being read, one at a time: keys typed ahead
// and never asked for stay in the terminal's queue, for the shell to read after the program.
//
// A wait also watches `wake_fd`, the read end of a pipe that signal handlers write to. When it
// wakes, a set break-request flag ends the wait with a break; otherwise `on_wake` runs (to
// repaint after a resize or a continue) and the wait goes on. The end of the input is the end
// of the keys, at this and every later call; a read error ends them too.
//
// While output waits for room (a frame the terminal has not taken yet), a wait also wakes when
// `output.fd()` can take bytes and runs `output.flush`, so that the picture goes out while the
// story waits for a key.
//
// A terminal must be in raw mode with VMIN 1 (a read of 0 bytes is taken as the end).
class TerminalKeyboard final : public console::Keyboard {
public:
    struct PendingOutput {
        std::function<int()> fd;  // the descriptor to watch for room; -1 when nothing waits
        std::function<void()> flush;
    };

    TerminalKeyboard(int input_fd, int wake_fd, KeyDecoder decoder,
                     std::function<void()> on_wake = {}, PendingOutput output = {});

    [[nodiscard]] console::KeyEvent next_key() override;

private:
    enum class Wait { key, woken, ended };

    [[nodiscard]] Wait wait_for_key();
    bool drain_wake();  // false when it was no wake: the pipe has no writer left
    void read_one_byte();

    int input_fd_;
    int wake_fd_;
    KeyDecoder decoder_;
    std::function<void()> on_wake_;
    PendingOutput output_;
    std::vector<console::KeyEvent> ready_;  // keys decoded and not yet taken, in order
    std::size_t next_ready_ = 0;
    bool ended_ = false;
};

}  // namespace kestrim::platform
