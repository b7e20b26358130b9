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
#include "kestrim/terminal/input_failed.hpp"
#include "kestrim/terminal/monotonic_clock.hpp"
#include "kestrim/terminal/wake_pipe.hpp"

namespace kestrim::platform {
namespace {

using Millis = KeyDecoder::Millis;

constexpr std::uint8_t esc = 0x1B;
constexpr unsigned cap_sys_admin = 21;
// The most bursts kept track of at once: far more than a tune's worth of keys typed one by one.
constexpr std::size_t max_bursts = 1024;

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

// The terminal's answers still owed at the stop, found among the bytes as they are read: the
// status reports for the frames in flight, and the device attributes that end the identity's.
class OwedAnswers {
public:
    struct Owed {
        std::size_t count = 0;
        Millis until{0};
    };
    OwedAnswers(Owed reports, Owed attributes) : reports_(reports), attributes_(attributes) {}

    void look_through(std::span<const std::uint8_t> bytes) {
        for (const std::uint8_t b : bytes) {
            finder_.feed(b, Millis{0}, keys_);
            keys_.clear();
            reports_found_ += finder_.take_status_reports();
            attributes_found_ += finder_.take_device_attributes();
        }
    }
    [[nodiscard]] bool awaited(Millis now) const { return until(now) > now; }
    // When the wait for those still awaited ends; `now` when none is.
    [[nodiscard]] Millis until(Millis now) const {
        Millis end = now;
        if (reports_found_ < reports_.count) {
            end = std::max(end, reports_.until);
        }
        if (attributes_found_ < attributes_.count) {
            end = std::max(end, attributes_.until);
        }
        return end;
    }

private:
    KeyDecoder finder_{Millis{0}};  // all the bytes are there: nothing waits
    std::vector<console::KeyEvent> keys_;
    Owed reports_;
    Owed attributes_;
    std::size_t reports_found_ = 0;
    std::size_t attributes_found_ = 0;
};

// The answers the end waits for: the receipts' for the frames in flight, and the identity's
// unless a break ended the run, which is to end at once.
OwedAnswers owed_answers(const DisplayHooks& display, Millis now) {
    const FrameReceipts* receipts = display.receipts;
    const Millis identity_wait = display.identity != nullptr && !console::break_requested()
                                     ? display.identity->end_wait()
                                     : Millis{0};
    return {{.count = receipts != nullptr ? receipts->owed() : 0,
             .until = now + (receipts != nullptr ? receipts->end_wait() : Millis{0})},
            {.count = identity_wait > Millis{0} ? 1U : 0U, .until = now + identity_wait}};
}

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

// The keys that the terminal's modes act on rather than pass on: typed there, they would raise a
// signal (for the program, still the terminal's foreground job) or stop its output.
std::vector<std::uint8_t> acting_keys(int fd) {
    termios modes{};
    std::vector<std::uint8_t> keys;
    if (::tcgetattr(fd, &modes) != 0) {
        return keys;
    }
    const auto add = [&](cc_t key) {
        if (key != _POSIX_VDISABLE) {
            keys.push_back(key);
        }
    };
    if ((modes.c_lflag & ISIG) != 0) {
        add(modes.c_cc[VINTR]);
        add(modes.c_cc[VQUIT]);
        add(modes.c_cc[VSUSP]);
    }
    if ((modes.c_iflag & IXON) != 0) {
        add(modes.c_cc[VSTOP]);
        add(modes.c_cc[VSTART]);
    }
    return keys;
}

}  // namespace

TerminalKeyboard::TerminalKeyboard(int input_fd, int wake_fd, KeyDecoder decoder,
                                   std::function<void()> on_wake, DisplayHooks display,
                                   IdleLimit* idle, Clock now)
    : input_fd_(input_fd),
      wake_fd_(wake_fd),
      is_terminal_(input_fd >= 0 && ::isatty(input_fd) == 1),
      decoder_(std::move(decoder)),
      on_wake_(std::move(on_wake)),
      display_(std::move(display)),
      idle_(idle),
      now_(now ? std::move(now) : Clock{monotonic_now}),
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
                forget_taken_bursts();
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
        timeout_ms = poll_ms(*deadline - now_());
    }
    timeout_ms = shorter(timeout_ms, idle_ != nullptr ? idle_->left() : Millis{-1});
    // A picture that waits for a late answer goes once it is due: the descriptor is then
    // watched for room.
    timeout_ms = shorter(timeout_ms, display_.due ? display_.due() : Millis{-1});
    const int output_fd = display_.fd ? display_.fd() : -1;
    const bool was_empty = is_terminal_ && queued(input_fd_) == 0;
    if (is_terminal_ && !was_empty) {
        look_at_queue();
    }
    // poll skips the entries of a negative descriptor.
    std::array<pollfd, 3> fds = {{{.fd = input_fd_, .events = POLLIN, .revents = 0},
                                  {.fd = wake_fd_, .events = POLLIN, .revents = 0},
                                  {.fd = output_fd, .events = POLLOUT, .revents = 0}}};
    const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
    // What woke a wait that began with nothing queued arrived together, while it waited.
    waited_empty_ = was_empty && ready > 0 && (fds[0].revents & POLLIN) != 0;
    if (ready < 0) {
        if (errno != EINTR && errno != EAGAIN) {
            input_failed(errno);
        }
        return ended_ ? Wait::ended : Wait::key;  // a signal: its handler wrote to the wake pipe
    }
    if (fds[1].revents != 0 && drain_wake()) {
        return Wait::woken;
    }
    if (fds[2].revents != 0) {
        display_.flush();
    }
    if (ready == 0) {
        decoder_.tick(now_(), ready_);
        if (idle_ != nullptr) {
            static_cast<void>(idle_->check());  // a break once it has passed
        }
        return Wait::key;
    }
    if ((fds[0].revents & POLLNVAL) != 0) {
        input_failed(EBADF);
    } else if (fds[0].revents != 0) {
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
    // (a 1 MB paste would otherwise cost two system calls a byte); so is a queue longer than
    // anyone types ahead, a paste that the terminal did not mark, which the stop sorts as it
    // would have sorted it in the queue. Bytes behind the key wait in unfed_ as the next keys'.
    if (console::break_requested()) {
        return;
    }
    std::array<std::uint8_t, paste_chunk> bytes{};
    const std::size_t waiting = queued(input_fd_);
    const std::size_t want = decoder_.in_paste() || waiting >= unmarked_paste
                                 ? std::clamp<std::size_t>(waiting, 1, bytes.size())
                                 : 1;
    const ssize_t got = ::read(input_fd_, bytes.data(), want);
    if (got == 0) {
        decoder_.finish(ready_);
        ended_ = true;
        return;
    }
    if (got < 0) {
        if (errno != EINTR && errno != EAGAIN) {
            input_failed(errno);
        }
        return;
    }
    const auto count = static_cast<std::size_t>(got);
    const Position from = read_;
    read_ += count;
    note_read(from, std::exchange(waited_empty_, false));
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

// The keys end with the error, which the run reports. (A terminal that has gone reads as the
// end of its input.)
void TerminalKeyboard::input_failed(int error) {
    ended_ = true;
    throw InputFailed{error};
}

bool TerminalKeyboard::take_arrivals(bool watched) {
    if (!is_terminal_ || ended_ || handed_back_) {
        return false;
    }
    if (!watched) {
        look_at_queue();
    }
    std::array<std::uint8_t, paste_chunk> bytes{};
    // No byte once a break is asked for: the keys typed after it are the shell's.
    while (!console::break_requested() && unfed_.size() < drain_bytes) {
        const std::size_t want = std::min(queued(input_fd_), bytes.size());
        if (want == 0) {
            return true;
        }
        // A failure is left for the next key wait to find: a tune goes on.
        const ssize_t got = ::read(input_fd_, bytes.data(), want);
        if (got <= 0) {
            return false;
        }
        const Position from = read_;
        read_ += static_cast<Position>(got);
        note_read(from, watched);
        unfed_.insert(unfed_.end(), bytes.begin(), bytes.begin() + got);
    }
    return false;
}

// Follows the bursts. The bytes just read (from `from` on), with all that is queued behind them,
// join the last burst when they follow it within burst_gap of its last sighting (a paste bigger
// than the terminal's buffer comes as the program reads it); otherwise they start one when they
// came while the reader watched the input with nothing queued (`watched`: a wait that began
// empty), and when they did not, nobody knows when they came: they are typed keys.
void TerminalKeyboard::note_read(Position from, bool watched) {
    if (!is_terminal_) {
        return;
    }
    const Millis now = now_();
    const Position end = read_ + queued(input_fd_);
    if (!bursts_.empty()) {
        Burst& last = bursts_.back();
        if (last.end >= from && end > last.end && now - last.seen <= burst_gap) {
            last.end = end;
            last.seen = now;
            return;
        }
    }
    if (watched && end > from) {
        if (bursts_.size() == max_bursts) {
            bursts_.pop_front();
        }
        bursts_.push_back({.start = from, .end = end, .seen = now});
    }
}

// A look at the queue that finds in it exactly the unread rest of the last burst: whoever sent
// it may be held up by the full buffer, and goes on as the program reads, so the burst counts as
// seen now, and what comes right behind it joins it.
void TerminalKeyboard::look_at_queue() {
    if (bursts_.empty()) {
        return;
    }
    Burst& last = bursts_.back();
    if (last.end > read_ && last.end == read_ + queued(input_fd_)) {
        last.seen = now_();
    }
}

// The bursts wholly taken by the story no longer matter: what is left of one the story took
// part of starts after the bytes still held.
void TerminalKeyboard::forget_taken_bursts() {
    const Position still_held = unfed_.size() + (decoder_.pending() ? decoder_.held().size() : 0);
    const Position taken = read_ > still_held ? read_ - still_held : 0;
    while (!bursts_.empty() && bursts_.front().end <= taken) {
        bursts_.pop_front();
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
    // here) are not kept. The room for them is kept from key to key.
    std::vector<std::uint8_t>& bytes = key_bytes_;
    bytes.clear();
    if (!in_paste) {
        if (decoder_.pending()) {
            const std::vector<std::uint8_t> held = decoder_.held();
            bytes.assign(held.begin(), held.end());
        }
        bytes.push_back(byte);
    }
    decoder_.feed(byte, now_(), ready_);
    const bool answered = take_answers() > 0;
    if (answered && display_.flush) {
        display_.flush();  // the picture that waited for the answer
    }
    if (ready_.size() == before) {
        return;
    }
    ready_from_paste_ = in_paste;
    if (answered) {
        bytes.clear();  // an Esc typed just before the answer: a lone Esc, never handed back
    }
    // What the decoder still holds is the start of the next key; the rest gave these keys.
    if (decoder_.pending()) {
        bytes.resize(bytes.size() - std::min(decoder_.held().size(), bytes.size()));
    }
    if (before != 0) {
        bytes.clear();
    }
    std::swap(ready_bytes_, bytes);
}

// Notes the terminal's answers that the decoder found; gives how many.
std::size_t TerminalKeyboard::take_answers() {
    const std::size_t reports = decoder_.take_status_reports();
    for (std::size_t i = 0; i < reports && display_.receipts != nullptr; ++i) {
        display_.receipts->answered();
    }
    const std::optional<std::string> name = decoder_.take_terminal_name();
    const std::size_t attributes = decoder_.take_device_attributes();
    if (display_.identity != nullptr) {
        if (name) {
            display_.identity->named(*name);
        }
        if (attributes > 0) {
            display_.identity->answered();
        }
    }
    return reports + attributes + (name ? 1 : 0);
}

HandBack TerminalKeyboard::hand_back(const std::function<void()>& restore_terminal) noexcept {
    const auto restore = [&restore_terminal] {
        if (restore_terminal) {
            restore_terminal();
        }
    };
    if (handed_back_) {
        restore();
        return HandBack::nothing;
    }
    handed_back_ = true;
    std::optional<std::vector<std::uint8_t>> keys{std::in_place};
    try {
        if (is_terminal_ && !ended_) {
            keys = sort_leftovers();
        }
    } catch (...) {
        keys.reset();  // out of memory: nothing more can be done
    }
    decoder_.clear();
    ready_.clear();
    next_ready_ = 0;
    ready_bytes_.clear();
    unfed_.clear();
    bursts_.clear();
    ended_ = true;
    restore();
    if (!keys) {
        return HandBack::dropped;
    }
    try {
        return reinsert(std::move(*keys));
    } catch (...) {
        return HandBack::dropped;
    }
}

// What of the input still to come goes back to the shell; nothing when the input kept coming.
std::optional<std::vector<std::uint8_t>> TerminalKeyboard::sort_leftovers() {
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
    // A key partly read when the stop came ends there, unless bytes read with it follow.
    std::size_t cut = unfed_.empty() ? bytes.size() : 0;
    bytes.insert(bytes.end(), unfed_.begin(), unfed_.end());
    unfed_.clear();
    if (!take_queue(bytes)) {
        return std::nullopt;  // input that kept coming: all of it goes
    }
    if (decoder_.swallowing()) {
        return std::vector<std::uint8_t>{};  // a paste or a report that never ended: all was its
    }
    const std::size_t rest = std::min(burst_rest(held_from), bytes.size());
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(rest));
    cut = cut > rest ? cut - rest : 0;
    return keys_to_hand_back(bytes, bursts_from(held_from + rest, bytes.size()), hand_back_room,
                             cut);
}

// Reads the rest of a paste, a string or a report under way, for a bounded time, and drops it.
void TerminalKeyboard::drain_swallowed() {
    const Millis until = now_() + drain_limit;
    std::vector<console::KeyEvent> dropped;
    for (std::size_t taken = 0; decoder_.swallowing() && taken < drain_bytes; ++taken) {
        if (!unfed_.empty()) {
            decoder_.feed(take_unfed(), now_(), dropped);
            static_cast<void>(take_answers());
            continue;
        }
        // A string or report ends at its deadline: a byte after it is a key, and stays.
        const auto deadline = decoder_.deadline();
        const Millis limit = deadline ? std::min(until, *deadline) : until;
        if (!readable(input_fd_, poll_ms(limit - now_())) || now_() > limit) {
            break;
        }
        std::uint8_t byte = 0;
        if (::read(input_fd_, &byte, 1) != 1) {
            break;
        }
        ++read_;
        decoder_.feed(byte, now_(), dropped);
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
// come, noting the bursts as a wait does. False when the input does not stop.
bool TerminalKeyboard::take_queue(std::vector<std::uint8_t>& bytes) {
    const std::size_t first = bytes.size();
    OwedAnswers answers = owed_answers(display_, now_());
    answers.look_through(bytes);
    if (queued(input_fd_) == 0 && !answers.awaited(now_())) {
        return true;  // nothing came since the last key: nothing is on its way either
    }
    look_at_queue();
    Millis until = now_() + drain_limit;
    std::array<std::uint8_t, paste_chunk> buffer{};
    for (;;) {
        const Millis start = now_();
        const bool awaited = answers.awaited(start);
        const bool watched = queued(input_fd_) == 0;
        const Input input = wait_for_input(
            input_fd_, poll_ms(awaited ? answers.until(start) - start : drain_quiet));
        if (input == Input::interrupted && awaited) {
            continue;  // a signal: the answers' wait goes on to its end
        }
        const ssize_t got =
            input == Input::ready ? ::read(input_fd_, buffer.data(), buffer.size()) : 0;
        if (got <= 0) {
            break;
        }
        const Millis now = now_();
        const Position from = read_;
        read_ += static_cast<Position>(got);
        note_read(from, watched);
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
        answers.look_through({buffer.data(), static_cast<std::size_t>(got)});
        until = awaited ? now + drain_limit : until;  // input that never stops: since the answers
        if (bytes.size() - first > drain_bytes || now > until) {
            bytes.clear();
            while (readable(input_fd_, 0) && ::read(input_fd_, buffer.data(), buffer.size()) > 0) {
            }
            return false;
        }
    }
    return true;
}

// How many of the bytes from `held_from` on are the rest of a burst the story took part of.
std::size_t TerminalKeyboard::burst_rest(Position held_from) const {
    for (const Burst& burst : bursts_) {
        if (burst.start < held_from && held_from < burst.end) {
            return static_cast<std::size_t>(burst.end - held_from);
        }
    }
    return 0;
}

// The bursts among the `size` bytes from `from` on, by their offsets there.
std::vector<ByteSpan> TerminalKeyboard::bursts_from(Position from, std::size_t size) const {
    std::vector<ByteSpan> spans;
    for (const Burst& burst : bursts_) {
        const Position start = std::max(burst.start, from);
        const Position end = std::min<Position>(burst.end, from + size);
        if (start < end) {
            spans.push_back({.start = static_cast<std::size_t>(start - from),
                             .end = static_cast<std::size_t>(end - from)});
        }
    }
    return spans;
}

HandBack TerminalKeyboard::reinsert(std::vector<std::uint8_t> bytes) const {
    const std::vector<std::uint8_t> acting = acting_keys(input_fd_);
    std::erase_if(bytes, [&acting](std::uint8_t b) {
        return std::find(acting.begin(), acting.end(), b) != acting.end();
    });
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
