#include "kestrim/terminal/wake_pipe.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>

namespace kestrim::platform {

WakeDrain drain_wake_pipe(int read_fd) noexcept {
    std::array<char, 64> bytes{};
    WakeDrain found = WakeDrain::nothing;
    for (;;) {
        const ssize_t got = ::read(read_fd, bytes.data(), bytes.size());
        if (got > 0) {
            found = WakeDrain::woken;
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got == 0 || errno != EAGAIN) {
            return found == WakeDrain::woken ? found : WakeDrain::closed;
        }
        return found;
    }
}

}  // namespace kestrim::platform
