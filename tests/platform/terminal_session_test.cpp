// The hold on the terminal: raw mode and its exact undoing, the size notice, and what each
// signal does, on a pseudo-terminal. Signals that end or stop the process are tried in a child.
#include "kestrim/platform/terminal_session.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "kestrim/console/break_flag.hpp"
#include "pty_pair.hpp"

namespace kestrim::platform::testing {
namespace {

// Polls with a timeout of zero, so it neither waits nor takes a byte: a wake-up seen here is still
// there for the next reader.
[[nodiscard]] bool readable(int fd) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    return ::poll(&p, 1, 0) == 1;
}

// The break flag outlives a session, so it is cleared on both sides of each test; a break left
// over from one would otherwise show up in the next. Sessions are locals of the test bodies and
// end before the fixture's pty does, which leaves them a live terminal to restore.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { console::clear_break_request(); }
    void TearDown() override { console::clear_break_request(); }

    // A refusal is recorded as a failure with its reason and comes back as null, so callers check
    // the pointer with ASSERT_TRUE before they use it.
    [[nodiscard]] std::unique_ptr<TerminalSession> open(bool keys_from_terminal = true) {
        auto opened = TerminalSession::open({.terminal_fd = pty.slave(),
                                             .output_fd = pty.slave(),
                                             .keys_from_terminal = keys_from_terminal});
        if (auto* why = std::get_if<std::string>(&opened)) {
            ADD_FAILURE() << *why;
            return nullptr;
        }
        return std::move(std::get<std::unique_ptr<TerminalSession>>(opened));
    }

    PtyPair pty;
    // Read before a session can touch the terminal, as the reference for exact restoring. It is
    // initialised from `pty` and so must be declared after it.
    termios found = pty.modes();
};

TEST(SizeNotice, SaysWhatIsNeededAndWhatThereIsWithinTheWidth) {
    struct Case {
        TerminalSize size;
        std::string notice;
    };
    // Sizes are rows first, notices columns first: {24, 80} reads "80x24". Each shorter text takes
    // over where the longer one no longer fits: the full sentence has 72 characters, good for 79
    // columns but not for 60, where the one of 39 is used.
    const Case cases[] = {
        {{24, 80}, "KESTRIM needs a terminal of 80x25; this one is 80x24. Please enlarge it."},
        {{50, 79}, "KESTRIM needs a terminal of 80x25; this one is 79x50. Please enlarge it."},
        {{10, 60}, "KESTRIM needs 80x25; this one is 60x10."},
        {{5, 30}, "Needs 80x25, is 30x5"},
        {{5, 12}, "Needs 80x25"},
        {{1, 1}, "N"},
    };
    for (const Case& c : cases) {
        const std::string notice = size_notice(c.size);
        EXPECT_EQ(notice, c.notice) << c.size.cols << "x" << c.size.rows;
        // Strictly less, so the last column stays free. The lower bound of 2 lets the single "N"
        // pass on a terminal one column wide.
        EXPECT_LT(static_cast<int>(notice.size()), std::max(c.size.cols, 2));
    }
}

TEST(SizeNotice, PictureFitsFrom80x25Up) {
    EXPECT_TRUE(fits_picture(TerminalSize{25, 80}));
    EXPECT_TRUE(fits_picture(TerminalSize{60, 200}));
    EXPECT_FALSE(fits_picture(TerminalSize{24, 80}));
    EXPECT_FALSE(fits_picture(TerminalSize{25, 79}));
    EXPECT_TRUE(fits_picture(std::nullopt));  // a terminal that does not know
}

TEST_F(SessionTest, QueriesTheWindowSize) {
    pty.resize(24, 132);
    EXPECT_EQ(query_size(pty.slave()), (TerminalSize{24, 132}));
    pty.resize(0, 0);
    // A size of 0x0 means that nobody has told the terminal its size. It comes back as nullopt,
    // like a failed query, and fits_picture lets that pass.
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
    // A read returns as soon as one byte is there, with no timer running.
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);

    pty.type("\x03\x1a\r");  // Ctrl-C, Ctrl-Z and Enter arrive as they are
    // With ISIG on, the first two bytes would turn into signals, and with ICRNL on, the Enter
    // would arrive as a newline.
    EXPECT_EQ(pty.pending_input(), "\x03\x1a\r");

    session->restore();
    EXPECT_TRUE(same_modes(pty.modes(), found));
}

TEST_F(SessionTest, SignalKeyModeGivesCtrlCBackItsSignal) {
    auto session = open();
    ASSERT_TRUE(session);
    session->use_key_mode(KeyMode::signals);
    // NOFLSH keeps keys already typed from being thrown away when Ctrl-C raises its signal. ICANON
    // and ECHO are in the mask to show that they stay off.
    EXPECT_EQ(pty.modes().c_lflag & (ISIG | NOFLSH | ICANON | ECHO), tcflag_t{ISIG | NOFLSH});
    session->use_key_mode(KeyMode::raw);
    EXPECT_EQ(pty.modes().c_lflag & ISIG, 0U);
}

TEST_F(SessionTest, KeysFromElsewhereLeaveTheTerminalItsSignalKeys) {
    auto session = open(/*keys_from_terminal=*/false);
    ASSERT_TRUE(session);
    EXPECT_EQ(pty.modes().c_lflag & (ISIG | ICANON | ECHO), tcflag_t{ISIG});
    session->use_key_mode(KeyMode::raw);
    // Asking for raw keys changes nothing here: the keys come from elsewhere, so Ctrl-C on this
    // terminal has to remain a signal.
    EXPECT_EQ(pty.modes().c_lflag & ISIG, tcflag_t{ISIG});
}

TEST_F(SessionTest, RestoreWritesItsBytesOnceAndLeavesUnreadKeysForTheShell) {
    auto session = open();
    ASSERT_TRUE(session);
    session->set_restore_bytes("first");
    // Replaces the bytes set before, so "first" must not appear in the output.
    session->set_restore_bytes("\x1b[0m\x1b[?25h");
    pty.type("typed ahead");
    session->restore();
    session->restore();
    // The third chance to restore, after two explicit calls; the bytes still come out once.
    session.reset();
    EXPECT_EQ(pty.output(), "\x1b[0m\x1b[?25h");
    EXPECT_EQ(pty.pending_input(), "typed ahead");
    EXPECT_TRUE(same_modes(pty.modes(), found));
}

TEST_F(SessionTest, OnlyOneSessionAtATime) {
    auto session = open();
    ASSERT_TRUE(session);
    auto second = TerminalSession::open({.terminal_fd = pty.slave(), .output_fd = pty.slave()});
    EXPECT_TRUE(std::holds_alternative<std::string>(second));
    session.reset();
    EXPECT_TRUE(open());
}

TEST_F(SessionTest, RefusesWhatIsNotATerminal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto opened = TerminalSession::open({.terminal_fd = fds[0], .output_fd = fds[1]});
    ::close(fds[0]);
    ::close(fds[1]);
    // ASSERT rather than EXPECT, since std::get below would throw on the other alternative.
    ASSERT_TRUE(std::holds_alternative<std::string>(opened));
    EXPECT_NE(std::get<std::string>(opened).find("terminal"), std::string::npos);
}

TEST_F(SessionTest, BreakSignalsSetTheFlagAndWakeTheKeyboard) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        // A session of its own for each signal. It ends with the loop body, before the next one
        // opens, as two cannot exist together.
        auto session = open();
        ASSERT_TRUE(session);
        ::raise(signal);
        EXPECT_TRUE(console::break_requested());
        EXPECT_TRUE(readable(session->wake_fd()));
        // A wait for a bigger window ends on a break and leaves the keyboard woken.
        EXPECT_FALSE(session->wait_for_signal());
        // The wait must not swallow the wake-up, or a key wait that follows would sleep through
        // the break.
        EXPECT_TRUE(readable(session->wake_fd()));
        console::clear_break_request();
    }
}

TEST_F(SessionTest, ResizeIsNotedOnceAndEndsAWait) {
    auto session = open();
    ASSERT_TRUE(session);
    ::raise(SIGWINCH);
    EXPECT_TRUE(session->wait_for_signal());
    // Unlike a break, a resize is used up by the wait; the event itself stays noted until
    // take_events() hands it out and clears it.
    EXPECT_FALSE(readable(session->wake_fd()));
    EXPECT_EQ(session->take_events(), (SessionEvents{.resized = true, .continued = false}));
    EXPECT_EQ(session->take_events(), SessionEvents{});
}

TEST_F(SessionTest, ContinueSetsTheTerminalUpAgain) {
    auto session = open();
    ASSERT_TRUE(session);
    const termios raw = pty.modes();
    ::tcsetattr(pty.slave(), TCSANOW, &found);  // what a shell does while the program is stopped
    ::raise(SIGCONT);
    // Checked before take_events() is called: the modes are back by the time raise() returns,
    // without the program's help.
    EXPECT_TRUE(same_modes(pty.modes(), raw));
    EXPECT_EQ(session->take_events(), (SessionEvents{.resized = false, .continued = true}));
    EXPECT_TRUE(readable(session->wake_fd()));
}

TEST_F(SessionTest, HandlersAreGoneWithTheSession) {
    const int signals[] = {SIGINT, SIGWINCH, SIGSEGV, SIGTSTP};
    // With a null new action sigaction only reports the current one.
    auto handler = [](int signal) {
        struct sigaction action {};
        ::sigaction(signal, nullptr, &action);
        return action.sa_handler;
    };
    // The comparison is with what was installed before, not with SIG_DFL, since the test runner
    // may have handlers of its own.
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
        // The inner scope ends the session before the former SIGHUP action is put back.
        auto session = open();
        ASSERT_TRUE(session);
        ::raise(SIGHUP);
        EXPECT_FALSE(console::break_requested());
    }
    ::sigaction(SIGHUP, &found_action, nullptr);
}

// In a child: opens a session on the pty, sets restore bytes and runs `act`. The child ends
// with 0 when `act` returns true.
template <typename Act>
pid_t in_child(const PtyPair& pty, Act act) {
    const pid_t child = ::fork();
    if (child == 0) {
        // Several of the signals tried here dump core by default; a limit of zero keeps such files
        // from being left behind.
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        auto opened = TerminalSession::open({.terminal_fd = pty.slave(), .output_fd = pty.slave()});
        if (!std::holds_alternative<std::unique_ptr<TerminalSession>>(opened)) {
            ::_exit(2);
        }
        auto& session = *std::get<std::unique_ptr<TerminalSession>>(opened);
        // The child leaves by _exit or by a signal, so the session's destructor does not run
        // there. When these bytes show up in the parent, signal handling wrote them.
        session.set_restore_bytes("<restored>");
        ::_exit(act(session) ? 0 : 1);
    }
    return child;
}

TEST_F(SessionTest, FatalSignalsPutTheTerminalBackAndStillKill) {
    for (const int signal : {SIGQUIT, SIGPIPE, SIGABRT, SIGSEGV, SIGBUS, SIGFPE}) {
        SCOPED_TRACE(signal);
        const pid_t child = in_child(pty, [signal](TerminalSession&) {
            ::raise(signal);
            // Reached only if the signal did not kill; the child then exits with 1 and WIFSIGNALED
            // fails in the parent.
            return false;
        });
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(pty.output_until("<restored>"), "<restored>");
        EXPECT_TRUE(same_modes(pty.modes(), found));
        ::tcsetattr(pty.slave(), TCSANOW, &found);
    }
}

TEST_F(SessionTest, StopFromOutsideHandsTheTerminalBackUntilContinued) {
    const int terminal = pty.slave();
    const pid_t child = in_child(pty, [terminal](TerminalSession& session) {
        ::raise(SIGTSTP);
        // Continued: in raw mode again, and told to repaint.
        termios now{};
        ::tcgetattr(terminal, &now);
        // Runs after SIGCONT. The result becomes the exit status, 0 when both hold, which is how
        // the parent learns of it.
        return (now.c_lflag & ICANON) == 0 && session.take_events().continued;
    });
    int status = 0;
    // WUNTRACED makes waitpid return for a stopped child too; without it the parent would wait for
    // an exit that cannot come before its own SIGCONT.
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(pty.output_until("<restored>"), "<restored>");
    EXPECT_TRUE(same_modes(pty.modes(), found));

    ::kill(child, SIGCONT);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::tcsetattr(pty.slave(), TCSANOW, &found);
}

}  // namespace
}  // namespace kestrim::platform::testing
