#pragma once
// A descriptor that keeps every write apart, so that a benchmark can tell how many write calls
// a frame took as well as how many bytes it had: one end of a Unix packet socket pair, whose
// other end is read back after each frame.

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstddef>

namespace kestrim::bench {

class WriteCounter {
public:
    WriteCounter() {
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_.data()) != 0) {
            fds_ = {-1, -1};
            return;
        }
        // Room for the largest frame and the set-up before it, which are read back only after.
        const int size = 1 << 20;
        (void)::setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        (void)::setsockopt(fds_[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    ~WriteCounter() {
        for (const int fd : fds_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    WriteCounter(const WriteCounter&) = delete;
    WriteCounter& operator=(const WriteCounter&) = delete;
    WriteCounter(WriteCounter&&) = delete;
    WriteCounter& operator=(WriteCounter&&) = delete;

    [[nodiscard]] bool ok() const { return fds_[0] >= 0; }
    // Where the bytes are to be written.
    [[nodiscard]] int fd() const { return fds_[0]; }

    struct Taken {
        std::size_t writes = 0;
        std::size_t bytes = 0;
    };
    // The writes made since the last call.
    [[nodiscard]] Taken take() {
        Taken t;
        for (;;) {
            const ssize_t n =
                ::recv(fds_[1], buffer_.data(), buffer_.size(), MSG_DONTWAIT | MSG_TRUNC);
            if (n <= 0) {
                return t;
            }
            ++t.writes;
            t.bytes += static_cast<std::size_t>(n);
        }
    }

private:
    std::array<int, 2> fds_{};
    std::array<char, 1 << 16> buffer_{};
};

}  // namespace kestrim::bench
