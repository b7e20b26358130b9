// A tone's wait on the terminal: the picture goes out before the note, and a break that cuts
// it short skips the note; the session's sleep goes on to its deadline through a plain break
// (SIGINT) or a resize, and ends at once when the run is terminating (SIGTERM, SIGHUP, the
// terminal's hang-up), leaving the wake-up for the next wait either way.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "kestrim/codec/renderer.hpp"
#include "kestrim/console/break_flag.hpp"
#include "kestrim/headless/headless.hpp"
#include "kestrim/terminal/terminal_display.hpp"
#include "kestrim/terminal/terminal_session.hpp"
#include "pty_pair.hpp"

namespace kestrim::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Far longer than any of these waits may take: reaching it means the wait was not cut short.
constexpr auto never = std::chrono::seconds{10};

class BreakCleared : public ::testing::Test {
protected:
    void SetUp() override { console::clear_break_request(); }
    void TearDown() override { console::clear_break_request(); }
};

[[nodiscard]] bool readable(int fd) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    return ::poll(&p, 1, 0) == 1;
}

// A screen with text in every cell: its frame is far more than a one-page pipe holds.
console::Screen full_screen() {
    console::Screen s;
    for (int r = 0; r < console::screen_rows; ++r) {
        for (int c = 0; c < console::screen_cols; ++c) {
            const auto v = static_cast<std::uint8_t>(r * 7 + c);
            s.at({.row = console::Row{r}, .col = console::Col{c}}) = {
                .ch = v, .attr = console::TextAttribute{v}};
        }
    }
    return s;
}

using PictureFirstSpeakerTest = BreakCleared;

TEST_F(PictureFirstSpeakerTest, PlaysTheNoteOnlyOnceThePictureIsOut) {
    for (const bool break_comes : {false, true}) {
        SCOPED_TRACE(break_comes ? "a break while the picture waits for room" : "no break");
        console::clear_break_request();
        std::array<int, 2> pipe{};
        ASSERT_EQ(::pipe2(pipe.data(), O_CLOEXEC | O_NONBLOCK), 0);
        if (break_comes) {
            // A one-page pipe that is full: the picture must wait for room.
            ASSERT_GE(::fcntl(pipe[1], F_SETPIPE_SZ, 4096), 0);
            while (::write(pipe[1], "j", 1) == 1) {
            }
        }
        TerminalDisplay display(pipe[1], Renderer{ColorMode::truecolor});
        VirtualClock clock;
        RecordingSpeaker recorded(clock);
        PictureFirstSpeaker speaker(display, recorded);
        display.present(full_screen(), {});
        EXPECT_EQ(display.pending_fd() >= 0, break_comes);
        if (break_comes) {
            console::request_break();
        }
        speaker.tone(console::Hertz{523}, console::Ticks{9});
        EXPECT_EQ(recorded.tones().size(), break_comes ? 0U : 1U);
        EXPECT_EQ(display.pending_fd(), -1);
        ::close(pipe[0]);
        ::close(pipe[1]);
    }
}

class SessionSleepTest : public BreakCleared {
protected:
    void SetUp() override {
        BreakCleared::SetUp();
        open_afresh();
    }
    void TearDown() override {
        session.reset();
        BreakCleared::TearDown();
    }

    // A new session on a new terminal, the break flag cleared.
    void open_afresh() {
        session.reset();
        console::clear_break_request();
        pty = std::make_unique<testing::PtyPair>();
        auto opened =
            TerminalSession::open({.terminal_fd = pty->slave(), .output_fd = pty->slave()});
        if (auto* why = std::get_if<std::string>(&opened)) {
            FAIL() << *why;
        }
        session = std::move(std::get<std::unique_ptr<TerminalSession>>(opened));
    }

    std::unique_ptr<testing::PtyPair> pty;
    std::unique_ptr<TerminalSession> session;
};

TEST_F(SessionSleepTest, PlainSignalsLetItReachItsDeadlineAndTerminationsCutItShort) {
    struct Case {
        const char* what;
        int signal;
        bool terminates;
    };
    const std::array<Case, 4> cases{{
        {"a plain break", SIGINT, false},
        {"a resize", SIGWINCH, false},
        {"SIGTERM", SIGTERM, true},
        {"SIGHUP", SIGHUP, true},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open_afresh();
        ::raise(c.signal);
        const auto deadline = Clock::now() + (c.terminates ? never : milliseconds{1});
        EXPECT_EQ(session->sleep_until(deadline), !c.terminates);
        EXPECT_EQ(Clock::now() >= deadline, !c.terminates);
        EXPECT_EQ(session->terminating(), c.terminates);
        EXPECT_TRUE(readable(session->wake_fd())) << "the wake-up stays for the next wait";
    }
}

TEST_F(SessionSleepTest, ATerminationDuringTheSleepEndsIt) {
    const pthread_t sleeper = ::pthread_self();
    std::thread sender([sleeper] { ::pthread_kill(sleeper, SIGTERM); });
    const auto start = Clock::now();
    EXPECT_FALSE(session->sleep_until(start + never));
    sender.join();
    EXPECT_LT(Clock::now() - start, never);
    EXPECT_TRUE(console::break_requested());
}

// Seen by the sleep itself or by the key wait's wait(), the terminal's going away terminates.
TEST_F(SessionSleepTest, TheTerminalsHangUpTerminates) {
    for (const bool seen_by_sleep : {true, false}) {
        SCOPED_TRACE(seen_by_sleep ? "seen by the sleep" : "seen by the key wait");
        open_afresh();
        pty->hang_up();
        if (!seen_by_sleep) {
            EXPECT_EQ(session->wait(milliseconds{10000}), PortWake::hang_up);
        }
        EXPECT_FALSE(session->sleep_until(Clock::now() + never));
        EXPECT_TRUE(session->terminating());
        EXPECT_TRUE(console::break_requested());
    }
}

// Keys typed during a sleep are handed over as they come: what was queued before it first, then
// each arrival, the sleep going on to its deadline; once the taker has had enough, the rest
// stays queued and wakes nothing.
TEST_F(SessionSleepTest, KeysTypedDuringTheSleepAreHandedOverAsTheyCome) {
    std::vector<std::pair<bool, std::string>> taken;
    session->take_input_while_sleeping([&](bool watched) {
        taken.emplace_back(watched, pty->pending_input());
        // Typed while the sleep goes on: the next arrival.
        const std::string_view next = taken.size() == 1 ? "cd" : "ef";
        [[maybe_unused]] const ssize_t n = ::write(pty->master(), next.data(), next.size());
        return taken.size() < 2;
    });
    pty->type("ab");
    const auto deadline = Clock::now() + milliseconds{100};
    EXPECT_TRUE(session->sleep_until(deadline));
    EXPECT_GE(Clock::now(), deadline);
    EXPECT_EQ(taken, (std::vector<std::pair<bool, std::string>>{{false, "ab"}, {true, "cd"}}));
    EXPECT_EQ(pty->pending_input(), "ef");
}

}  // namespace
}  // namespace kestrim::platform
