#include "kestrim/terminal/wake_pipe.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "kestrim/console/break_flag.hpp"

namespace kestrim::platform {
namespace {

// How long a wait for room lasts while the wake pipe is not watched: it bounds the one a signal
// lands just before.
constexpr int unwatched_wake_ms = 50;

}  // namespace

WakeDrain drain_wake_pipe(int read_fd) noexcept {
    std::array<char, 64> bytes{};
    WakeDrain found = WakeDrain::nothing;
    for (;;) {
        // Needs O_NONBLOCK on the pipe: otherwise the read after the last byte would hang.
        const ssize_t got = ::read(read_fd, bytes.data(), bytes.size());
        if (got > 0) {
            found = WakeDrain::woken;
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of file or a real error; bytes read before it still report woken.
        if (got == 0 || errno != EAGAIN) {
            return found == WakeDrain::woken ? found : WakeDrain::closed;
        }
        return found;
    }
}

void wait_for_room(int fd, int wake_fd, bool& watch_wake) noexcept {
    std::array<pollfd, 2> fds = {
        {{.fd = fd, .events = POLLOUT, .revents = 0},
         {.fd = watch_wake ? wake_fd : -1, .events = POLLIN, .revents = 0}}};
    const int ready = ::poll(fds.data(), fds.size(), watch_wake ? -1 : unwatched_wake_ms);
    if (ready > 0 && fds[1].revents != 0 && !console::break_requested()) {
        watch_wake = false;
    }
}

}  // namespace kestrim::platform
