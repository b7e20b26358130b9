#include "kestrim/platform/terminal_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <utility>

#include "kestrim/console/break_flag.hpp"

namespace kestrim::platform {
namespace {

// ---------------------------------------------------------------------------------------------
// The session's process-wide state, all in one block: what the signal handlers work on, and the
// dispositions they replaced. A handler can interrupt the program at any instruction (or run on
// a thread that the sound library started), so each field it reads is either written before the
// handlers are installed and only read while they are, or is a lock-free atomic. There is one
// terminal and one set of signal dispositions per process, hence one block; a TerminalSession
// owns it while it is open.
// ---------------------------------------------------------------------------------------------

// Restore bytes, copied in by the main flow and written out by whoever restores. Two slots:
// the main flow fills the one not in use and then switches, so a handler never sees half an
// update.
struct RestoreSlot {
    std::array<char, 128> bytes{};
    std::size_t size = 0;
};

// The signals and what becomes of them.
constexpr std::array break_signals{SIGINT, SIGTERM, SIGHUP};
constexpr std::array fatal_signals{SIGQUIT, SIGPIPE, SIGABRT, SIGSEGV, SIGBUS, SIGFPE};
constexpr std::array other_signals{SIGWINCH, SIGTSTP, SIGCONT};
constexpr std::size_t handled_count =
    break_signals.size() + fatal_signals.size() + other_signals.size();

// A disposition found at start, put back when the session closes.
struct SavedAction {
    int signal = 0;
    struct sigaction action {};
    bool replaced = false;
};

struct SessionState {
    std::atomic<bool> open{false};  // a session holds this block
    // Fixed while the handlers are installed.
    int terminal_fd = -1;
    int output_fd = -1;
    bool output_is_terminal = false;
    int wake_write_fd = -1;
    termios saved{};
    std::array<termios, 2> modes{};  // by KeyMode
    int saved_terminal_flags = -1;
    int saved_output_flags = -1;
    // Changed by the main flow or by handlers while they are installed.
    std::array<RestoreSlot, 2> restore_slots{};
    std::atomic<int> restore_slot{0};
    std::atomic<int> key_mode{0};
    std::atomic<bool> restored{false};
    std::atomic<bool> resized{false};
    std::atomic<bool> continued{false};
    // The main flow's alone.
    std::array<SavedAction, handled_count> saved_actions{};
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "signal handlers may only touch lock-free atomics");

SessionState state;  // NOLINT: the one block described above

// --- async-signal-safe helpers: write, tcsetattr and fcntl only ------------------------------

void write_all(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // nothing more can be done for a terminal that refuses output
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void wake_keyboard() noexcept {
    const char byte = 0;
    // A full pipe already holds a wake-up, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t ignored = ::write(state.wake_write_fd, &byte, 1);
}

// Puts the terminal back as it was found. `when` is TCSADRAIN in the main flow; handlers use
// TCSANOW, so that a terminal which stopped reading cannot hang them. Only a terminal gets the
// restore bytes: a file does not need them, and a pipe whose reader has gone would raise
// SIGPIPE in the middle of handling another signal.
void put_terminal_back(int when) noexcept {
    if (state.saved_terminal_flags >= 0) {
        ::fcntl(state.terminal_fd, F_SETFL, state.saved_terminal_flags);
    }
    if (state.saved_output_flags >= 0) {
        ::fcntl(state.output_fd, F_SETFL, state.saved_output_flags);
    }
    if (state.output_is_terminal) {
        const RestoreSlot& slot =
            state.restore_slots[static_cast<std::size_t>(state.restore_slot.load())];
        write_all(state.output_fd, slot.bytes.data(), slot.size);
    }
    if (state.terminal_fd >= 0) {
        ::tcsetattr(state.terminal_fd, when, &state.saved);
    }
}

void set_terminal_up(int when) noexcept {
    if (state.terminal_fd >= 0) {
        ::tcsetattr(state.terminal_fd, when,
                    &state.modes[static_cast<std::size_t>(state.key_mode.load())]);
    }
}

// --- handlers ---------------------------------------------------------------------------------

void on_break_signal(int /*signal*/) noexcept {
    const int saved_errno = errno;
    console::request_break();
    wake_keyboard();
    errno = saved_errno;
}

void on_resize_signal(int /*signal*/) noexcept {
    const int saved_errno = errno;
    state.resized.store(true);
    wake_keyboard();
    errno = saved_errno;
}

void on_stop_signal(int /*signal*/) noexcept {
    const int saved_errno = errno;
    // The shell gets its terminal back while the program is stopped; SIGCONT sets it up again.
    if (!state.restored.load()) {
        put_terminal_back(TCSANOW);
    }
    ::raise(SIGSTOP);
    errno = saved_errno;
}

void on_continue_signal(int /*signal*/) noexcept {
    const int saved_errno = errno;
    if (!state.restored.load()) {
        set_terminal_up(TCSANOW);
        state.continued.store(true);
        wake_keyboard();
    }
    errno = saved_errno;
}

void on_fatal_signal(int signal) noexcept {
    if (!state.restored.exchange(true)) {
        put_terminal_back(TCSANOW);
    }
    // SA_RESETHAND has put the default action back and SA_NODEFER lets it strike at once. For
    // a fault, returning would re-run the faulting instruction and end the same way.
    ::raise(signal);
}

[[nodiscard]] bool was_ignored(int signal) {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void install(std::size_t& slot, int signal, void (*handler)(int), int flags) {
    SavedAction& saved = state.saved_actions[slot++];
    saved.signal = signal;
    saved.replaced = false;
    if (was_ignored(signal)) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    saved.replaced = ::sigaction(signal, &action, &saved.action) == 0;
}

void install_handlers() {
    std::size_t slot = 0;
    // SA_RESTART keeps frame writes and tone sleeps going; a key wait (poll) is never
    // restarted, and the wake pipe covers the moment before it starts.
    for (const int signal : break_signals) {
        install(slot, signal, on_break_signal, SA_RESTART);
    }
    for (const int signal : fatal_signals) {
        install(slot, signal, on_fatal_signal, SA_RESETHAND | SA_NODEFER);
    }
    install(slot, SIGWINCH, on_resize_signal, SA_RESTART);
    install(slot, SIGTSTP, on_stop_signal, SA_RESTART);
    install(slot, SIGCONT, on_continue_signal, SA_RESTART);
}

void uninstall_handlers() {
    for (SavedAction& saved : state.saved_actions) {
        if (saved.replaced) {
            ::sigaction(saved.signal, &saved.action, nullptr);
            saved.replaced = false;
        }
    }
}

// Raw mode: bytes pass unchanged both ways, nothing is echoed, and no key raises a signal (but
// in KeyMode::signals) or stops output. VMIN 1 / VTIME 0: a read waits for at least one byte.
termios raw_modes(const termios& found, KeyMode mode) {
    termios t = found;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (mode == KeyMode::signals) {
        // Keep the queue when a signal key is typed: keys typed ahead belong to the story.
        t.c_lflag |= ISIG | NOFLSH;
    }
    return t;
}

[[nodiscard]] std::string error_text(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

std::optional<TerminalSize> query_size(int fd) {
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) {
        return std::nullopt;
    }
    return TerminalSize{.rows = ws.ws_row, .cols = ws.ws_col};
}

bool fits_picture(std::optional<TerminalSize> size) {
    return !size || (size->rows >= picture_size.rows && size->cols >= picture_size.cols);
}

std::string size_notice(TerminalSize size) {
    const std::string need =
        std::to_string(picture_size.cols) + "x" + std::to_string(picture_size.rows);
    const std::string have = std::to_string(size.cols) + "x" + std::to_string(size.rows);
    const std::size_t room = size.cols > 1 ? static_cast<std::size_t>(size.cols - 1) : 1;
    // The longest form that fits; a very narrow window gets as much of the shortest as it can.
    const std::array forms{
        "KESTRIM needs a terminal of " + need + "; this one is " + have + ". Please enlarge it.",
        "KESTRIM needs " + need + "; this one is " + have + ".",
        "Needs " + need + ", is " + have,
    };
    for (const std::string& form : forms) {
        if (form.size() <= room) {
            return form;
        }
    }
    return forms.back().substr(0, room);
}

std::variant<std::unique_ptr<TerminalSession>, std::string> TerminalSession::open(Options options) {
    if (state.open.exchange(true)) {
        return std::string("the terminal is already in use by this program");
    }
    auto refuse = [](std::string why) {
        state.open.store(false);
        return std::variant<std::unique_ptr<TerminalSession>, std::string>(std::move(why));
    };

    termios found{};
    if (options.terminal_fd >= 0 && ::tcgetattr(options.terminal_fd, &found) != 0) {
        return refuse(error_text("cannot read the terminal's settings", errno));
    }
    std::array<int, 2> pipe_fds{-1, -1};
    if (::pipe2(pipe_fds.data(), O_NONBLOCK | O_CLOEXEC) != 0) {
        return refuse(error_text("cannot make the wake-up pipe", errno));
    }

    state.terminal_fd = options.terminal_fd;
    state.output_fd = options.output_fd;
    state.output_is_terminal = options.output_fd >= 0 && ::isatty(options.output_fd) == 1;
    state.wake_write_fd = pipe_fds[1];
    state.saved = found;
    state.modes[static_cast<std::size_t>(KeyMode::raw)] =
        raw_modes(found, options.keys_from_terminal ? KeyMode::raw : KeyMode::signals);
    state.modes[static_cast<std::size_t>(KeyMode::signals)] = raw_modes(found, KeyMode::signals);
    state.saved_terminal_flags =
        options.terminal_fd >= 0 ? ::fcntl(options.terminal_fd, F_GETFL) : -1;
    state.saved_output_flags = options.output_fd >= 0 ? ::fcntl(options.output_fd, F_GETFL) : -1;
    state.restore_slots = {};
    state.restore_slot.store(0);
    state.key_mode.store(static_cast<int>(KeyMode::raw));
    state.restored.store(false);
    state.resized.store(false);
    state.continued.store(false);

    install_handlers();
    if (options.terminal_fd >= 0 &&
        ::tcsetattr(options.terminal_fd, TCSADRAIN,
                    &state.modes[static_cast<std::size_t>(KeyMode::raw)]) != 0) {
        const int error = errno;
        uninstall_handlers();
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        state.wake_write_fd = -1;
        return refuse(error_text("cannot put the terminal in raw mode", error));
    }
    return std::unique_ptr<TerminalSession>(new TerminalSession(options.terminal_fd, pipe_fds[0]));
}

TerminalSession::~TerminalSession() {
    restore();
    uninstall_handlers();
    ::close(wake_read_fd_);
    ::close(state.wake_write_fd);
    state.wake_write_fd = -1;
    state.open.store(false);
}

void TerminalSession::set_restore_bytes(std::string_view bytes) {
    const int next = 1 - state.restore_slot.load();
    RestoreSlot& slot = state.restore_slots[static_cast<std::size_t>(next)];
    slot.size = std::min(bytes.size(), slot.bytes.size());
    std::copy_n(bytes.begin(), slot.size, slot.bytes.begin());
    state.restore_slot.store(next);
}

void TerminalSession::use_key_mode(KeyMode mode) {
    if (state.key_mode.exchange(static_cast<int>(mode)) != static_cast<int>(mode) &&
        !state.restored.load()) {
        set_terminal_up(TCSADRAIN);
    }
}

SessionEvents TerminalSession::take_events() {
    return {.resized = state.resized.exchange(false), .continued = state.continued.exchange(false)};
}

bool TerminalSession::wait_for_signal() {
    pollfd wake{.fd = wake_read_fd_, .events = POLLIN, .revents = 0};
    // EINTR as much as a byte in the pipe ends the wait; the caller looks at what changed.
    if (!console::break_requested()) {
        ::poll(&wake, 1, -1);
    }
    drain_wake();
    if (console::break_requested()) {
        wake_keyboard();
        return false;
    }
    return true;
}

void TerminalSession::drain_wake() const {
    std::array<char, 64> bytes{};
    while (::read(wake_read_fd_, bytes.data(), bytes.size()) > 0) {
    }
}

void TerminalSession::restore() noexcept {
    if (!state.restored.exchange(true)) {
        put_terminal_back(TCSADRAIN);
    }
}

}  // namespace kestrim::platform
