#include "kestrim/terminal/terminal_keyboard.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "kestrim/console/break_flag.hpp"
#include "kestrim/terminal/monotonic_clock.hpp"
#include "kestrim/terminal/wake_pipe.hpp"

namespace kestrim::platform {
namespace {

using Millis = KeyDecoder::Millis;

constexpr std::uint8_t esc = 0x1B;
constexpr unsigned cap_sys_admin = 21;

int poll_ms(Millis left) {
    return static_cast<int>(std::clamp<Millis::rep>(left.count(), 0, INT_MAX));
}

bool readable(int fd, int wait_ms) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    return ::poll(&p, 1, wait_ms) == 1 && (p.revents & POLLIN) != 0;
}

enum class Input : std::uint8_t { ready, quiet, interrupted };

// Waits up to wait_ms for bytes to read; `quiet` also when the input is gone.
Input wait_for_input(int fd, int wait_ms) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    const int found = ::poll(&p, 1, wait_ms);
    if (found < 0) {
        return errno == EINTR ? Input::interrupted : Input::quiet;
    }
    return found == 1 && (p.revents & POLLIN) != 0 ? Input::ready : Input::quiet;
}

// A poll's timeout: the shorter of the two, where a negative one is none.
int shorter(int timeout_ms, Millis left) {
    if (left < Millis{0}) {
        return timeout_ms;
    }
    return timeout_ms < 0 ? poll_ms(left) : std::min(timeout_ms, poll_ms(left));
}

// The terminal's answers still owed at the stop, found among the bytes as they are read.
class OwedAnswers {
public:
    OwedAnswers(std::size_t owed, Millis until) : owed_(owed), until_(until) {}

    void look_through(std::span<const std::uint8_t> bytes) {
        for (const std::uint8_t b : bytes) {
            finder_.feed(b, Millis{0}, keys_);
            keys_.clear();
            found_ += finder_.take_status_reports();
        }
    }
    [[nodiscard]] bool awaited(Millis now) const { return found_ < owed_ && now < until_; }
    [[nodiscard]] Millis until() const { return until_; }

private:
    KeyDecoder finder_{Millis{0}};  // all the bytes are there: nothing waits
    std::vector<console::KeyEvent> keys_;
    std::size_t owed_;
    std::size_t found_ = 0;
    Millis until_;
};

bool has_cap_sys_admin() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("CapEff:")) {
            const unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
            return ((caps >> cap_sys_admin) & 1U) != 0;
        }
    }
    return false;
}

bool legacy_tiocsti_allowed() {
    std::ifstream setting("/proc/sys/dev/tty/legacy_tiocsti");
    if (!setting.is_open()) {
        return true;  // a kernel without the setting always allows it
    }
    int value = 0;
    return (setting >> value) && value != 0;
}

// TIOCSTI works for the process's own terminal where the kernel still allows it, and for any
// terminal with CAP_SYS_ADMIN. Asked before the queue is taken out, because a failure after
// that would lose it.
bool can_insert_input(int fd) {
    const bool admin = has_cap_sys_admin();
    const bool own_terminal = ::tcgetsid(fd) != -1;
    return (admin || legacy_tiocsti_allowed()) && (admin || own_terminal);
}

// How many bytes the input holds that nobody has read yet.
std::size_t queued(int fd) {
    int count = 0;
    return ::ioctl(fd, FIONREAD, &count) == 0 && count > 0 ? static_cast<std::size_t>(count) : 0;
}

}  // namespace

TerminalKeyboard::TerminalKeyboard(int input_fd, int wake_fd, KeyDecoder decoder,
                                   std::function<void()> on_wake, KeyboardOutput output,
                                   IdleLimit* idle)
    : input_fd_(input_fd),
      wake_fd_(wake_fd),
      is_terminal_(input_fd >= 0 && ::isatty(input_fd) == 1),
      decoder_(decoder),
      on_wake_(std::move(on_wake)),
      output_(std::move(output)),
      idle_(idle),
      ended_(input_fd < 0) {}

console::KeyEvent TerminalKeyboard::next_key() {
    for (;;) {
        // A break outranks keys already decoded and the end of the input.
        if (console::break_requested()) {
            return console::KeyEvent::interrupt();
        }
        if (next_ready_ < ready_.size()) {
            const console::KeyEvent key = ready_[next_ready_++];
            ready_bytes_.clear();  // the keys left can no longer be told apart by their bytes
            if (next_ready_ == ready_.size()) {
                ready_.clear();
                next_ready_ = 0;
            }
            return key;
        }
        if (ended_) {
            return console::KeyEvent::end();
        }
        if (wait_for_key() == Wait::woken && !console::break_requested() && on_wake_) {
            on_wake_();
        }
    }
}

bool TerminalKeyboard::key_ready() {
    // Only the bytes of the next key are read, as the wait that follows would read them; when
    // they give no key yet (a partial sequence, a swallowed report), the wait draws first.
    while (next_ready_ == ready_.size() && !ended_ && !console::break_requested()) {
        if (!unfed_.empty()) {
            feed(take_unfed());
        } else if (readable(input_fd_, 0)) {
            read_input();
        } else {
            break;
        }
    }
    return next_ready_ < ready_.size();
}

TerminalKeyboard::Wait TerminalKeyboard::wait_for_key() {
    if (!unfed_.empty()) {
        feed(take_unfed());
        return Wait::key;
    }
    int timeout_ms = -1;
    if (const auto deadline = decoder_.deadline()) {
        timeout_ms = poll_ms(*deadline - monotonic_now());
    }
    timeout_ms = shorter(timeout_ms, idle_ != nullptr ? idle_->left() : Millis{-1});
    // A picture that waits for a late answer goes once it is due: the descriptor is then
    // watched for room.
    timeout_ms = shorter(timeout_ms, output_.due ? output_.due() : Millis{-1});
    const int output_fd = output_.fd ? output_.fd() : -1;
    const bool was_empty = is_terminal_ && queued(input_fd_) == 0;
    // poll skips the entries of a negative descriptor.
    std::array<pollfd, 3> fds = {{{.fd = input_fd_, .events = POLLIN, .revents = 0},
                                  {.fd = wake_fd_, .events = POLLIN, .revents = 0},
                                  {.fd = output_fd, .events = POLLOUT, .revents = 0}}};
    const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
    // What woke a wait that began with nothing queued arrived together, while it waited.
    waited_empty_ = was_empty && ready > 0 && (fds[0].revents & POLLIN) != 0;
    if (ready < 0) {
        if (errno != EINTR && errno != EAGAIN) {
            decoder_.finish(ready_);
            ended_ = true;
            return Wait::ended;
        }
        return Wait::key;  // a signal: its handler has written to the wake pipe
    }
    if (fds[1].revents != 0 && drain_wake()) {
        return Wait::woken;
    }
    if (fds[2].revents != 0) {
        output_.flush();
    }
    if (ready == 0) {
        decoder_.tick(monotonic_now(), ready_);
        if (idle_ != nullptr) {
            static_cast<void>(idle_->check());  // a break once it has passed
        }
        return Wait::key;
    }
    if ((fds[0].revents & POLLNVAL) != 0) {
        decoder_.finish(ready_);
        ended_ = true;
        return Wait::ended;
    }
    if (fds[0].revents != 0) {
        read_input();
    }
    return ended_ ? Wait::ended : Wait::key;
}

bool TerminalKeyboard::drain_wake() {
    const WakeDrain found = drain_wake_pipe(wake_fd_);
    if (found == WakeDrain::closed) {
        wake_fd_ = -1;  // poll skips a negative descriptor
    }
    return found == WakeDrain::woken;
}

void TerminalKeyboard::read_input() {
    // One byte at a time, so that nothing past the key being read leaves the queue; and none
    // once a break is asked for, looked at on both sides of the read: the signal may come
    // while it waits. Inside a paste what is queued is taken in one read, as it is the paste's
    // (a 1 MB paste would otherwise cost two system calls a byte); bytes behind its end wait
    // in unfed_ as the next keys'.
    if (console::break_requested()) {
        return;
    }
    std::array<std::uint8_t, paste_chunk> bytes{};
    const std::size_t want =
        decoder_.in_paste() ? std::clamp<std::size_t>(queued(input_fd_), 1, bytes.size()) : 1;
    const ssize_t got = ::read(input_fd_, bytes.data(), want);
    if (got <= 0) {
        if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            decoder_.finish(ready_);
            ended_ = true;
        }
        return;
    }
    const auto count = static_cast<std::size_t>(got);
    note_read(count);
    std::size_t fed = 0;
    if (!console::break_requested()) {
        feed(bytes[fed++]);
        while (fed < count && decoder_.in_paste()) {
            feed(bytes[fed++]);
        }
    }
    const std::span<const std::uint8_t> rest{bytes.data() + fed, count - fed};
    unfed_.insert(unfed_.end(), rest.begin(), rest.end());
}

// Follows the bursts: bytes found by a wait that began with nothing queued start one, with all
// that was queued behind them; bytes that keep coming within burst_gap of it make it longer
// (a paste bigger than the terminal's buffer comes as the program reads it).
void TerminalKeyboard::note_read(std::size_t count) {
    const Position before = read_;
    read_ += count;
    if (!is_terminal_) {
        return;
    }
    const Millis now = monotonic_now();
    const Position end = read_ + queued(input_fd_);
    if (std::exchange(waited_empty_, false)) {
        burst_ = {.start = before, .end = end, .seen = now};
    } else if (end > burst_.end && burst_.end >= before && now - burst_.seen <= burst_gap) {
        burst_.end = end;
        burst_.seen = now;
    }
}

std::uint8_t TerminalKeyboard::take_unfed() {
    const std::uint8_t byte = unfed_.front();
    unfed_.pop_front();
    return byte;
}

void TerminalKeyboard::feed(std::uint8_t byte) {
    const bool in_paste = decoder_.in_paste();
    const std::size_t before = ready_.size();
    // A paste's keys are never handed back, so its bytes (all of a long paste goes through
    // here) are not kept.
    std::vector<std::uint8_t> bytes;
    if (!in_paste) {
        bytes = decoder_.held();
        bytes.push_back(byte);
    }
    decoder_.feed(byte, monotonic_now(), ready_);
    const bool answered = take_answers() > 0;
    if (answered && output_.flush) {
        output_.flush();  // the picture that waited for the answer
    }
    if (ready_.size() == before) {
        return;
    }
    ready_from_paste_ = in_paste;
    if (answered) {
        bytes.clear();  // an Esc typed just before the answer: a lone Esc, never handed back
    }
    // What the decoder still holds is the start of the next key; the rest gave these keys.
    bytes.resize(bytes.size() - std::min(decoder_.held().size(), bytes.size()));
    ready_bytes_ = before != 0 ? std::vector<std::uint8_t>{} : std::move(bytes);
}

// Notes the terminal's answers that the decoder found; gives how many.
std::size_t TerminalKeyboard::take_answers() {
    const std::size_t answers = decoder_.take_status_reports();
    for (std::size_t i = 0; i < answers && output_.receipts != nullptr; ++i) {
        output_.receipts->answered();
    }
    return answers;
}

HandBack TerminalKeyboard::hand_back() noexcept {
    if (handed_back_) {
        return HandBack::nothing;
    }
    handed_back_ = true;
    HandBack result = HandBack::nothing;
    try {
        if (is_terminal_ && !ended_) {
            result = sort_and_hand_back();
        }
    } catch (...) {
        result = HandBack::dropped;  // out of memory: nothing more can be done
    }
    decoder_.clear();
    ready_.clear();
    next_ready_ = 0;
    ready_bytes_.clear();
    unfed_.clear();
    ended_ = true;
    return result;
}

HandBack TerminalKeyboard::sort_and_hand_back() {
    if (ready_from_paste_) {
        ready_.clear();  // a paste's keys, never the shell's
        next_ready_ = 0;
        ready_bytes_.clear();
    }
    drain_swallowed();
    std::vector<std::uint8_t> bytes;
    if (!decoder_.swallowing()) {
        bytes = bytes_held();
    }
    const Position held_from = read_ - bytes.size() - unfed_.size();
    bytes.insert(bytes.end(), unfed_.begin(), unfed_.end());
    unfed_.clear();
    const Position queue_end = read_ + queued(input_fd_);
    const std::size_t held = bytes.size();
    const std::optional<std::size_t> without_pause = take_queue(bytes);
    if (!without_pause) {
        return HandBack::dropped;  // input that kept coming: all of it goes
    }
    if (decoder_.swallowing()) {
        return HandBack::nothing;  // a paste or a report that never ended: all of it was its
    }
    std::size_t rest = burst_rest(held_from, queue_end);
    if (rest == SIZE_MAX) {
        rest = held + *without_pause;
    }
    bytes.erase(bytes.begin(),
                bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), rest)));
    return reinsert(keys_to_hand_back(bytes, hand_back_room));
}

// Reads the rest of a paste, a string or a report under way, for a bounded time, and drops it.
void TerminalKeyboard::drain_swallowed() {
    const Millis until = monotonic_now() + drain_limit;
    std::vector<console::KeyEvent> dropped;
    for (std::size_t taken = 0; decoder_.swallowing() && taken < drain_bytes; ++taken) {
        if (!unfed_.empty()) {
            decoder_.feed(take_unfed(), monotonic_now(), dropped);
            static_cast<void>(take_answers());
            continue;
        }
        // A string or report ends at its deadline: a byte after it is a key, and stays.
        const auto deadline = decoder_.deadline();
        const Millis limit = deadline ? std::min(until, *deadline) : until;
        if (!readable(input_fd_, poll_ms(limit - monotonic_now())) || monotonic_now() > limit) {
            break;
        }
        std::uint8_t byte = 0;
        if (::read(input_fd_, &byte, 1) != 1) {
            break;
        }
        ++read_;
        decoder_.feed(byte, monotonic_now(), dropped);
        static_cast<void>(take_answers());
        dropped.clear();
    }
}

// The bytes of the keys the keyboard holds (a key partly read, keys decoded and not taken),
// as they came, without those read ahead and not fed yet.
std::vector<std::uint8_t> TerminalKeyboard::bytes_held() const {
    std::vector<std::uint8_t> bytes;
    if (!ready_from_paste_ && next_ready_ == 0) {
        bytes = ready_bytes_;
    }
    const std::vector<std::uint8_t> held = decoder_.held();
    bytes.insert(bytes.end(), held.begin(), held.end());
    // A lone Esc is dropped: in front of the next key it would make that an Alt key.
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == esc; })) {
        bytes.clear();
    }
    return bytes;
}

// Appends what the terminal queues, read until the input has been quiet for drain_quiet (a
// writer held up by the full buffer goes on as it empties), and until the answers owed have
// come. Gives how many bytes came before the first pause of burst_gap; nothing when the input
// does not stop.
std::optional<std::size_t> TerminalKeyboard::take_queue(std::vector<std::uint8_t>& bytes) {
    const std::size_t first = bytes.size();
    const FrameReceipts* receipts = output_.receipts;
    OwedAnswers answers{receipts != nullptr ? receipts->owed() : 0,
                        monotonic_now() + (receipts != nullptr ? receipts->end_wait() : Millis{0})};
    answers.look_through(bytes);
    if (queued(input_fd_) == 0 && !answers.awaited(monotonic_now())) {
        return 0;  // nothing came since the last key: nothing is on its way either
    }
    Millis until = monotonic_now() + drain_limit;
    std::optional<std::size_t> before_pause;
    Millis last = monotonic_now();
    std::array<std::uint8_t, paste_chunk> buffer{};
    for (;;) {
        const Millis start = monotonic_now();
        const bool awaited = answers.awaited(start);
        const Input input =
            wait_for_input(input_fd_, poll_ms(awaited ? answers.until() - start : drain_quiet));
        if (input == Input::interrupted && awaited) {
            continue;  // a signal: the answers' wait goes on to its end
        }
        if (input != Input::ready) {
            break;
        }
        const Millis now = monotonic_now();
        if (!before_pause && now - last > burst_gap) {
            before_pause = bytes.size() - first;
        }
        last = now;
        const ssize_t got = ::read(input_fd_, buffer.data(), buffer.size());
        if (got <= 0) {
            break;
        }
        read_ += static_cast<Position>(got);
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
        answers.look_through({buffer.data(), static_cast<std::size_t>(got)});
        until = awaited ? now + drain_limit : until;  // input that never stops: since the answers
        if (bytes.size() - first > drain_bytes || now > until) {
            bytes.clear();
            while (readable(input_fd_, 0) && ::read(input_fd_, buffer.data(), buffer.size()) > 0) {
            }
            return std::nullopt;
        }
    }
    return before_pause.value_or(bytes.size() - first);
}

// How many of the bytes from `held_from` on are the rest of a burst the story took part of.
// SIZE_MAX: the burst went on to the end of what was queued (`queue_end`) and may have been
// arriving still, so all that comes without a pause after it is its rest too.
std::size_t TerminalKeyboard::burst_rest(Position held_from, Position queue_end) const {
    if (held_from <= burst_.start || burst_.end <= held_from) {
        return 0;
    }
    if (burst_.end >= queue_end) {
        return SIZE_MAX;
    }
    return static_cast<std::size_t>(burst_.end - held_from);
}

HandBack TerminalKeyboard::reinsert(const std::vector<std::uint8_t>& bytes) const {
    if (bytes.empty()) {
        return HandBack::nothing;
    }
    if (!can_insert_input(input_fd_)) {
        return HandBack::dropped;
    }
    for (const std::uint8_t b : bytes) {
        char c = static_cast<char>(b);
        if (::ioctl(input_fd_, TIOCSTI, &c) != 0) {
            return HandBack::dropped;
        }
    }
    return HandBack::reinserted;
}

}  // namespace kestrim::platform
