#include "kestrim/platform/terminal_keyboard.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <utility>

#include "kestrim/console/break_flag.hpp"

namespace kestrim::platform {
namespace {

KeyDecoder::Millis monotonic_now() {
    return std::chrono::duration_cast<KeyDecoder::Millis>(
        std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

TerminalKeyboard::TerminalKeyboard(int input_fd, int wake_fd, KeyDecoder decoder,
                                   std::function<void()> on_wake, PendingOutput output)
    : input_fd_(input_fd),
      wake_fd_(wake_fd),
      decoder_(decoder),
      on_wake_(std::move(on_wake)),
      output_(std::move(output)),
      ended_(input_fd < 0) {}

console::KeyEvent TerminalKeyboard::next_key() {
    for (;;) {
        // A break outranks keys already decoded and the end of the input.
        if (console::break_requested()) {
            return console::KeyEvent::interrupt();
        }
        if (next_ready_ < ready_.size()) {
            const console::KeyEvent key = ready_[next_ready_++];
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

TerminalKeyboard::Wait TerminalKeyboard::wait_for_key() {
    int timeout_ms = -1;
    if (const auto deadline = decoder_.deadline()) {
        const auto left = (*deadline - monotonic_now()).count();
        timeout_ms = static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
    }
    const int output_fd = output_.fd ? output_.fd() : -1;
    // poll skips the entries of a negative descriptor.
    std::array<pollfd, 3> fds = {{{.fd = input_fd_, .events = POLLIN, .revents = 0},
                                  {.fd = wake_fd_, .events = POLLIN, .revents = 0},
                                  {.fd = output_fd, .events = POLLOUT, .revents = 0}}};
    const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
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
        return Wait::key;
    }
    if ((fds[0].revents & POLLNVAL) != 0) {
        decoder_.finish(ready_);
        ended_ = true;
        return Wait::ended;
    }
    if (fds[0].revents != 0) {
        read_one_byte();
    }
    return ended_ ? Wait::ended : Wait::key;
}

bool TerminalKeyboard::drain_wake() {
    // One read never blocks after poll reported the pipe readable; anything left wakes the
    // next poll at once.
    std::array<std::uint8_t, 64> bytes{};
    const ssize_t got = ::read(wake_fd_, bytes.data(), bytes.size());
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
        wake_fd_ = -1;  // every writer is gone: nothing can wake the wait any more
    }
    return got > 0;
}

void TerminalKeyboard::read_one_byte() {
    // One byte at a time, so that nothing past the key being read leaves the queue.
    std::uint8_t byte = 0;
    const ssize_t got = ::read(input_fd_, &byte, 1);
    if (got == 1) {
        decoder_.feed(byte, monotonic_now(), ready_);
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        decoder_.finish(ready_);
        ended_ = true;
    }
}

}  // namespace kestrim::platform
