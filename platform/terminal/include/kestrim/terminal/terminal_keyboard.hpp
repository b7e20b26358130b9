#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "kestrim/codec/key_decoder.hpp"
#include "kestrim/console/devices.hpp"
#include "kestrim/terminal/frame_receipts.hpp"
#include "kestrim/terminal/idle_limit.hpp"

namespace kestrim::platform {

// What hand_back did with the keys still queued when the program stopped.
enum class HandBack : std::uint8_t {
    nothing,     // none were left once the pastes were dropped (a lone Esc counts as none)
    reinserted,  // put back, in order, for the shell
    dropped,     // they could not be put back (the terminal does not let the program, or they
                 // kept coming), and are gone
};

// What the keyboard does for the picture while it waits for a key (see TerminalKeyboard).
struct KeyboardOutput {
    std::function<int()> fd{};  // the descriptor to watch for room; -1 when nothing waits
    std::function<void()> flush{};
    // How long until flush is due though nothing came (a picture that waits for a late
    // answer); negative: not at all.
    std::function<KeyDecoder::Millis()> due{};
    FrameReceipts* receipts = nullptr;  // notes the answers; none: they are dropped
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
// story waits for a key. The terminal's answers to status requests are no keys: each is noted
// in `output.receipts` and runs `output.flush`; a picture that waits for an answer is sent once
// `output.due()` has passed, as one that waits for room.
//
// With an idle limit, a wait ends with a break once the key wait it belongs to has lasted the
// limit.
//
// A terminal must be in raw mode with VMIN 1 (a read of 0 bytes is taken as the end).
class TerminalKeyboard final : public console::Keyboard {
public:
    TerminalKeyboard(int input_fd, int wake_fd, KeyDecoder decoder,
                     std::function<void()> on_wake = {}, KeyboardOutput output = {},
                     IdleLimit* idle = nullptr);

    [[nodiscard]] console::KeyEvent next_key() override;

    // A key can be had without waiting: decoded already, or its bytes are queued (they are
    // read and decoded here, as the wait that follows would read them).
    [[nodiscard]] bool key_ready() override;

    // At an orderly stop, while the terminal is still in raw mode; once only, later calls do
    // nothing. After it the keys have ended. No byte of a paste reaches the shell, and the keys
    // typed on their own do, in order:
    // - the rest of a paste (or of a terminal's string or report) under way is read and
    //   dropped, and its keys not taken are dropped;
    // - what the keyboard holds (a key partly read, keys decoded and not taken, bytes read
    //   ahead) and all that the terminal still queues are read (until the input has been quiet
    //   for drain_quiet) and sorted: bracketed pastes are dropped, and so is the rest of a
    //   burst of input that arrived together (the queue was empty when it came, and it came in
    //   one go, or within burst_gap), part of which the story took: an unbracketed paste, as a
    //   terminal sends one when it does not mark pastes;
    // - the answers to status requests still owed (output.receipts) are waited for, for as
    //   long as the receipts say, and dropped with those that came before;
    // - the keys left go back (TIOCSTI), as many whole keys as the terminal's input buffer
    //   takes (hand_back_room), the rest dropped.
    // Where the terminal does not let a program put input back, the keys are lost with the
    // pastes. Input that never stops coming (more than drain_bytes, or for longer than
    // drain_limit) is dropped whole. A pipe or a file is left as it is.
    [[nodiscard]] HandBack hand_back() noexcept;

    static constexpr KeyDecoder::Millis drain_limit{200};
    static constexpr std::size_t drain_bytes = 1 << 20;
    static constexpr KeyDecoder::Millis drain_quiet{25};
    static constexpr KeyDecoder::Millis burst_gap{10};
    // What a terminal's input buffer holds (Linux's N_TTY_BUF_SIZE, less the one kept free).
    static constexpr std::size_t hand_back_room = 4095;
    // The most of a paste taken in one read.
    static constexpr std::size_t paste_chunk = 4096;

private:
    enum class Wait : std::uint8_t { key, woken, ended };
    using Position = std::uint64_t;  // of a byte in the input: how many came before it

    // Bytes that arrived together, by their positions in the input: [start, end).
    struct Burst {
        Position start = 0;
        Position end = 0;
        KeyDecoder::Millis seen{0};  // when the keyboard last saw it grow
    };

    [[nodiscard]] Wait wait_for_key();
    bool drain_wake();  // false when it was no wake: the pipe has no writer left
    void read_input();
    void note_read(std::size_t count);
    [[nodiscard]] std::uint8_t take_unfed();
    void feed(std::uint8_t byte);
    std::size_t take_answers();
    [[nodiscard]] HandBack sort_and_hand_back();
    void drain_swallowed();
    [[nodiscard]] std::vector<std::uint8_t> bytes_held() const;
    [[nodiscard]] std::optional<std::size_t> take_queue(std::vector<std::uint8_t>& bytes);
    [[nodiscard]] std::size_t burst_rest(Position held_from, Position queue_end) const;
    [[nodiscard]] HandBack reinsert(const std::vector<std::uint8_t>& bytes) const;

    int input_fd_;
    int wake_fd_;
    bool is_terminal_;
    KeyDecoder decoder_;
    std::function<void()> on_wake_;
    KeyboardOutput output_;
    IdleLimit* idle_;
    std::vector<console::KeyEvent> ready_;  // keys decoded and not yet taken, in order
    std::size_t next_ready_ = 0;
    bool ready_from_paste_ = false;
    // The bytes of the keys in ready_, while none of them has been taken.
    std::vector<std::uint8_t> ready_bytes_;
    // Bytes read and not decoded yet, the next keys': one read just as a break came, or those
    // behind the end of a paste that was read in one go.
    std::deque<std::uint8_t> unfed_;
    Position read_ = 0;          // bytes read from the input so far
    bool waited_empty_ = false;  // the last wait began with nothing queued
    Burst burst_;                // the last burst seen arriving
    bool ended_ = false;
    bool handed_back_ = false;
};

}  // namespace kestrim::platform
