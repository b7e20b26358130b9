#include "kestrim/terminal/plain_keyboard.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

#include "kestrim/console/break_flag.hpp"
#include "kestrim/terminal/input_failed.hpp"
#include "kestrim/terminal/wake_pipe.hpp"

namespace kestrim::platform {
namespace {

using console::KeyEvent;

constexpr KeyEvent enter = KeyEvent::character('\r');  // as the PC and the key decoder give it

bool is_key(KeyEvent key) {
    return key.kind == KeyEvent::Kind::character || key.kind == KeyEvent::Kind::extended;
}

}  // namespace

LineKeyboard::LineKeyboard(int input_fd, int wake_fd, IdleLimit* idle)
    : input_fd_(input_fd),
      wake_fd_(wake_fd),
      idle_(idle),
      // Every byte of a line is there when it is decoded: nothing waits for more.
      decoder_(KeyDecoder::Millis{0}),
      ended_(input_fd < 0) {}

void LineKeyboard::expect(console::KeyWait wait) {
    // Each wait has a line of its own: what a line abandoned early (an Esc in the name) left
    // is no answer to the next.
    wait_ = wait;
    keys_.clear();
    next_ = 0;
}

KeyEvent LineKeyboard::next_key() {
    if (idle_ != nullptr) {
        idle_->wait_begins();
    }
    for (;;) {
        // A break outranks the keys of a line already read and the end of the input.
        if (console::break_requested()) {
            return KeyEvent::interrupt();
        }
        if (next_ < keys_.size()) {
            const KeyEvent key = keys_[next_++];
            if (idle_ != nullptr && is_key(key)) {
                idle_->key_came();
            }
            return key;
        }
        if (ended_) {
            return KeyEvent::end();
        }
        if (read_line() == Read::line) {
            answer();
        }
    }
}

// Reads the input up to the next line feed, or its end, one byte at a time.
LineKeyboard::Read LineKeyboard::read_line() {
    for (;;) {
        const Read waited = wait_for_input();
        if (waited != Read::line) {
            return waited;
        }
        std::uint8_t byte = 0;
        const ssize_t got = ::read(input_fd_, &byte, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got < 0) {
            ended_ = true;
            throw InputFailed{errno};  // no end of the keys: the run reports it
        }
        if (got == 0) {
            ended_ = true;
            // A last line without its line feed is a line still.
            return line_.empty() ? Read::ended : Read::line;
        }
        if (byte == '\n') {
            return Read::line;
        }
        if (line_.size() < line_bytes) {
            line_.push_back(byte);
        }
    }
}

// Waits until the input has a byte, or has ended (line), a break or the idle limit (woken).
LineKeyboard::Read LineKeyboard::wait_for_input() {
    for (;;) {
        if (console::break_requested()) {
            return Read::woken;
        }
        const int timeout_ms =
            idle_ != nullptr && idle_->left().count() >= 0
                ? static_cast<int>(std::min<IdleLimit::Millis::rep>(idle_->left().count(), INT_MAX))
                : -1;
        std::array<pollfd, 2> fds = {{{.fd = input_fd_, .events = POLLIN, .revents = 0},
                                      {.fd = wake_fd_, .events = POLLIN, .revents = 0}}};
        const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
        if (ready < 0 && errno != EINTR && errno != EAGAIN) {
            return Read::line;  // the read that follows finds what is wrong with the input
        }
        if (fds[1].revents != 0 && drain_wake_pipe(wake_fd_) == WakeDrain::closed) {
            wake_fd_ = -1;  // nothing can wake the wait any more; poll skips it
        }
        if (ready == 0 && idle_ != nullptr && idle_->check()) {
            return Read::woken;  // the limit has passed: a break is requested
        }
        if (fds[0].revents != 0) {
            return Read::line;
        }
    }
}

// The line's answer to the wait in progress.
void LineKeyboard::answer() {
    if (!line_.empty() && line_.back() == '\r') {
        line_.pop_back();
    }
    decoded_.clear();
    for (const std::uint8_t byte : line_) {
        decoder_.feed(byte, KeyDecoder::Millis{0}, decoded_);
    }
    decoder_.finish(decoded_);
    line_.clear();
    keys_.clear();
    next_ = 0;
    if (wait_ == console::KeyWait::line) {
        keys_.assign(decoded_.begin(), std::find(decoded_.begin(), decoded_.end(), enter));
        keys_.push_back(enter);
    } else {
        keys_.push_back(decoded_.empty() ? enter : decoded_.front());
    }
}

KeyEvent IdledKeyboard::next_key() {
    if (idle_ != nullptr) {
        idle_->wait_begins();
    }
    const KeyEvent key = keyboard_.next_key();
    if (idle_ != nullptr && is_key(key)) {
        idle_->key_came();
    }
    return key;
}

}  // namespace kestrim::platform
