#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "kestrim/console/devices.hpp"
#include "kestrim/platform/key_decoder.hpp"

namespace kestrim::platform {

// What hand_back did with the bytes of a key that was partly read when the program stopped.
enum class HandBack : std::uint8_t {
    nothing,     // no such key (a lone Esc counts as none)
    reinserted,  // put back in front of the keys still waiting, for the shell
    dropped,     // the terminal does not let them be put back; the keys after them stay
};

// The keyboard of a terminal, or of a pipe or file of scripted keys, read from a file
// descriptor. It takes only the bytes of the key being read, one at a time: keys typed ahead
// and never asked for stay in the terminal's queue, for the shell to read after the program.
// No byte is read once a break is requested, so the key typed after a break is the shell's.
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

    // A key can be had without waiting: decoded already, or its bytes are queued (they are
    // read and decoded here, as the wait that follows would read them).
    [[nodiscard]] bool key_ready() override;

    // At an orderly stop, while the terminal is still in raw mode; once only, later calls do
    // nothing. Nothing of a paste reaches the shell: the rest of a paste (or of a terminal's
    // string or report) in progress is read and dropped, for at most drain_limit or
    // drain_bytes, and its keys not taken are dropped. The bytes of a key partly read (or
    // decoded and not taken) go back in front of the keys still in the queue, where the
    // terminal lets a program insert input (TIOCSTI); otherwise they are dropped and the queue
    // is left as it is. After it the keys have ended.
    [[nodiscard]] HandBack hand_back() noexcept;

    static constexpr KeyDecoder::Millis drain_limit{200};
    static constexpr std::size_t drain_bytes = 1 << 20;
    // The most of a paste taken in one read.
    static constexpr std::size_t paste_chunk = 4096;

private:
    enum class Wait : std::uint8_t { key, woken, ended };

    [[nodiscard]] Wait wait_for_key();
    bool drain_wake();  // false when it was no wake: the pipe has no writer left
    void read_input();
    [[nodiscard]] std::uint8_t take_unfed();
    void feed(std::uint8_t byte);
    void drain_swallowed();
    [[nodiscard]] std::vector<std::uint8_t> bytes_to_hand_back() const;
    [[nodiscard]] HandBack reinsert(const std::vector<std::uint8_t>& bytes) const;

    int input_fd_;
    int wake_fd_;
    KeyDecoder decoder_;
    std::function<void()> on_wake_;
    PendingOutput output_;
    std::vector<console::KeyEvent> ready_;  // keys decoded and not yet taken, in order
    std::size_t next_ready_ = 0;
    bool ready_from_paste_ = false;
    // The bytes of the keys in ready_, while none of them has been taken.
    std::vector<std::uint8_t> ready_bytes_;
    // Bytes read and not decoded yet, the next keys': one read just as a break came, or those
    // behind the end of a paste that was read in one go.
    std::deque<std::uint8_t> unfed_;
    bool ended_ = false;
    bool handed_back_ = false;
};

}  // namespace kestrim::platform
