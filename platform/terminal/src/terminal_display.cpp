#include "kestrim/platform/terminal_display.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace kestrim::platform {

TerminalDisplay::TerminalDisplay(int fd, Renderer renderer) : fd_(fd), renderer_(renderer) {}

void TerminalDisplay::present(const console::Screen& screen, console::CursorState cursor) {
    screen_ = screen;
    cursor_ = cursor;
    have_frame_ = true;
    send(screen_, cursor_);
}

void TerminalDisplay::invalidate() {
    renderer_.invalidate();
}

void TerminalDisplay::repaint() {
    renderer_.invalidate();
    if (have_frame_) {
        send(screen_, cursor_);
    }
}

WriteOutcome write_fully(int fd, std::string_view bytes) {
    WriteOutcome outcome;
    while (outcome.bytes < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + outcome.bytes, bytes.size() - outcome.bytes);
        if (n > 0) {
            ++outcome.writes;
            outcome.bytes += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
            if (::poll(&p, 1, -1) >= 0 || errno == EINTR) {
                continue;
            }
        }
        outcome.failed = true;
        break;
    }
    return outcome;
}

void TerminalDisplay::send(const console::Screen& screen, console::CursorState cursor) {
    const std::string bytes = renderer_.frame(screen, cursor);
    if (bytes.empty()) {
        return;
    }
    ++stats_.frames;
    const WriteOutcome sent = write_fully(fd_, bytes);
    stats_.writes += sent.writes;
    stats_.bytes += sent.bytes;
    if (sent.failed) {
        // The terminal has gone or refuses: what it shows is unknown from here on.
        stats_.failed = true;
        renderer_.invalidate();
    }
}

}  // namespace kestrim::platform
