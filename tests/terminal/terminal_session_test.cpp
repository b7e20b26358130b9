// The hold on the terminal: raw mode and its exact undoing, the key modes, what each signal
// does, and how the waits end, on a pseudo-terminal. Signals that end or stop the process are
// tried in a child, and so is a terminal whose emulator has stopped reading.
#include "kestrim/terminal/terminal_session.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "kestrim/console/break_flag.hpp"
#include "pty_pair.hpp"

namespace kestrim::platform::testing {
namespace {

using std::chrono::milliseconds;
using namespace std::string_literals;

[[nodiscard]] bool readable(int fd) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    return ::poll(&p, 1, 0) == 1;
}

// What the terminal must be sent while the program reads its keys: bracketed paste on (a paste
// comes marked), the cursor keys' and the keypad's application modes on (their keys send the
// sequences the decoder knows).
const std::string modes_on = "\x1b[?2004h\x1b[?1h\x1b=";
// The same three off again, as the shell expects them.
const std::string modes_off = "\x1b[?2004l\x1b[?1l\x1b>";

// What a restore writes after `bytes` were set, on a terminal whose keys are read: CAN first,
// which ends a sequence a cut frame left open, then the bytes and the modes off.
[[nodiscard]] std::string restored(std::string_view bytes) {
    return "\x18" + std::string(bytes) + modes_off;
}

[[nodiscard]] std::variant<std::unique_ptr<TerminalSession>, std::string> open_on(
    const PtyPair& pty, bool keys_from_terminal = true) {
    return TerminalSession::open({.terminal_fd = pty.slave(),
                                  .output_fd = pty.slave(),
                                  .keys_from_terminal = keys_from_terminal});
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { console::clear_break_request(); }
    void TearDown() override { console::clear_break_request(); }

    [[nodiscard]] std::unique_ptr<TerminalSession> open(bool keys_from_terminal = true) {
        auto opened = open_on(pty, keys_from_terminal);
        if (auto* why = std::get_if<std::string>(&opened)) {
            ADD_FAILURE() << *why;
            return nullptr;
        }
        return std::move(std::get<std::unique_ptr<TerminalSession>>(opened));
    }

    PtyPair pty;
    termios found = pty.modes();
};

TEST_F(SessionTest, QueriesTheWindowSize) {
    pty.resize(24, 132);
    EXPECT_EQ(query_size(pty.slave()), (TerminalSize{24, 132}));
    pty.resize(0, 0);
    EXPECT_EQ(query_size(pty.slave()), std::nullopt);
    EXPECT_EQ(query_size(-1), std::nullopt);
}

TEST_F(SessionTest, RawModeTakesEveryKeyAsAByteAndRestoreUndoesItExactly) {
    auto session = open();
    ASSERT_TRUE(session);
    const termios raw = pty.modes();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0U);
    EXPECT_EQ(raw.c_iflag & (IXON | ICRNL | INLCR | ISTRIP | BRKINT), 0U);
    EXPECT_EQ(raw.c_oflag & OPOST, 0U);
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);

    pty.type("\x03\x1a\x1c\r");  // Ctrl-C, Ctrl-Z, Ctrl-\ and Enter arrive as they are
    EXPECT_EQ(pty.pending_input(), "\x03\x1a\x1c\r");

    session->restore();
    EXPECT_TRUE(same_modes(pty.modes(), found));
}

TEST_F(SessionTest, KeysFromElsewhereLeaveTheTerminalItsSignalKeysAndItsKeyModes) {
    auto session = open(/*keys_from_terminal=*/false);
    ASSERT_TRUE(session);
    EXPECT_EQ(pty.modes().c_lflag & (ISIG | NOFLSH | ICANON | ECHO), tcflag_t{ISIG | NOFLSH});
    session->set_restore_bytes("<restored>");
    session.reset();
    EXPECT_EQ(pty.output(), "\x18<restored>");
}

TEST_F(SessionTest, PlainLinesGetNoEscapeByteAndKeepTheirLineFeeds) {
    auto opened = TerminalSession::open(
        {.terminal_fd = pty.slave(), .output_fd = pty.slave(), .plain = true});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<TerminalSession>>(opened));
    auto session = std::move(std::get<std::unique_ptr<TerminalSession>>(opened));
    const termios raw = pty.modes();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0U);
    EXPECT_EQ(raw.c_oflag, found.c_oflag);
    session->set_restore_bytes("\x1b[0m");
    ::raise(SIGCONT);
    session->restore();
    EXPECT_EQ(pty.output(), "");
    EXPECT_TRUE(same_modes(pty.modes(), found));
}

TEST_F(SessionTest, RestoreWritesItsBytesOnceAndLeavesUnreadKeysForTheShell) {
    auto session = open();
    ASSERT_TRUE(session);
    EXPECT_EQ(pty.output(), modes_on);
    session->set_restore_bytes("first");
    session->set_restore_bytes("\x1b[0m\x1b[?25h");
    pty.type("typed ahead");
    session->restore();
    session->restore();
    session.reset();
    EXPECT_EQ(pty.output(), restored("\x1b[0m\x1b[?25h"));
    EXPECT_EQ(pty.pending_input(), "typed ahead");
    EXPECT_TRUE(same_modes(pty.modes(), found));
}

TEST_F(SessionTest, OnlyOneSessionAtATime) {
    auto session = open();
    ASSERT_TRUE(session);
    EXPECT_TRUE(std::holds_alternative<std::string>(open_on(pty)));
    session.reset();
    EXPECT_TRUE(open());
}

TEST_F(SessionTest, RefusesWhatIsNotATerminal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto opened = TerminalSession::open({.terminal_fd = fds[0], .output_fd = fds[1]});
    ::close(fds[0]);
    ::close(fds[1]);
    ASSERT_TRUE(std::holds_alternative<std::string>(opened));
    EXPECT_NE(std::get<std::string>(opened).find("terminal"), std::string::npos);
}

TEST_F(SessionTest, ThePortSeesTheScreenOnlyOnATerminal) {
    auto session = open();
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->has_screen());
    pty.resize(30, 100);
    EXPECT_EQ(session->window_size(), (TerminalSize{30, 100}));
    session.reset();

    auto to_file = TerminalSession::open({.terminal_fd = pty.slave(), .output_fd = -1});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<TerminalSession>>(to_file));
    EXPECT_FALSE(std::get<std::unique_ptr<TerminalSession>>(to_file)->has_screen());
}

TEST_F(SessionTest, BreakSignalsSetTheFlagAndWakeEveryWait) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        auto session = open();
        ASSERT_TRUE(session);
        ::raise(signal);
        EXPECT_TRUE(console::break_requested());
        EXPECT_TRUE(readable(session->wake_fd()));
        // A wait for a bigger window ends on a break and leaves the keyboard woken.
        EXPECT_EQ(session->wait(milliseconds{10000}), PortWake::break_request);
        EXPECT_TRUE(readable(session->wake_fd()));
        console::clear_break_request();
    }
}

TEST_F(SessionTest, BreakSignalsDoNotRestartWhatTheyInterrupt) {
    auto session = open();
    ASSERT_TRUE(session);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        ::sigaction(signal, nullptr, &action);
        EXPECT_EQ(action.sa_flags & SA_RESTART, 0) << signal;
    }
}

TEST_F(SessionTest, ResizeIsNotedOnceAndEndsAWait) {
    auto session = open();
    ASSERT_TRUE(session);
    ::raise(SIGWINCH);
    EXPECT_EQ(session->wait(milliseconds{10000}), PortWake::signal);
    EXPECT_FALSE(readable(session->wake_fd()));
    EXPECT_EQ(session->take_events(), (SessionEvents{.resized = true, .continued = false}));
    EXPECT_EQ(session->take_events(), SessionEvents{});
}

TEST_F(SessionTest, AWaitLeavesTypedKeysQueuedAndEndsOnTime) {
    auto session = open();
    ASSERT_TRUE(session);
    pty.type("ab\x03");
    EXPECT_EQ(session->wait(milliseconds{0}), PortWake::timed_out);
    EXPECT_FALSE(console::break_requested());
    EXPECT_EQ(pty.pending_input(), "ab\x03");
}

TEST_F(SessionTest, ATerminalThatGoesAwayEndsAWaitAsAHangUp) {
    auto session = open();
    ASSERT_TRUE(session);
    pty.hang_up();
    EXPECT_EQ(session->wait(milliseconds{10000}), PortWake::hang_up);
    EXPECT_TRUE(console::break_requested());
    EXPECT_TRUE(readable(session->wake_fd()));
}

TEST_F(SessionTest, TheWakePipeIsEmptiedInOneCall) {
    auto session = open();
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->drain_wake());
    ::raise(SIGWINCH);
    ::raise(SIGWINCH);
    EXPECT_TRUE(session->drain_wake());
    EXPECT_FALSE(readable(session->wake_fd()));
}

TEST_F(SessionTest, ContinueSetsTheTerminalUpAgain) {
    auto session = open();
    ASSERT_TRUE(session);
    const termios raw = pty.modes();
    static_cast<void>(pty.output());
    ::tcsetattr(pty.slave(), TCSANOW, &found);  // what a shell does while the program is stopped
    ::raise(SIGCONT);
    EXPECT_TRUE(same_modes(pty.modes(), raw));
    EXPECT_EQ(pty.output(), modes_on);
    EXPECT_EQ(session->take_events(), (SessionEvents{.resized = false, .continued = true}));
    EXPECT_TRUE(readable(session->wake_fd()));
}

TEST_F(SessionTest, HandlersAreGoneWithTheSession) {
    const int signals[] = {SIGINT, SIGWINCH, SIGSEGV, SIGTSTP};
    auto handler = [](int signal) {
        struct sigaction action {};
        ::sigaction(signal, nullptr, &action);
        return action.sa_handler;
    };
    std::vector<void (*)(int)> found_handlers;
    for (const int signal : signals) {
        found_handlers.push_back(handler(signal));
    }
    open().reset();
    for (std::size_t i = 0; i < std::size(signals); ++i) {
        EXPECT_EQ(handler(signals[i]), found_handlers[i]) << signals[i];
    }
}

TEST_F(SessionTest, SignalsIgnoredAtStartStayIgnored) {
    // As under nohup: a hang-up must not end the program.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction found_action {};
    ::sigaction(SIGHUP, &ignore, &found_action);
    {
        auto session = open();
        ASSERT_TRUE(session);
        ::raise(SIGHUP);
        EXPECT_FALSE(console::break_requested());
    }
    ::sigaction(SIGHUP, &found_action, nullptr);
}

// In a child: opens a session on the pty, sets restore bytes and runs `act`. The child ends
// with 0 when `act` returns true. `before` runs first, before the session opens.
template <typename Act, typename Before = void (*)()>
pid_t in_child(
    const PtyPair& pty, Act act, Before before = [] {}) {
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        before();
        auto opened = open_on(pty);
        if (!std::holds_alternative<std::unique_ptr<TerminalSession>>(opened)) {
            ::_exit(2);
        }
        auto& session = *std::get<std::unique_ptr<TerminalSession>>(opened);
        session.set_restore_bytes("<restored>");
        ::_exit(act(session) ? 0 : 1);
    }
    return child;
}

void take_default_action(int signal) {
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    ::sigaction(signal, &by_default, nullptr);
}

// Whether the signal's default action ends a process, asked of a child that handles nothing.
[[nodiscard]] bool ends_a_process(int signal) {
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        take_default_action(signal);
        sigset_t just_it{};
        sigemptyset(&just_it);
        sigaddset(&just_it, signal);
        ::sigprocmask(SIG_UNBLOCK, &just_it, nullptr);
        ::raise(signal);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return false;
    }
    return WIFSIGNALED(status);
}

// Every signal a program can catch (the C library keeps those just below SIGRTMIN for itself),
// and whether its default action ends the process.
struct SignalCase {
    std::string way;
    int signal;  // 0: the child restores and returns
    bool dies;
};

[[nodiscard]] std::vector<SignalCase> every_way_out() {
    std::vector<SignalCase> cases = {
        {"restore", 0, false}, {"break", SIGTERM, false}, {"hang-up", SIGHUP, false}};
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        const bool catchable = signal != SIGKILL && signal != SIGSTOP &&
                               (signal < 32 || signal >= SIGRTMIN);  // NOLINT: the kernel's 32
        if (catchable && signal != SIGTERM && signal != SIGHUP && signal != SIGINT &&
            ends_a_process(signal)) {
            cases.push_back({sigabbrev_np(signal) != nullptr ? sigabbrev_np(signal)
                                                             : "RT" + std::to_string(signal),
                             signal, true});
        }
    }
    return cases;
}

TEST_F(SessionTest, EveryWayOutPutsTheTerminalAndItsKeyModesBack) {
    const std::vector<SignalCase> cases = every_way_out();
    // The kernel's list: the standard signals that end a process, and the real-time ones.
    for (const int signal :
         {SIGQUIT, SIGPIPE, SIGSEGV, SIGXFSZ, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
          SIGXCPU, SIGSYS, SIGSTKFLT, SIGPWR, SIGIO, SIGRTMIN, SIGRTMAX}) {
        EXPECT_TRUE(std::any_of(cases.begin(), cases.end(), [signal](const SignalCase& c) {
            return c.signal == signal;
        })) << signal;
    }
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.way);
        const pid_t child = in_child(
            pty,
            [signal = c.signal](TerminalSession& session) {
                if (signal != 0) {
                    ::raise(signal);
                }
                session.restore();
                return true;
            },
            [signal = c.signal] {
                if (signal != 0) {
                    take_default_action(signal);  // whatever the test runner left
                }
            });
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (c.dies) {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), c.signal);
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
        EXPECT_EQ(pty.output_until(modes_off), modes_on + restored("<restored>"));
        EXPECT_TRUE(same_modes(pty.modes(), found));
        ::tcsetattr(pty.slave(), TCSANOW, &found);
    }
}

// Deeper and deeper until the stack runs out.
int overflow(int depth) {
    std::array<char, 1024> frame{};
    volatile char* const kept = frame.data();  // the frame must stay, unoptimized
    kept[0] = static_cast<char>(depth);
    const volatile int never = 0;
    return never != 0 ? 0 : overflow(depth + 1) + kept[0];
}

// A stack overflow's SIGSEGV finds no stack left to run a handler on: the restore runs on a stack
// of its own.
TEST_F(SessionTest, AStackOverflowStillPutsTheTerminalBack) {
    const pid_t child = in_child(pty, [](TerminalSession&) { return overflow(0) == 0; });
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    EXPECT_EQ(pty.output_until(modes_off), modes_on + restored("<restored>"));
    EXPECT_TRUE(same_modes(pty.modes(), found));
}

// A closed pipe as the output: SIGPIPE ends the program with the terminal of its keys put back.
TEST_F(SessionTest, AClosedOutputPipeEndsTheProgramWithItsTerminalPutBack) {
    std::array<int, 2> fds{};
    ASSERT_EQ(::pipe(fds.data()), 0);
    ::close(fds[0]);
    const pid_t child = ::fork();
    if (child == 0) {
        take_default_action(SIGPIPE);
        auto opened = TerminalSession::open({.terminal_fd = pty.slave(), .output_fd = fds[1]});
        if (!std::holds_alternative<std::unique_ptr<TerminalSession>>(opened)) {
            ::_exit(2);
        }
        [[maybe_unused]] const ssize_t written = ::write(fds[1], "frame", 5);
        ::_exit(0);
    }
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
    EXPECT_TRUE(same_modes(pty.modes(), found));
    EXPECT_EQ(pty.output(), "");  // the picture and its restore go to the pipe
}

// Resizes and SIGTERM blocked by the parent would never be seen.
TEST_F(SessionTest, TheSignalsItHandlesAreUnblockedWhileItHolds) {
    const pid_t child = ::fork();
    if (child == 0) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGUSR2, &ignore, nullptr);
        sigset_t blocked{};
        sigemptyset(&blocked);
        for (const int signal : {SIGWINCH, SIGTERM, SIGUSR2}) {
            sigaddset(&blocked, signal);
        }
        ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
        auto session = open();
        sigset_t now{};
        ::sigprocmask(SIG_SETMASK, nullptr, &now);
        const bool unblocked = sigismember(&now, SIGWINCH) == 0 &&
                               sigismember(&now, SIGTERM) == 0 &&
                               sigismember(&now, SIGUSR2) == 1;  // ignored, not handled: as it was
        ::raise(SIGTERM);
        const bool broke = console::break_requested();
        session.reset();  // the session closes: the mask is the parent's again
        ::sigprocmask(SIG_SETMASK, nullptr, &now);
        const bool put_back = sigismember(&now, SIGWINCH) == 1 && sigismember(&now, SIGTERM) == 1;
        ::_exit(unblocked && broke && put_back ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Under a job-control shell the program's process group has a parent outside it in the same
// session: a stop stops it, and the shell may continue it.
TEST_F(SessionTest, StopFromOutsideHandsTheTerminalBackUntilContinued) {
    const int terminal = pty.slave();
    const pid_t child = in_child(
        pty,
        [terminal](TerminalSession& session) {
            ::raise(SIGTSTP);
            // Continued: in raw mode again, and told to repaint.
            termios now{};
            ::tcgetattr(terminal, &now);
            return (now.c_lflag & ICANON) == 0 && session.take_events().continued;
        },
        [] { ::setpgid(0, 0); });
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(pty.output_until(modes_off), modes_on + restored("<restored>"));
    EXPECT_TRUE(same_modes(pty.modes(), found));

    ::kill(child, SIGCONT);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(pty.output_until(modes_on), modes_on);
    ::tcsetattr(pty.slave(), TCSANOW, &found);
}

// Where nobody could continue the program (its process group is orphaned, as under sshd with no
// job-control shell), the kernel discards the stop: the program runs on, holding its terminal.
TEST_F(SessionTest, AStopOfAnOrphanedProcessGroupNeverLeavesItStopped) {
    const int terminal = pty.slave();
    const pid_t child = in_child(
        pty,
        [terminal](TerminalSession& session) {
            ::raise(SIGTSTP);
            termios now{};
            ::tcgetattr(terminal, &now);
            return (now.c_lflag & ICANON) == 0 && session.take_events().continued;
        },
        [] { ::setsid(); });  // a session of its own: no parent in it, the group is orphaned
    int status = 0;
    ASSERT_TRUE(::waitpid(child, &status, WUNTRACED) == child);
    if (WIFSTOPPED(status)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "stopped";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The terminal was handed back for a moment, then taken again.
    EXPECT_EQ(pty.output_until(modes_off + modes_on), modes_on + restored("<restored>") + modes_on);
}

// The picture's writes never make the description that the shell and its jobs share
// non-blocking: a background job writing to the same terminal would get EAGAIN.
TEST_F(SessionTest, ThePictureIsWrittenThroughADescriptionOfItsOwn) {
    const int shared_flags = ::fcntl(pty.slave(), F_GETFL);
    auto session = open();
    ASSERT_TRUE(session);
    const int own = session->picture_fd();
    EXPECT_NE(own, pty.slave());
    EXPECT_EQ(::isatty(own), 1);
    EXPECT_NE(::fcntl(own, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(::fcntl(own, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    static_cast<void>(pty.output());
    pty.stall();
    // The terminal takes nothing: the own description says so at once, the shared one waits.
    EXPECT_EQ(::write(own, "x", 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(::fcntl(pty.slave(), F_GETFL), shared_flags);
    static_cast<void>(pty.output());  // the emulator reads again
    session->set_restore_bytes("<restored>");
    session.reset();
    EXPECT_EQ(pty.output(), restored("<restored>"));
    EXPECT_EQ(::fcntl(pty.slave(), F_GETFL), shared_flags);
    EXPECT_EQ(::fcntl(own, F_GETFD), -1);  // closed with the session
}

TEST_F(SessionTest, APipeIsOpenedAgainAndAFileIsNot) {
    std::array<int, 2> fds{};
    ASSERT_EQ(::pipe(fds.data()), 0);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    for (const int output : {fds[1], ::fileno(file)}) {
        const int flags = ::fcntl(output, F_GETFL);
        auto opened = TerminalSession::open({.terminal_fd = pty.slave(), .output_fd = output});
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<TerminalSession>>(opened));
        const int picture = std::get<std::unique_ptr<TerminalSession>>(opened)->picture_fd();
        if (output == fds[1]) {
            EXPECT_NE(picture, output);
            EXPECT_NE(::fcntl(picture, F_GETFL) & O_NONBLOCK, 0);
        } else {
            EXPECT_EQ(picture, output);  // a new description would write from its start
        }
        EXPECT_EQ(::fcntl(output, F_GETFL), flags);
    }
    std::fclose(file);
    ::close(fds[0]);
    ::close(fds[1]);
}

// The pty as the controlling terminal of a child in its foreground, as a shell starts the
// program: Ctrl-C at the notice is a break request, and the keys typed before it stay queued,
// Ctrl-Z and Ctrl-\ among them: they neither stop nor end the program there.
TEST_F(SessionTest, CtrlCBreaksWhileAskedToAndOtherKeysStayQueued) {
    const int terminal = pty.slave();
    std::array<int, 2> ready{};
    ASSERT_EQ(::pipe(ready.data()), 0);
    const pid_t child = in_child(
        pty,
        [terminal, ready](TerminalSession& session) {
            const bool reaches = session.reports_resizes() && session.let_ctrl_c_break(true);
            [[maybe_unused]] const ssize_t told = ::write(ready[1], "!", 1);
            const bool broke = session.wait(wait_forever) == PortWake::break_request;
            const bool key_left = read_available(terminal) == "a\x1a\x1c";
            static_cast<void>(session.let_ctrl_c_break(false));
            termios now{};
            ::tcgetattr(terminal, &now);
            return reaches && broke && key_left && (now.c_lflag & ISIG) == 0;
        },
        [terminal] {
            ::setsid();
            ::ioctl(terminal, TIOCSCTTY, 0);
        });
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    // Typed without waiting to see it arrive: the child reads the 'a' as soon as it can.
    ASSERT_EQ(::write(pty.master(), "a\x1a\x1c\x03", 4), 4);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // This process does not have the pty as its terminal: neither resizes nor Ctrl-C reach it.
    auto session = open();
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->reports_resizes());
    EXPECT_FALSE(session->let_ctrl_c_break(true));
    EXPECT_NE(pty.modes().c_lflag & ISIG, 0U);  // the terminal is set so all the same
    EXPECT_FALSE(session->let_ctrl_c_break(false));
    EXPECT_EQ(pty.modes().c_lflag & ISIG, 0U);
}

// --- a terminal that reads nothing: its output queue is full and a write waits ---------------

// Whether the process sleeps in the kernel (here: in its write to the full terminal).
[[nodiscard]] bool sleeping(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    stat >> pid_field >> name >> state;
    return state == "S";
}

// Waits (an I/O wait, bounded only to catch a broken test) until the child is held in its write.
void wait_until_sleeping(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    while (!sleeping(pid) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds{1});
    }
}

// waitpid that gives up: a child still held after `limit` is killed, and the wait fails.
[[nodiscard]] bool wait_within(pid_t child, int& status, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(child, &status, WNOHANG | WUNTRACED) == child) {
            return true;
        }
        std::this_thread::sleep_for(milliseconds{1});
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return false;
}

TEST_F(SessionTest, ASignalEndsOrStopsTheProgramWhileAStalledTerminalHoldsAWrite) {
    struct Case {
        const char* signal_name;
        int signal;
        enum { exits, dies, stops } outcome;
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM, Case::exits}, {"SIGINT", SIGINT, Case::exits},
        {"SIGHUP", SIGHUP, Case::exits},   {"SIGQUIT", SIGQUIT, Case::dies},
        {"SIGTSTP", SIGTSTP, Case::stops},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal_name);
        const int terminal = pty.slave();
        std::array<int, 2> ready{};
        ASSERT_EQ(::pipe(ready.data()), 0);
        const pid_t child = in_child(
            pty,
            [this, terminal, ready](TerminalSession& session) {
                pty.stall();  // the terminal stops reading during the run
                [[maybe_unused]] const ssize_t told = ::write(ready[1], "!", 1);
                // A frame's write, as the display makes it: a break ends it.
                const std::string frame(4096, 'y');
                while (!console::break_requested()) {
                    if (::write(terminal, frame.data(), frame.size()) < 0 && errno != EINTR) {
                        return false;
                    }
                }
                session.restore();
                return true;
            },
            // A job of its own, as a shell starts it: a group that is not orphaned, which a
            // stop does stop, whatever group the test runner left this process in.
            [] { ::setpgid(0, 0); });
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ::close(ready[1]);
        wait_until_sleeping(child);
        ::kill(child, c.signal);
        // The restore gives up on the full terminal after a short wait; the bound is loose for
        // a loaded machine, and far below "until the terminal reads again", which is never.
        int status = 0;
        ASSERT_TRUE(wait_within(child, status, std::chrono::seconds{2}));
        switch (c.outcome) {
            case Case::exits:
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
                break;
            case Case::dies:
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
                break;
            case Case::stops:
                EXPECT_TRUE(WIFSTOPPED(status)) << status;
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                break;
        }
        // The terminal's modes are back even though its output could not be written.
        if (c.outcome != Case::exits || WIFEXITED(status)) {
            EXPECT_TRUE(same_modes(pty.modes(), found));
        }
        ::tcsetattr(pty.slave(), TCSANOW, &found);
        ::tcflush(pty.slave(), TCOFLUSH);
        static_cast<void>(pty.output());
    }
}

}  // namespace
}  // namespace kestrim::platform::testing
