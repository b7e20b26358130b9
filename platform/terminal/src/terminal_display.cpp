#include "kestrim/terminal/terminal_display.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "kestrim/console/break_flag.hpp"
#include "kestrim/terminal/output_failed.hpp"
#include "kestrim/terminal/terminal_session.hpp"
#include "kestrim/terminal/wake_pipe.hpp"

namespace kestrim::platform {
namespace {

// A terminal reports room for more only once its output queue is below this many bytes (the
// kernel's wake-up mark), so a frame must never wait for a queue shorter than that: nothing
// would wake the wait.
constexpr int queue_wake_mark = 256;

[[nodiscard]] bool room_now(int fd) {
    pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
    return ::poll(&p, 1, 0) > 0;
}

// What a terminal's output queue holds, as the terminal tells (a serial line does; a
// pseudo-terminal always says 0); nothing for a file or a pipe.
TerminalDisplay::QueuedBytes terminal_queue(int fd, bool is_terminal) {
    if (!is_terminal) {
        return [] { return std::optional<std::size_t>{}; };
    }
    return [fd] {
        int queued = 0;
        return ::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued >= 0
                   ? std::optional<std::size_t>{static_cast<std::size_t>(queued)}
                   : std::nullopt;
    };
}

}  // namespace

TerminalDisplay::TerminalDisplay(int fd, Renderer renderer, int wake_fd, FrameReceipts* receipts,
                                 TerminalIdentity* identity, QueuedBytes queued)
    : fd_(fd),
      wake_fd_(wake_fd),
      is_terminal_(::isatty(fd) == 1),
      queued_(queued ? std::move(queued) : terminal_queue(fd, is_terminal_)),
      renderer_(std::move(renderer)),
      receipts_(receipts),
      identity_(identity) {}

void TerminalDisplay::present(const console::Screen& screen, console::CursorState cursor) {
    if (dirty_) {
        ++stats_.held;
    }
    screen_ = screen;
    cursor_ = cursor;
    have_frame_ = true;
    dirty_ = true;
    flush_some();
}

int TerminalDisplay::pending_fd() const {
    const bool waits_for_room = sent_ < out_.size() || (dirty_ && !holds_for_answer());
    return waits_for_room ? fd_ : -1;
}

TerminalDisplay::Millis TerminalDisplay::answer_wait() const {
    return dirty_ && sent_ == out_.size() && receipts_ != nullptr ? receipts_->overdue_in()
                                                                  : Millis{-1};
}

void TerminalDisplay::flush_some() {
    static_cast<void>(send_now(true));
}

void TerminalDisplay::finish() {
    bool watch_wake = wake_fd_ >= 0;
    while (send_now(false) == Wait::full) {
        if (console::break_requested()) {
            // The run is ending: what the terminal shows of the picture is unknown now.
            drop_unsent();
            return;
        }
        wait_for_room(fd_, wake_fd_, watch_wake);
    }
}

void TerminalDisplay::write_over(std::string_view bytes) {
    drop_unsent();
    if (std::exchange(cut_, false)) {
        out_.assign(1, cancel_sequence);
        out_.append(renderer_.line_drawing_off());
    }
    out_.append(bytes);
    finish();
}

void TerminalDisplay::invalidate() {
    drop_unsent();
}

void TerminalDisplay::repaint() {
    drop_unsent();
    dirty_ = have_frame_;
    flush_some();
}

RestoreBytes TerminalDisplay::restore_bytes() const {
    return renderer_.restore_bytes(cursor_);
}

bool TerminalDisplay::holds_for_answer() const {
    return receipts_ != nullptr && !receipts_->may_send();
}

// Sends the rest of the frame under way, then the newest picture, for as long as the
// descriptor takes them; `paced`, also only while the terminal's answers allow.
TerminalDisplay::Wait TerminalDisplay::send_now(bool paced) {
    for (;;) {
        if (sent_ == out_.size()) {
            out_.clear();
            sent_ = 0;
            if (!dirty_) {
                return Wait::done;
            }
            if (!ready_for_frame(paced)) {
                return Wait::full;
            }
            render();
            if (out_.empty()) {
                continue;  // the terminal shows it already
            }
        }
        if (write_once() == Wait::full) {
            return Wait::full;
        }
    }
}

// The terminal has taken the last frame. A diff is only made when it can go out at once: one
// made now and sent later would hold newer pictures back behind it.
bool TerminalDisplay::ready_for_frame(bool paced) const {
    if ((paced && holds_for_answer()) || !room_now(fd_)) {
        return false;
    }
    const std::optional<std::size_t> queued = queued_();
    if (!queued) {
        return true;
    }
    // Half the last frame still to go when this one is made: on a slow line the picture is
    // never more than a frame and a half behind the newest.
    const auto much = std::max<std::size_t>(queue_wake_mark, last_frame_size_ / 2);
    return *queued <= much;
}

void TerminalDisplay::render() {
    dirty_ = false;
    if (identity_ != nullptr) {
        renderer_.allow_repeat(identity_->repeats());
    }
    out_ = renderer_.frame(screen_, cursor_);
    if (out_.empty()) {
        return;
    }
    ++stats_.frames;
    last_frame_size_ = out_.size();
    add_requests();
    if (std::exchange(cut_, false)) {
        out_.insert(out_.begin(), cancel_sequence);
        for (std::size_t* end : {&identity_request_end_, &leading_request_end_}) {
            *end += *end > 0 ? 1 : 0;
        }
    }
}

// The request that asks the terminal to answer once it has drawn the frame, and before the
// first frame one that finds out quickly whether it answers at all; in front of all, the
// identity's.
void TerminalDisplay::add_requests() {
    if (receipts_ != nullptr && receipts_->asking()) {
        if (receipts_->first_due()) {
            out_.insert(0, FrameReceipts::request);
            leading_request_end_ = FrameReceipts::request.size();
        }
        out_.append(FrameReceipts::request);
        trailing_request_ = true;
    }
    if (identity_ != nullptr && identity_->due()) {
        out_.insert(0, TerminalIdentity::request);
        identity_request_end_ = TerminalIdentity::request.size();
        leading_request_end_ += leading_request_end_ > 0 ? identity_request_end_ : 0;
    }
}

// Tells the receipts and the identity of the requests that have gone out whole.
void TerminalDisplay::note_requests_sent() {
    if (identity_request_end_ > 0 && sent_ >= identity_request_end_) {
        identity_->asked();
        identity_request_end_ = 0;
    }
    if (leading_request_end_ > 0 && sent_ >= leading_request_end_) {
        receipts_->sent();
        leading_request_end_ = 0;
    }
    if (trailing_request_ && sent_ == out_.size()) {
        receipts_->sent();
        trailing_request_ = false;
    }
}

TerminalDisplay::Wait TerminalDisplay::write_once() {
    for (;;) {
        const ssize_t n = ::write(fd_, out_.data() + sent_, out_.size() - sent_);
        if (n > 0) {
            ++stats_.writes;
            stats_.bytes += static_cast<std::size_t>(n);
            sent_ += static_cast<std::size_t>(n);
            note_requests_sent();
            return sent_ == out_.size() ? Wait::done : Wait::full;
        }
        // A break interrupts a write that a stalled terminal holds up (on a blocking descriptor,
        // one the program could not open again for itself): the run ends without it.
        if (n < 0 && errno == EINTR && !console::break_requested()) {
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            return Wait::full;
        }
        const int error = n < 0 ? errno : EIO;
        stats_.failed = true;
        drop_unsent();
        hang_up_or_throw(error, is_terminal_);
        return Wait::full;
    }
}

// Forgets what was not sent; a frame sent in part leaves the terminal showing something
// between two pictures, perhaps inside a sequence.
void TerminalDisplay::drop_unsent() {
    if (sent_ > 0 && sent_ < out_.size()) {
        cut_ = true;
    }
    // A request that has not gone out whole is not answered (one that has, was noted).
    identity_request_end_ = 0;
    leading_request_end_ = 0;
    trailing_request_ = false;
    out_.clear();
    sent_ = 0;
    dirty_ = false;
    renderer_.invalidate();
}

void PictureFirstSpeaker::tone(console::Hertz frequency, console::Ticks ticks) {
    display_.finish();
    if (!console::break_requested()) {
        speaker_.tone(frequency, ticks);
    }
}

}  // namespace kestrim::platform
