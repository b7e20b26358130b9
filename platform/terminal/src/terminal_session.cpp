#include "kestrim/terminal/terminal_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "kestrim/console/break_flag.hpp"
#include "kestrim/terminal/wake_pipe.hpp"

namespace kestrim::platform {

namespace {

// Restore bytes, copied in by the main flow and written out by whoever restores. Two slots:
// the main flow fills the one not in use and then switches, so a handler never sees half an
// update.
struct RestoreSlot {
    std::array<char, 128> bytes{};
    std::size_t size = 0;
};

// The signals and what becomes of them. SIGINT is the break request proper, which lets a
// sounding tone play to its end; the other break signals terminate: the tone stops at once.
constexpr int break_request_signal = SIGINT;
constexpr std::array break_signals{break_request_signal, SIGTERM, SIGHUP};
// Every other signal whose default action ends the process and that can be caught (all but
// SIGKILL), the real-time ones too (fatal_signal_numbers adds them: the C library sets their
// range at run time). Each puts the terminal back and then takes its default action, so no
// signal leaves a raw terminal behind.
constexpr std::array fatal_signals{
    SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,    SIGSEGV, SIGSYS, SIGXCPU,
    SIGXFSZ,   SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// Ctrl-C, which ends the program at the size notice.
constexpr cc_t ctrl_c = 0x03;

// A disposition found at start, put back when the session closes.
struct SavedAction {
    int signal = 0;
    struct sigaction action {};
    bool replaced = false;
};

// How long a restore waits for a terminal that takes no output before it gives up on its
// bytes: the program ends anyway, and a stop stops at once.
constexpr int restore_wait_ms = 50;

// How the output is opened again, as a description of the program's own.
constexpr int own_output_flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// The stack the fatal signals' handler runs on, so that a stack overflow, whose SIGSEGV finds
// the program's own stack used up, still puts the terminal back. The handler writes a few bytes
// and sets the modes: far less than this.
constexpr std::size_t signal_stack_size = std::size_t{64} << 10;
alignas(16) std::array<char, signal_stack_size> signal_stack{};

}  // namespace

// ---------------------------------------------------------------------------------------------
// What the signal handlers work on, and the dispositions they replaced. A handler can interrupt
// the program at any instruction (or run on a thread that the sound library started), so each
// field it reads is either written before the handlers are installed and only read while they
// are, or is a lock-free atomic. An open TerminalSession is the handle on it.
// ---------------------------------------------------------------------------------------------
struct SessionState {
    std::atomic<bool> open{false};  // a session holds this block
    // Fixed while the handlers are installed.
    int terminal_fd = -1;
    int output_fd = -1;
    // The program's own open file description of the output, non-blocking; -1 when the output
    // could not be opened again (then picture_fd is output_fd, and writes to it may block).
    int own_output_fd = -1;
    int picture_fd = -1;
    bool output_is_terminal = false;
    bool restore_bytes = false;  // the output is a terminal that shows the picture
    bool keys_from_terminal = false;
    bool key_modes = false;  // the key modes are turned on while the session holds the terminal
    int wake_read_fd = -1;
    int wake_write_fd = -1;
    termios saved{};
    termios raw{};
    termios notice{};  // raw, but Ctrl-C raises SIGINT
    // Changed by the main flow or by handlers while they are installed.
    std::array<RestoreSlot, 2> restore_slots{};
    std::atomic<int> restore_slot{0};
    std::atomic<bool> restored{false};
    std::atomic<bool> terminating{false};  // a break that does not wait for the tone's end
    std::atomic<bool> resized{false};
    std::atomic<bool> continued{false};
    std::atomic<int> continues{0};           // how many times the terminal was taken again
    std::atomic<bool> ctrl_c_breaks{false};  // the notice modes are in force, not raw
    // The main flow's alone.
    std::array<SavedAction, NSIG> saved_actions{};  // by signal number
    sigset_t saved_mask{};                          // the signals blocked at start
    stack_t saved_signal_stack{};                   // the alternate stack found at start
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "signal handlers may only touch lock-free atomics");

namespace {

SessionState state;  // the process's one block, described above

// --- async-signal-safe helpers: write, poll, tcsetattr, fcntl and the signal calls only -------

// Writes as much as the terminal takes, waiting at most restore_wait_ms each time it takes
// nothing. False when it gave up.
bool write_bounded(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            ::poll(&p, 1, restore_wait_ms) > 0) {
            continue;
        }
        return false;  // stalled, gone or refusing: nothing more can be done
    }
    return true;
}

void wake_waits() noexcept {
    const char byte = 0;
    // A full pipe already holds a wake-up, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t ignored = ::write(state.wake_write_fd, &byte, 1);
}

// What the waits watch: the wake pipe, and the terminals for their end only (no events asked:
// keys stay queued). A descriptor of -1 is passed over by poll.
std::array<pollfd, 3> watched_fds() noexcept {
    const int screen =
        state.output_is_terminal && state.output_fd != state.terminal_fd ? state.output_fd : -1;
    return {{{.fd = state.wake_read_fd, .events = POLLIN, .revents = 0},
             {.fd = state.terminal_fd, .events = 0, .revents = 0},
             {.fd = screen, .events = 0, .revents = 0}}};
}

// Whether a watched terminal has gone. Its hang-up is taken as SIGHUP would be.
bool take_hang_up(const std::array<pollfd, 3>& fds) noexcept {
    const bool gone = std::any_of(fds.begin() + 1, fds.end(), [](const pollfd& p) {
        return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    });
    if (gone) {
        state.terminating.store(true);
        console::request_break();
    }
    return gone;
}

void set_flags(int fd, int flags) noexcept {
    if (fd >= 0 && flags >= 0) {
        ::fcntl(fd, F_SETFL, flags);
    }
}

// Writes to the output for a bounded time. The program's own description is non-blocking
// already; the shared one (when the output could not be opened again) is made so only for
// these few bytes.
bool write_to_terminal(std::string_view first, std::string_view second = {}) noexcept {
    const int fd = state.picture_fd;
    const int flags = state.own_output_fd >= 0 ? -1 : ::fcntl(fd, F_GETFL);
    set_flags(fd, flags >= 0 ? flags | O_NONBLOCK : flags);
    const bool written = write_bounded(fd, first.data(), first.size()) &&
                         write_bounded(fd, second.data(), second.size());
    set_flags(fd, flags);
    return written;
}

// Puts the terminal back as it was found. Only a terminal that shows the picture gets the
// restore bytes: a file does not need them, a pipe whose reader has gone would raise SIGPIPE in
// the middle of handling another signal, and plain lines hold no escape sequence. TCSANOW: a
// terminal that stopped reading cannot hang a restore.
void put_terminal_back() noexcept {
    if (state.restore_bytes) {
        const RestoreSlot& slot =
            state.restore_slots[static_cast<std::size_t>(state.restore_slot.load())];
        std::array<char, 1 + std::tuple_size_v<decltype(slot.bytes)>> bytes{};
        bytes[0] = cancel_sequence;
        std::copy_n(slot.bytes.begin(), slot.size, bytes.begin() + 1);
        static_cast<void>(write_to_terminal({bytes.data(), slot.size + 1},
                                            state.key_modes ? key_modes_off : std::string_view{}));
    }
    if (state.terminal_fd >= 0) {
        ::tcsetattr(state.terminal_fd, TCSANOW, &state.saved);
    }
}

void set_terminal_up() noexcept {
    if (state.terminal_fd >= 0) {
        ::tcsetattr(state.terminal_fd, TCSANOW,
                    state.ctrl_c_breaks.load() ? &state.notice : &state.raw);
    }
    if (state.key_modes) {
        static_cast<void>(write_to_terminal(key_modes_on));
    }
}

// After a stop (or one the kernel discarded): the terminal is the program's again, and the
// picture must be repainted.
void take_terminal_again() noexcept {
    set_terminal_up();
    state.continued.store(true);
    state.continues.fetch_add(1);
    wake_waits();
}

// Stops the process as SIGTSTP's default action would: unlike a raised SIGSTOP, the kernel
// discards it where nobody could continue the process (its process group is orphaned, as under
// sshd without a job-control shell). Returns once continued, or at once when discarded.
void stop_by_default_action() noexcept {
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    struct sigaction ours {};
    ::sigaction(SIGTSTP, &by_default, &ours);
    sigset_t stop{};
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigset_t during_handler{};
    ::pthread_sigmask(SIG_UNBLOCK, &stop, &during_handler);  // blocked while its handler runs
    ::raise(SIGTSTP);
    ::pthread_sigmask(SIG_SETMASK, &during_handler, nullptr);
    ::sigaction(SIGTSTP, &ours, nullptr);
}

// --- handlers ---------------------------------------------------------------------------------

void on_break_signal(int signal) noexcept {
    const int saved_errno = errno;
    if (signal != break_request_signal) {
        state.terminating.store(true);
    }
    console::request_break();
    wake_waits();
    errno = saved_errno;
}

void on_resize_signal(int /*signal*/) noexcept {
    const int saved_errno = errno;
    state.resized.store(true);
    wake_waits();
    errno = saved_errno;
}

void on_stop_signal(int /*signal*/) noexcept {
    const int saved_errno = errno;
    // The shell gets its terminal back while the program is stopped; SIGCONT sets it up again.
    const bool holding = !state.restored.load();
    if (holding) {
        put_terminal_back();
    }
    const int continues = state.continues.load();
    stop_by_default_action();
    if (holding && state.continues.load() == continues) {
        take_terminal_again();  // no stop, so no SIGCONT: the program runs on
    }
    errno = saved_errno;
}

void on_continue_signal(int /*signal*/) noexcept {
    const int saved_errno = errno;
    if (!state.restored.load()) {
        take_terminal_again();
    }
    errno = saved_errno;
}

void on_fatal_signal(int signal) noexcept {
    if (!state.restored.exchange(true)) {
        put_terminal_back();
    }
    // SA_RESETHAND has put the default action back and SA_NODEFER lets it strike at once. For
    // a fault, returning would re-run the faulting instruction and end the same way.
    ::raise(signal);
}

[[nodiscard]] bool was_ignored(int signal) {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Handles the signal unless it was ignored at start, and notes it in `handled`.
void install(int signal, void (*handler)(int), int flags, sigset_t& handled) {
    SavedAction& saved = state.saved_actions.at(static_cast<std::size_t>(signal));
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
    if (saved.replaced) {
        sigaddset(&handled, signal);
    }
}

[[nodiscard]] std::vector<int> fatal_signal_numbers() {
    std::vector<int> signals(fatal_signals.begin(), fatal_signals.end());
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        signals.push_back(signal);
    }
    return signals;
}

void install_handlers() {
    sigset_t handled{};
    sigemptyset(&handled);
    // A break interrupts what it finds (a write held up by a stalled terminal ends with EINTR,
    // and the writer looks at the flag). The others restart it: a resize or a continue must
    // not cut a frame short. A wait (poll) is never restarted either way, and the wake pipe
    // covers the moment before it starts.
    for (const int signal : break_signals) {
        install(signal, on_break_signal, 0, handled);
    }
    // sa_flags is an int, and SA_RESETHAND its sign bit.
    constexpr auto once_nested_on_own_stack =
        static_cast<int>(SA_RESETHAND | SA_NODEFER | SA_ONSTACK);
    const stack_t own{.ss_sp = signal_stack.data(), .ss_flags = 0, .ss_size = signal_stack.size()};
    ::sigaltstack(&own, &state.saved_signal_stack);
    for (const int signal : fatal_signal_numbers()) {
        install(signal, on_fatal_signal, once_nested_on_own_stack, handled);
    }
    install(SIGWINCH, on_resize_signal, SA_RESTART, handled);
    install(SIGTSTP, on_stop_signal, SA_RESTART, handled);
    install(SIGCONT, on_continue_signal, SA_RESTART, handled);
    // A parent may have left some of them blocked (resizes never seen, SIGTERM never taken).
    ::pthread_sigmask(SIG_UNBLOCK, &handled, &state.saved_mask);
}

void uninstall_handlers() {
    ::pthread_sigmask(SIG_SETMASK, &state.saved_mask, nullptr);
    for (SavedAction& saved : state.saved_actions) {
        if (saved.replaced) {
            ::sigaction(saved.signal, &saved.action, nullptr);
            saved.replaced = false;
        }
    }
    ::sigaltstack(&state.saved_signal_stack, nullptr);
}

[[nodiscard]] bool handled(int signal) {
    return state.saved_actions.at(static_cast<std::size_t>(signal)).replaced;
}

// Raw mode: bytes pass unchanged both ways, nothing is echoed, and no key raises a signal or
// stops output. VMIN 1 / VTIME 0: a read waits for at least one byte. When the keys come from
// elsewhere, the terminal's signal keys still act, keeping the queue: keys typed there are
// the shell's. Plain lines keep the output's processing (a line feed as a new line).
termios raw_modes(const termios& found, bool keys_from_terminal, bool plain) {
    termios t = found;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
    if (!plain) {
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    }
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (!keys_from_terminal) {
        t.c_lflag |= ISIG | NOFLSH;
    }
    return t;
}

// The raw modes with Ctrl-C (only) raising SIGINT, kept for the size notice, where it is the
// way out for a player whose window cannot grow. NOFLSH keeps the keys typed ahead.
termios notice_modes(const termios& raw) {
    termios t = raw;
    t.c_lflag |= ISIG | NOFLSH;
    t.c_cc[VINTR] = ctrl_c;
    t.c_cc[VQUIT] = _POSIX_VDISABLE;
    t.c_cc[VSUSP] = _POSIX_VDISABLE;
    return t;
}

// The same open file, in a description of the program's own: its O_NONBLOCK is then the
// program's alone. The one the program was given is shared with the shell and its other jobs,
// whose writes would fail with EAGAIN. Only a terminal or a pipe is opened again: a new
// description of a regular file would start writing at its beginning. -1 when it cannot be.
int open_own_output(int fd) {
    struct stat found {};
    if (fd < 0 || ::fstat(fd, &found) != 0 ||
        !(S_ISCHR(found.st_mode) || S_ISFIFO(found.st_mode))) {
        return -1;
    }
    const bool terminal = ::isatty(fd) == 1;
    if (S_ISCHR(found.st_mode) && !terminal) {
        return -1;  // /dev/null and the like need no care
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    int own = ::open(path.c_str(), own_output_flags);
    if (own < 0 && terminal) {
        // Without /proc, a terminal by its name, if the name still leads to it.
        std::array<char, 256> name{};
        struct stat named {};
        if (::ttyname_r(fd, name.data(), name.size()) == 0 && ::stat(name.data(), &named) == 0 &&
            named.st_rdev == found.st_rdev) {
            own = ::open(name.data(), own_output_flags);
        }
    }
    return own;
}

[[nodiscard]] std::string error_text(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

void close_wake_pipe() {
    ::close(state.wake_read_fd);
    ::close(state.wake_write_fd);
    state.wake_read_fd = -1;
    state.wake_write_fd = -1;
}

void close_own_output() {
    if (state.own_output_fd >= 0) {
        ::close(state.own_output_fd);
    }
    state.own_output_fd = -1;
    state.picture_fd = state.output_fd;
}

// Fills the block for a session on these descriptors; the handlers are not installed yet.
void take_state(const TerminalSession::Options& options, const termios& found,
                const std::array<int, 2>& pipe_fds) {
    state.terminal_fd = options.terminal_fd;
    state.output_fd = options.output_fd;
    state.own_output_fd = open_own_output(options.output_fd);
    state.picture_fd = state.own_output_fd >= 0 ? state.own_output_fd : options.output_fd;
    state.output_is_terminal = options.output_fd >= 0 && ::isatty(options.output_fd) == 1;
    state.restore_bytes = state.output_is_terminal && !options.plain;
    state.keys_from_terminal = options.keys_from_terminal && options.terminal_fd >= 0;
    state.key_modes = options.keys_from_terminal && state.restore_bytes;
    state.wake_read_fd = pipe_fds[0];
    state.wake_write_fd = pipe_fds[1];
    state.saved = found;
    state.raw = raw_modes(found, options.keys_from_terminal, options.plain);
    state.notice = options.keys_from_terminal ? notice_modes(state.raw) : state.raw;
    state.restore_slots = {};
    state.restore_slot.store(0);
    state.restored.store(false);
    state.terminating.store(false);
    state.resized.store(false);
    state.continued.store(false);
    state.ctrl_c_breaks.store(false);
}

}  // namespace

std::optional<TerminalSize> query_size(int fd) {
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) {
        return std::nullopt;
    }
    return TerminalSize{.rows = ws.ws_row, .cols = ws.ws_col};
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
    take_state(options, found, pipe_fds);
    install_handlers();
    if (options.terminal_fd >= 0 && ::tcsetattr(options.terminal_fd, TCSANOW, &state.raw) != 0) {
        const int error = errno;
        uninstall_handlers();
        close_wake_pipe();
        close_own_output();
        return refuse(error_text("cannot put the terminal in raw mode", error));
    }
    if (state.key_modes) {
        static_cast<void>(write_to_terminal(key_modes_on));
    }
    return std::unique_ptr<TerminalSession>(new TerminalSession(state));
}

TerminalSession::~TerminalSession() {
    restore();
    uninstall_handlers();
    close_wake_pipe();
    close_own_output();
    state_.open.store(false);
}

int TerminalSession::wake_fd() const {
    return state_.wake_read_fd;
}

int TerminalSession::picture_fd() const {
    return state_.picture_fd;
}

bool TerminalSession::drain_wake() const noexcept {
    return drain_wake_pipe(state_.wake_read_fd) == WakeDrain::woken;
}

bool TerminalSession::has_screen() const {
    return state_.output_is_terminal;
}

std::optional<TerminalSize> TerminalSession::window_size() {
    return query_size(state_.output_fd);
}

bool TerminalSession::reports_resizes() const {
    return state_.output_is_terminal && handled(SIGWINCH) &&
           ::tcgetpgrp(state_.output_fd) == ::getpgrp();
}

bool TerminalSession::let_ctrl_c_break(bool on) {
    if (state_.terminal_fd < 0 || state_.restored.load()) {
        return false;
    }
    // Ctrl-C breaks only once the terminal has taken the modes that say so.
    const bool was = state_.ctrl_c_breaks.exchange(on);
    if (was != on &&
        ::tcsetattr(state_.terminal_fd, TCSANOW, on ? &state_.notice : &state_.raw) != 0) {
        state_.ctrl_c_breaks.store(was);
        return false;
    }
    // The signal goes to the terminal's foreground process group, which must hold the program.
    return on && handled(SIGINT) && ::tcgetpgrp(state_.terminal_fd) == ::getpgrp();
}

SessionEvents TerminalSession::take_events() {
    // Asked at every key: a flag is only cleared (a locked exchange) when it is set.
    const auto take = [](std::atomic<bool>& flag) { return flag.load() && flag.exchange(false); };
    return {.resized = take(state_.resized), .continued = take(state_.continued)};
}

PortWake TerminalSession::wait(std::chrono::milliseconds at_most) {
    std::array<pollfd, 3> fds = watched_fds();
    const int timeout = at_most < std::chrono::milliseconds{0}
                            ? -1
                            : static_cast<int>(std::min<std::chrono::milliseconds::rep>(
                                  at_most.count(), std::numeric_limits<int>::max()));
    const int ready = console::break_requested() ? 0 : ::poll(fds.data(), fds.size(), timeout);
    static_cast<void>(drain_wake());  // whatever woke the wait, the caller looks again
    const bool gone = take_hang_up(fds);
    if (console::break_requested()) {
        wake_waits();
        return gone ? PortWake::hang_up : PortWake::break_request;
    }
    // EINTR as much as a byte in the pipe ends the wait; the caller looks at what changed.
    return ready == 0 ? PortWake::timed_out : PortWake::signal;
}

bool TerminalSession::terminating() const noexcept {
    return state_.terminating.load();
}

void TerminalSession::take_input_while_sleeping(std::function<bool(bool)> take) {
    take_input_ = std::move(take);
}

bool TerminalSession::sleep_until(std::chrono::steady_clock::time_point deadline) const {
    bool woken = false;
    bool watching = take_input_ && state_.keys_from_terminal && take_input_(false);
    while (!state_.terminating.load()) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= decltype(left)::zero()) {
            break;
        }
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec timeout{
            .tv_sec = static_cast<std::time_t>(secs.count()),
            .tv_nsec = static_cast<long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(left - secs).count())};
        std::array<pollfd, 3> fds = watched_fds();
        watching = watching && !console::break_requested();
        fds[1].events = watching ? POLLIN : 0;
        if (::ppoll(fds.data(), fds.size(), &timeout, nullptr) > 0) {
            // A wake-up that does not end the wait (a resize, a plain break) is taken so that
            // the pipe can be watched for the next, and given back to the waits after.
            woken = drain_wake() || woken;
            static_cast<void>(take_hang_up(fds));
            if (watching && (fds[1].revents & POLLIN) != 0) {
                watching = take_input_(true);
            }
        }
    }
    if (woken || console::break_requested()) {
        wake_waits();
    }
    return !state_.terminating.load();
}

void TerminalSession::set_restore_bytes(std::string_view bytes) {
    const int next = 1 - state_.restore_slot.load();
    RestoreSlot& slot = state_.restore_slots[static_cast<std::size_t>(next)];
    slot.size = std::min(bytes.size(), slot.bytes.size());
    std::copy_n(bytes.begin(), slot.size, slot.bytes.begin());
    state_.restore_slot.store(next);
}

void TerminalSession::restore() noexcept {
    if (!state_.restored.exchange(true)) {
        put_terminal_back();
    }
}

}  // namespace kestrim::platform
