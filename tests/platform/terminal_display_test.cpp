// The display's contract with the descriptor: a frame is one write where the descriptor takes
// it; a frame the terminal has not taken yet waits and newer pictures replace it, so that one
// diff to the newest goes out once there is room; finish() writes everything unless a break
// ends it; a write error is an orderly stop, a terminal that went away a break. The reader of
// each pipe is driven by the test: nothing here waits for time to pass.

#include "kestrim/platform/terminal_display.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "kestrim/console/break_flag.hpp"
#include "kestrim/console/screen.hpp"
#include "kestrim/platform/output_failed.hpp"
#include "kestrim/platform/renderer.hpp"
#include "kestrim/platform/terminal_keyboard.hpp"
#include "pty_pair.hpp"

namespace kestrim::platform {
namespace {

using console::Col;
using console::CursorState;
using console::Row;
using console::Screen;
using console::TextAttribute;

constexpr CursorState cursor{.position = {.row = Row{3}, .col = Col{4}}, .visible = true};
constexpr std::size_t small_pipe = 4096;
constexpr char can = '\x18';

class Pipe {
public:
    Pipe() {
        std::array<int, 2> fds{};
        if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
        }
        read_ = fds[0];
        write_ = fds[1];
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        ::close(read_);
        ::close(write_);
    }
    [[nodiscard]] int read_end() const { return read_; }
    [[nodiscard]] int write_end() const { return write_; }

    // A pipe of one page, filled up: the next write would block until `drain` makes room.
    void make_small_and_full() {
        ASSERT_GE(::fcntl(write_, F_SETPIPE_SZ, small_pipe), 0);
        ASSERT_EQ(::fcntl(write_, F_SETFL, O_NONBLOCK), 0);
        const std::string junk(small_pipe, 'j');
        while (::write(write_, junk.data(), junk.size()) > 0) {
        }
        ASSERT_EQ(errno, EAGAIN);
    }

    // Everything written so far (the write end stays open).
    [[nodiscard]] std::string drain() const { return testing::read_available(read_); }

    // Reads exactly `size` bytes, blocking.
    std::string read_exactly(std::size_t size) const {
        std::string out;
        std::array<char, 512> buf{};
        while (out.size() < size) {
            const ssize_t n = ::read(read_, buf.data(), std::min(buf.size(), size - out.size()));
            if (n <= 0) {
                break;
            }
            out.append(buf.data(), static_cast<std::size_t>(n));
        }
        return out;
    }

private:
    int read_ = -1;
    int write_ = -1;
};

// The filler `make_small_and_full` left, taken off the front of what was read.
std::string without_filler(const std::string& read) {
    const std::size_t start = read.find_first_not_of('j');
    return start == std::string::npos ? std::string{} : read.substr(start);
}

// A picture whose full frame fits in a pipe: colours change by row.
Screen picture(std::uint8_t seed) {
    Screen s;
    for (int r = 0; r < console::screen_rows; ++r) {
        for (int c = 0; c < console::screen_cols; ++c) {
            s.at({.row = Row{r}, .col = Col{c}}) = {
                .ch = static_cast<std::uint8_t>('A' + (seed + c) % 26),
                .attr = TextAttribute{static_cast<std::uint8_t>(seed + r)}};
        }
    }
    return s;
}

// Colours and characters changing at every cell: a frame far bigger than a small pipe holds.
Screen noise(std::uint8_t seed) {
    Screen s;
    for (int r = 0; r < console::screen_rows; ++r) {
        for (int c = 0; c < console::screen_cols; ++c) {
            const auto v = static_cast<std::uint8_t>(seed + r * 7 + c);
            s.at({.row = Row{r}, .col = Col{c}}) = {.ch = v, .attr = TextAttribute{v}};
        }
    }
    return s;
}

// `base` with one cell changed: a frame of a few bytes.
Screen with_mark(Screen base, int col) {
    base.at({.row = Row{9}, .col = Col{col}}) = {.ch = '!', .attr = TextAttribute{0x4F}};
    return base;
}

// Sends everything pending, reading the pipe as the display fills it.
std::string flush_through(TerminalDisplay& display, const Pipe& pipe) {
    std::string got;
    while (display.has_pending()) {
        got += pipe.drain();
        display.flush_some();
    }
    return got + pipe.drain();
}

class BreakGuard {
public:
    BreakGuard() { console::clear_break_request(); }
    BreakGuard(const BreakGuard&) = delete;
    BreakGuard& operator=(const BreakGuard&) = delete;
    ~BreakGuard() { console::clear_break_request(); }
};

TEST(TerminalDisplay, WritesEachFrameOnceAndNothingWhenUnchanged) {
    Pipe pipe;
    TerminalDisplay display(pipe.write_end(), Renderer{ColorMode::palette256});
    Renderer expected{ColorMode::palette256};

    Screen s = picture(1);
    display.present(s, cursor);
    EXPECT_EQ(pipe.drain(), expected.frame(s, cursor));
    s = with_mark(s, 9);
    display.present(s, cursor);
    EXPECT_EQ(pipe.drain(), expected.frame(s, cursor));
    display.present(s, cursor);
    EXPECT_EQ(pipe.drain(), "");

    EXPECT_EQ(display.stats().frames, 2U);
    EXPECT_EQ(display.stats().writes, 2U);
    EXPECT_FALSE(display.has_pending());
    EXPECT_EQ(display.pending_fd(), -1);
    EXPECT_FALSE(display.stats().failed);
}

TEST(TerminalDisplay, RepaintSendsTheLastFrameInFull) {
    Pipe pipe;
    TerminalDisplay display(pipe.write_end(), Renderer{ColorMode::truecolor});
    display.repaint();  // nothing shown yet: nothing to send
    EXPECT_EQ(pipe.drain(), "");

    const Screen a = picture(1);
    const Screen b = picture(2);
    display.present(a, cursor);
    display.present(b, cursor);
    (void)pipe.drain();
    display.repaint();
    Renderer fresh{ColorMode::truecolor};
    EXPECT_EQ(pipe.drain(), fresh.frame(b, cursor));

    // invalidate alone waits for the next frame, which then goes out in full.
    display.invalidate();
    EXPECT_EQ(pipe.drain(), "");
    display.present(b, cursor);
    EXPECT_EQ(pipe.drain(), Renderer{ColorMode::truecolor}.frame(b, cursor));
}

// While the terminal has not taken what it was sent, frames wait and the newest replaces the
// others; once there is room, one diff from what was sent to the newest goes out, in one write.
TEST(TerminalDisplay, FramesWaitingForRoomBecomeOneDiffToTheNewest) {
    Pipe pipe;
    TerminalDisplay display(pipe.write_end(), Renderer{ColorMode::palette256});
    Renderer expected{ColorMode::palette256};
    const Screen first = picture(4);
    display.present(first, cursor);
    EXPECT_EQ(pipe.drain(), expected.frame(first, cursor));

    pipe.make_small_and_full();
    for (int col = 10; col < 20; ++col) {
        display.present(with_mark(first, col), cursor);
    }
    const Screen last = picture(5);
    display.present(last, cursor);
    EXPECT_TRUE(display.has_pending());
    EXPECT_EQ(display.pending_fd(), pipe.write_end());
    EXPECT_FALSE(display.frame_cut());
    EXPECT_EQ(display.stats().frames, 1U);
    EXPECT_EQ(display.stats().held, 10U);

    const std::size_t writes = display.stats().writes;
    EXPECT_EQ(without_filler(flush_through(display, pipe)), expected.frame(last, cursor));
    EXPECT_EQ(display.stats().frames, 2U);
    EXPECT_EQ(display.stats().writes, writes + 1);
}

// A frame bigger than the room: sent in parts as the reader makes room, all of it and in
// order; a picture that comes meanwhile waits for it and then goes as one diff from it.
TEST(TerminalDisplay, RestOfAFrameGoesBeforeTheDiffToANewerOne) {
    Pipe pipe;
    pipe.make_small_and_full();
    (void)pipe.drain();
    Renderer expected{ColorMode::truecolor};
    const Screen big = noise(9);
    const std::string want_big = expected.frame(big, cursor);
    ASSERT_GT(want_big.size(), 3 * small_pipe);

    TerminalDisplay display(pipe.write_end(), Renderer{ColorMode::truecolor});
    display.present(big, cursor);
    EXPECT_TRUE(display.frame_cut());
    const Screen next = with_mark(big, 30);
    display.present(next, cursor);

    const std::string want_next = expected.frame(next, cursor);
    EXPECT_EQ(flush_through(display, pipe), want_big + want_next);
    EXPECT_FALSE(display.frame_cut());
    EXPECT_EQ(display.stats().frames, 2U);
    EXPECT_EQ(display.stats().bytes, want_big.size() + want_next.size());
}

// finish() waits for room until everything is out: here a reader takes the bytes as they come.
TEST(TerminalDisplay, FinishWritesEverythingOnAFullDescriptor) {
    Pipe pipe;
    pipe.make_small_and_full();
    (void)pipe.drain();
    const Screen s = noise(3);
    const std::string want = Renderer{ColorMode::truecolor}.frame(s, cursor);

    TerminalDisplay display(pipe.write_end(), Renderer{ColorMode::truecolor});
    std::string got;
    std::thread reader([&] { got = pipe.read_exactly(want.size()); });
    display.present(s, cursor);
    display.finish();
    reader.join();

    EXPECT_EQ(got, want);
    EXPECT_FALSE(display.has_pending());
    EXPECT_GT(display.stats().writes, 1U);
}

// A break ends a blocked finish() at once, whether it came before the wait or wakes it. The
// picture is then unknown: the next frame is a full one, led by CAN when one was cut.
TEST(TerminalDisplay, BreakEndsAWaitingFinishAndTheNextFrameStartsAfresh) {
    const BreakGuard guard;
    for (const bool break_first : {true, false}) {
        SCOPED_TRACE(break_first ? "break before the wait" : "break during the wait");
        console::clear_break_request();
        Pipe output;
        Pipe wake;
        output.make_small_and_full();
        (void)output.drain();
        TerminalDisplay display(output.write_end(), Renderer{ColorMode::truecolor},
                                wake.read_end());
        const Screen s = noise(5);
        display.present(s, cursor);
        ASSERT_TRUE(display.frame_cut());

        std::thread signal_handler;
        if (break_first) {
            console::request_break();
        } else {
            // As the break signal's handler does: the flag, then a byte in the wake pipe.
            signal_handler = std::thread([&] {
                console::request_break();
                const char byte = 0;
                EXPECT_EQ(::write(wake.write_end(), &byte, 1), 1);
            });
        }
        display.finish();
        if (signal_handler.joinable()) {
            signal_handler.join();
        }
        EXPECT_FALSE(display.has_pending());
        EXPECT_TRUE(display.frame_cut());
        EXPECT_EQ(testing::read_available(wake.read_end()).size(), break_first ? 0U : 1U)
            << "the wake-up stays for the key wait";

        console::clear_break_request();
        (void)output.drain();
        display.present(s, cursor);
        EXPECT_EQ(flush_through(display, output),
                  can + Renderer{ColorMode::truecolor}.frame(s, cursor));
        EXPECT_FALSE(display.frame_cut());
    }
}

// A wake-up that is no break (a resize) does not end finish(), nor is it taken from the pipe.
TEST(TerminalDisplay, OtherWakeUpsLeaveFinishWaiting) {
    const BreakGuard guard;
    Pipe output;
    Pipe wake;
    output.make_small_and_full();
    (void)output.drain();
    const char byte = 0;
    ASSERT_EQ(::write(wake.write_end(), &byte, 1), 1);
    const Screen s = noise(7);
    const std::string want = Renderer{ColorMode::truecolor}.frame(s, cursor);

    TerminalDisplay display(output.write_end(), Renderer{ColorMode::truecolor}, wake.read_end());
    std::string got;
    std::thread reader([&] { got = output.read_exactly(want.size()); });
    display.present(s, cursor);
    display.finish();
    reader.join();

    EXPECT_EQ(got, want);
    EXPECT_EQ(testing::read_available(wake.read_end()).size(), 1U);
}

// A descriptor that refuses for good ends the run with the error; a frame that can be written
// later is a full one.
TEST(TerminalDisplay, WriteErrorThrowsAndTheNextFrameRepaints) {
    struct Refusal {
        const char* target;
        int flags;
        int error;
    };
    for (const Refusal& refusal :
         {Refusal{"/dev/full", O_WRONLY, ENOSPC}, Refusal{"/dev/null", O_RDONLY, EBADF}}) {
        SCOPED_TRACE(refusal.target);
        const int fd = ::open(refusal.target, refusal.flags | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        TerminalDisplay display(fd, Renderer{ColorMode::palette256});
        const Screen s = picture(3);
        try {
            display.present(s, cursor);
            ADD_FAILURE() << "no OutputFailed";
        } catch (const OutputFailed& failed) {
            EXPECT_EQ(failed.error, refusal.error);
        }
        EXPECT_TRUE(display.stats().failed);
        EXPECT_FALSE(display.has_pending());

        // The same descriptor number now leads somewhere that takes the bytes.
        Pipe pipe;
        ASSERT_EQ(::dup2(pipe.write_end(), fd), fd);
        display.present(s, cursor);
        EXPECT_EQ(pipe.drain(), Renderer{ColorMode::palette256}.frame(s, cursor));
        ::close(fd);
    }
}

// A terminal that went away (its other side closed) is a hang-up: a break, not an error.
TEST(TerminalDisplay, TerminalGoneIsABreak) {
    const BreakGuard guard;
    auto pty = std::make_unique<testing::PtyPair>();
    const int program_side = ::dup(pty->slave());
    ASSERT_GE(program_side, 0);
    TerminalDisplay display(program_side, Renderer{ColorMode::palette256});
    pty.reset();

    EXPECT_NO_THROW(display.present(picture(1), cursor));
    EXPECT_TRUE(console::break_requested());
    EXPECT_NO_THROW(display.finish());
    ::close(program_side);
}

// Bytes written over the picture (a notice) drop what waited, cancel a cut sequence, and leave
// the picture unknown.
TEST(TerminalDisplay, WriteOverDropsWhatWaitedAndCancelsACutFrame) {
    Pipe pipe;
    pipe.make_small_and_full();
    (void)pipe.drain();
    TerminalDisplay display(pipe.write_end(), Renderer{ColorMode::truecolor});
    const Screen s = noise(2);
    display.present(s, cursor);
    display.present(picture(1), cursor);
    const std::string part = pipe.drain();

    display.write_over("notice");
    EXPECT_EQ(pipe.drain(), std::string(1, can) + "notice");
    EXPECT_FALSE(display.has_pending());
    EXPECT_LT(part.size(), Renderer{ColorMode::truecolor}.frame(s, cursor).size());

    display.present(s, cursor);
    EXPECT_EQ(flush_through(display, pipe), Renderer{ColorMode::truecolor}.frame(s, cursor));
}

TEST(TerminalDisplay, RestoreBytesCancelASequenceFirst) {
    Pipe pipe;
    TerminalDisplay display(pipe.write_end(), Renderer{ColorMode::palette256});
    display.present(picture(1), cursor);
    EXPECT_EQ(display.restore_bytes().view(),
              can + std::string(Renderer::restore_bytes(cursor).view()));
}

// The key wait sends the waiting frame when the descriptor has room, and still gives the key.
TEST(TerminalDisplay, KeyWaitSendsTheWaitingFrame) {
    Pipe output;
    Pipe keys;
    TerminalDisplay display(output.write_end(), Renderer{ColorMode::palette256});
    TerminalKeyboard keyboard(
        keys.read_end(), -1, KeyDecoder{}, {},
        {.fd = [&] { return display.pending_fd(); }, .flush = [&] { display.flush_some(); }});
    output.make_small_and_full();
    const Screen s = picture(6);
    ASSERT_LT(Renderer{ColorMode::palette256}.frame(s, cursor).size(), small_pipe);
    display.present(s, cursor);
    ASSERT_TRUE(display.has_pending());

    std::string got = output.drain();
    ASSERT_EQ(::write(keys.write_end(), "a", 1), 1);
    EXPECT_EQ(keyboard.next_key(), console::KeyEvent::character('a'));
    EXPECT_FALSE(display.has_pending());
    got += output.drain();
    EXPECT_EQ(without_filler(got), Renderer{ColorMode::palette256}.frame(s, cursor));
}

}  // namespace
}  // namespace kestrim::platform
