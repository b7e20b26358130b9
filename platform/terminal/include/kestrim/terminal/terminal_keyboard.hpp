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
#include "kestrim/terminal/terminal_identity.hpp"

namespace kestrim::platform {

// What hand_back did with the keys still queued when the program stopped.
enum class HandBack : std::uint8_t {
    nothing,     // none were left once the pastes and replies were dropped (a lone Esc counts
                 // as none)
    reinserted,  // put back, in order, for the shell
    dropped,     // they could not be put back (the terminal does not let the program, or they
                 // kept coming), and are gone
};

// The display's hooks that the keyboard calls while it waits for a key (see TerminalKeyboard).
struct DisplayHooks {
    std::function<int()> fd{};  // the descriptor to watch for room; -1 when nothing waits
    std::function<void()> flush{};
    // How long until flush is due though nothing came (a picture that waits for a late
    // answer); negative: not at all.
    std::function<KeyDecoder::Millis()> due{};
    FrameReceipts* receipts = nullptr;     // notes the answers; none: they are dropped
    TerminalIdentity* identity = nullptr;  // takes the terminal's word on who it is
};

// The keyboard of a terminal, or of a pipe or file of scripted keys, read from a file
// descriptor. At a key wait it takes only the bytes of the key being read, one at a time: keys
// typed ahead and never asked for stay in the terminal's queue, for the shell to read after the
// program. No byte is read once a break is requested, so the key typed after a break is the
// shell's.
//
// A wait also watches `wake_fd`, the read end of a pipe that signal handlers write to. When it
// wakes, a set break-request flag ends the wait with a break; otherwise `on_wake` runs (to
// repaint after a resize or a continue) and the wait goes on. The end of the input is the end
// of the keys, at this and every later call (a terminal that has gone reads so). A read that
// fails is no end: it throws InputFailed, and the keys have ended after it.
//
// While output waits for room (a frame the terminal has not taken yet), a wait also wakes when
// `display.fd()` can take bytes and runs `display.flush`, so that the picture goes out while
// the story waits for a key. The terminal's answers to status requests are no keys: each is
// noted in `display.receipts` and runs `display.flush`; a picture that waits for an answer is
// sent once `display.due()` has passed, as one that waits for room. Its answers on who it is
// are no keys either, and go to `display.identity`.
//
// While no key is awaited (a tune), take_arrivals reads what the terminal sends as it comes,
// so that the keyboard knows what came together; the next wait takes those keys first.
//
// With an idle limit, a wait ends with a break once the key wait it belongs to has lasted the
// limit. The clock (milliseconds on a monotonic clock) times the bytes; it is given, so that a
// virtual one can stand in.
//
// A terminal must be in raw mode with VMIN 1 (a read of 0 bytes is taken as the end).
class TerminalKeyboard final : public console::Keyboard {
public:
    using Millis = KeyDecoder::Millis;
    using Clock = std::function<Millis()>;

    TerminalKeyboard(int input_fd, int wake_fd, KeyDecoder decoder,
                     std::function<void()> on_wake = {}, DisplayHooks display = {},
                     IdleLimit* idle = nullptr, Clock now = {});

    [[nodiscard]] console::KeyEvent next_key() override;

    // A key can be had without waiting: decoded already, or its bytes are queued (they are
    // read and decoded here, as the wait that follows would read them).
    [[nodiscard]] bool key_ready() override;

    // Reads what the terminal has sent while no key is awaited, all of it, and notes when it
    // came: `watched`, it arrived while the caller watched the input with nothing queued
    // (its poll woke for it); otherwise it was queued before the caller looked. False when the
    // caller should stop watching: a break was requested, the input ended, or too much came.
    [[nodiscard]] bool take_arrivals(bool watched);

    // At an orderly stop, once only (later calls only run `restore_terminal`). After it the
    // keys have ended. No byte of a paste or a terminal's reply reaches the shell, and the
    // keys typed on their own do, in order. While the terminal is still in raw mode:
    // - the rest of a paste (or of a terminal's string or report) under way is read and
    //   dropped, and its keys not taken are dropped;
    // - what the keyboard holds (a key partly read, keys decoded and not taken, bytes read
    //   ahead) and all that the terminal still queues are read (until the input has been quiet
    //   for drain_quiet) and sorted: the answers to status requests still owed
    //   (display.receipts) are waited for, for as long as the receipts say, and so are those
    //   on who the terminal is (display.identity) unless a break ended the run; bracketed
    //   pastes and the terminal's replies are dropped; so is the rest of a burst of input
    //   (bytes that arrived together, within burst_gap of each other) part of which the story
    //   took, and each burst that holds a line and more: a paste, as a terminal sends one when
    //   it does not mark pastes.
    // Then `restore_terminal` puts the terminal back, and the keys left go back (TIOCSTI)
    // through its line discipline as if typed there, echoed and with the shell's line endings:
    // as many whole keys as its input buffer takes (hand_back_room), the rest dropped, and the
    // keys its modes take as signals or flow control (Ctrl-C, Ctrl-\, Ctrl-Z, Ctrl-S, Ctrl-Q as
    // the modes name them) left out, since they would act on the program itself.
    // Where the terminal does not let a program put input back, the keys are lost with the
    // pastes. Input that never stops coming (more than drain_bytes, or for longer than
    // drain_limit) is dropped whole. A pipe or a file is left as it is. Without
    // `restore_terminal` the keys go back into the terminal in the modes it has.
    [[nodiscard]] HandBack hand_back(const std::function<void()>& restore_terminal = {}) noexcept;

    static constexpr Millis drain_limit{200};
    static constexpr std::size_t drain_bytes = 1 << 20;
    static constexpr Millis drain_quiet{25};
    static constexpr Millis burst_gap{10};
    // What a terminal's input buffer holds (Linux's N_TTY_BUF_SIZE, less the one kept free).
    static constexpr std::size_t hand_back_room = 4095;
    // The most of a paste taken in one read.
    static constexpr std::size_t paste_chunk = 4096;
    // A queue this long is a paste, marked or not: read in bulk.
    static constexpr std::size_t unmarked_paste = 256;

private:
    enum class Wait : std::uint8_t { key, woken, ended };
    using Position = std::uint64_t;  // of a byte in the input: how many came before it

    // Bytes that arrived together, by their positions in the input: [start, end).
    struct Burst {
        Position start = 0;
        Position end = 0;
        Millis seen{0};  // when the keyboard last saw it grow
    };

    [[nodiscard]] Wait wait_for_key();
    bool drain_wake();  // false when it was no wake: the pipe has no writer left
    void read_input();
    void input_failed(int error);
    void note_read(Position from, bool watched);
    void look_at_queue();
    void forget_taken_bursts();
    [[nodiscard]] std::uint8_t take_unfed();
    void feed(std::uint8_t byte);
    std::size_t take_answers();
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> sort_leftovers();
    void drain_swallowed();
    [[nodiscard]] std::vector<std::uint8_t> bytes_held() const;
    [[nodiscard]] bool take_queue(std::vector<std::uint8_t>& bytes);
    [[nodiscard]] std::size_t burst_rest(Position held_from) const;
    [[nodiscard]] std::vector<ByteSpan> bursts_from(Position from, std::size_t size) const;
    [[nodiscard]] HandBack reinsert(std::vector<std::uint8_t> bytes) const;

    int input_fd_;
    int wake_fd_;
    bool is_terminal_;
    KeyDecoder decoder_;
    std::function<void()> on_wake_;
    DisplayHooks display_;
    IdleLimit* idle_;
    Clock now_;
    std::vector<console::KeyEvent> ready_;  // keys decoded and not yet taken, in order
    std::size_t next_ready_ = 0;
    bool ready_from_paste_ = false;
    // The bytes of the keys in ready_, while none of them has been taken.
    std::vector<std::uint8_t> ready_bytes_;
    std::vector<std::uint8_t> key_bytes_;  // the bytes of the key being read: room kept
    // Bytes read and not decoded yet, the next keys': those read while no key was awaited, one
    // read just as a break came, or those behind the end of a paste that was read in one go.
    std::deque<std::uint8_t> unfed_;
    Position read_ = 0;          // bytes read from the input so far
    bool waited_empty_ = false;  // the last wait began with nothing queued
    std::deque<Burst> bursts_;   // the bursts seen arriving, oldest first, since the last key
    bool ended_ = false;
    bool handed_back_ = false;
};

}  // namespace kestrim::platform
