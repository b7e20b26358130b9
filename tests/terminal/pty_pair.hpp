#pragma once

// A pseudo-terminal for tests: the program's side (the slave, what the program gets as its
// terminal) and the terminal emulator's side (the master, where typed keys go in and the
// program's output comes out).
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace kestrim::platform::testing {

// Reads from `fd` while `more(what was read)` holds and a poll of `wait_ms` finds bytes; stops at
// the end of the file or an error.
template <typename More>
[[nodiscard]] std::string read_while(int fd, int wait_ms, More more) {
    std::string out;
    char buffer[4096];
    while (more(out)) {
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&p, 1, wait_ms) <= 0) {
            break;
        }
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
}

// What `fd` holds right now, read without waiting.
[[nodiscard]] inline std::string read_available(int fd) {
    return read_while(fd, 0, [](const std::string&) { return true; });
}

class PtyPair {
public:
    PtyPair() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        const char* name = ::ptsname(master_);
        slave_ = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
        if (slave_ < 0) {
            throw std::runtime_error("cannot open the pseudo-terminal's slave");
        }
        resize(25, 80);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    ~PtyPair() {
        ::close(slave_);
        hang_up();
    }

    [[nodiscard]] int master() const { return master_; }
    [[nodiscard]] int slave() const { return slave_; }

    void resize(int rows, int cols) const {
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(cols);
        ::ioctl(master_, TIOCSWINSZ, &ws);
    }

    [[nodiscard]] termios modes() const {
        termios t{};
        ::tcgetattr(slave_, &t);
        return t;
    }

    // Keys typed into the terminal, made readable on the program's side before returning (the
    // kernel hands them over asynchronously).
    void type(std::string_view keys) const {
        [[maybe_unused]] const ssize_t written = ::write(master_, keys.data(), keys.size());
        pollfd p{.fd = slave_, .events = POLLIN, .revents = 0};
        ::poll(&p, 1, safety_ms);
    }

    // Everything the program has written so far (nothing once it has stopped writing).
    [[nodiscard]] std::string output() const { return read_available(master_); }

    // Reads output until it holds `text` (an I/O wait: it only times out when the program under
    // test has failed).
    [[nodiscard]] std::string output_until(std::string_view text) const {
        return read_while(master_, safety_ms,
                          [text](const std::string& out) { return out.find(text) == out.npos; });
    }

    // The terminal emulator goes away: the program's side sees a hang-up.
    void hang_up() {
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }

    // Fills the terminal's output queue (the emulator reads nothing meanwhile), so that the
    // program's next blocking write waits before it sends a byte. The kernel moves bytes on
    // between its buffers behind our back: filled means a pause made no room.
    void stall() const {
        const int flags = ::fcntl(slave_, F_GETFL);
        ::fcntl(slave_, F_SETFL, flags | O_NONBLOCK);
        for (bool made_room = true; made_room;) {
            made_room = false;
            while (::write(slave_, "x", 1) == 1) {
                made_room = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{10});
        }
        ::fcntl(slave_, F_SETFL, flags);
    }

    // Bytes waiting on the program's side, read without waiting.
    [[nodiscard]] std::string pending_input() const { return read_available(slave_); }

private:
    static constexpr int safety_ms = 10000;
    int master_ = -1;
    int slave_ = -1;
};

[[nodiscard]] inline bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag &&
           std::string_view(reinterpret_cast<const char*>(a.c_cc), NCCS) ==
               std::string_view(reinterpret_cast<const char*>(b.c_cc), NCCS);
}

}  // namespace kestrim::platform::testing
