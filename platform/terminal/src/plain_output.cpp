/*
 * Turns each narration item into lines, converts them to the output's character set and writes
 * them out before returning, unless a break or a failed write ends it early.
 */
#include "kestrim/terminal/plain_output.hpp"

#include <unistd.h>

#include <cerrno>

#include "kestrim/codec/plain_text.hpp"
#include "kestrim/console/break_flag.hpp"
#include "kestrim/terminal/output_failed.hpp"
#include "kestrim/terminal/terminal_session.hpp"
#include "kestrim/terminal/wake_pipe.hpp"

namespace kestrim::platform {

PlainOutput::PlainOutput(int fd, int wake_fd, bool echo, Charset set)
    : fd_(fd),
      wake_fd_(wake_fd),
      is_terminal_(::isatty(fd) == 1),
      set_(set),
      lines_({.width = narration::PlainLines::default_width, .echo = echo}) {}

void PlainOutput::tell(const narration::Narration::Item& item) {
    if (is_terminal_) {
        // Asked anew for each item, so a resize is followed without its signal; an unknown size
        // keeps the width set before.
        if (const auto size = query_size(fd_)) {
            lines_.set_width(static_cast<std::size_t>(size->cols));
        }
    }
    lines_out_.clear();
    lines_.add(item, lines_out_);
    out_.clear();
    append_in_charset(lines_out_, set_, out_);
    write_all();
}

void PlainOutput::write_all() {
    // Lives across the loop: once a resize's wake is left in the pipe, watching it again would end
    // every wait at once.
    bool watch_wake = wake_fd_ >= 0;
    std::size_t sent = 0;
    while (sent < out_.size()) {
        const ssize_t n = ::write(fd_, out_.data() + sent, out_.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            bytes_ += static_cast<std::size_t>(n);
            continue;
        }
        const bool full = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
        if (full && console::break_requested()) {
            return;  // the run is ending: what there is no room for now is dropped
        }
        if (full) {
            wait_for_room(fd_, wake_fd_, watch_wake);
            continue;
        }
        // A write that takes nothing sets no errno, so it counts as EIO rather than being retried
        // forever.
        hang_up_or_throw(n < 0 ? errno : EIO, is_terminal_);
        return;
    }
}

}  // namespace kestrim::platform
