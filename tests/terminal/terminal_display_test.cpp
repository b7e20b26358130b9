// The display's contract with the descriptor: a frame is one write where the descriptor takes
// it; a frame the terminal has not taken yet waits and newer pictures replace it, so that one
// diff to the newest goes out once there is room; finish() writes everything unless a break
// ends it; a write error is an orderly stop, a terminal that went away a break. The reader of
// each pipe is driven by the test: nothing here waits for time to pass.

#include "kestrim/terminal/terminal_display.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "kestrim/codec/charset.hpp"
#include "kestrim/codec/renderer.hpp"
#include "kestrim/console/break_flag.hpp"
#include "kestrim/console/screen.hpp"
#include "kestrim/terminal/output_failed.hpp"
#include "kestrim/terminal/terminal_keyboard.hpp"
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
    while (display.pending_fd() >= 0) {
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
    EXPECT_EQ(display.pending_fd(), pipe.write_end());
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
    const Screen next = with_mark(big, 30);
    display.present(next, cursor);

    const std::string want_next = expected.frame(next, cursor);
    EXPECT_EQ(flush_through(display, pipe), want_big + want_next);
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
    EXPECT_EQ(display.pending_fd(), -1);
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
        ASSERT_GT(Renderer{ColorMode::truecolor}.frame(s, cursor).size(), small_pipe);
        display.present(s, cursor);  // cut: the pipe takes a part of it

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
        EXPECT_EQ(display.pending_fd(), -1);
        EXPECT_EQ(testing::read_available(wake.read_end()).size(), break_first ? 0U : 1U)
            << "the wake-up stays for the key wait";

        console::clear_break_request();
        (void)output.drain();
        display.present(s, cursor);
        EXPECT_EQ(flush_through(display, output),
                  can + Renderer{ColorMode::truecolor}.frame(s, cursor));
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
        EXPECT_EQ(display.pending_fd(), -1);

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

// A terminal of ASCII that draws its boxes with xterm's line drawing.
Renderer ascii_with_line_drawing() {
    return Renderer{
        ColorMode::truecolor,
        {},
        {.charset = Charset::ascii,
         .line_drawing = line_drawing_from("lqqkmjxq", "\x1b(0", "\x1b(B", "", Charset::ascii)}};
}

// Bytes written over the picture (a notice) drop what waited, cancel a cut sequence (and turn
// off the line drawing that the cut frame may have left on), and leave the picture unknown.
TEST(TerminalDisplay, WriteOverDropsWhatWaitedAndCancelsACutFrame) {
    for (const auto& [renderer, cancel] :
         {std::pair{Renderer{ColorMode::truecolor}, std::string(1, can)},
          std::pair{ascii_with_line_drawing(), can + std::string("\x1b(B")}}) {
        Pipe pipe;
        pipe.make_small_and_full();
        (void)pipe.drain();
        TerminalDisplay display(pipe.write_end(), renderer);
        const Screen s = noise(2);
        display.present(s, cursor);
        display.present(picture(1), cursor);
        const std::string part = pipe.drain();

        display.write_over("notice");
        EXPECT_EQ(pipe.drain(), cancel + "notice");
        EXPECT_EQ(display.pending_fd(), -1);
        EXPECT_LT(part.size(), Renderer{renderer}.frame(s, cursor).size());

        display.present(s, cursor);
        EXPECT_EQ(flush_through(display, pipe), Renderer{renderer}.frame(s, cursor));
    }
}

// The restore's CAN is the session's, sent once before whatever the restore bytes are: the
// display's are those of the newest frame's cursor alone.
TEST(TerminalDisplay, RestoreBytesLeaveTheCancelToTheSession) {
    for (const Renderer& renderer : {Renderer{ColorMode::palette256}, ascii_with_line_drawing()}) {
        Pipe pipe;
        TerminalDisplay display(pipe.write_end(), renderer);
        display.present(picture(1), cursor);
        EXPECT_EQ(display.restore_bytes().view(), Renderer{renderer}.restore_bytes(cursor).view());
        EXPECT_EQ(display.restore_bytes().view().find(can), std::string_view::npos);
    }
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
    ASSERT_EQ(display.pending_fd(), output.write_end());

    std::string got = output.drain();
    ASSERT_EQ(::write(keys.write_end(), "a", 1), 1);
    EXPECT_EQ(keyboard.next_key(), console::KeyEvent::character('a'));
    EXPECT_EQ(display.pending_fd(), -1);
    got += output.drain();
    EXPECT_EQ(without_filler(got), Renderer{ColorMode::palette256}.frame(s, cursor));
}

// On a line that tells what its output queue holds (a serial line), a frame is made only once no
// more than half the last one is still to go there: the picture is never far behind the
// newest, and the frames between are never sent.
TEST(TerminalDisplay, WaitsWhileTheLineStillHoldsMoreThanHalfTheLastFrame) {
    Pipe pipe;
    std::size_t queued = 0;
    TerminalDisplay display{
        pipe.write_end(), Renderer{ColorMode::palette256}, -1, nullptr, nullptr, [&queued] {
            return std::optional<std::size_t>{queued};
        }};
    Renderer expected{ColorMode::palette256};
    const Screen first = picture(1);
    display.present(first, cursor);
    const std::string sent = pipe.drain();
    ASSERT_EQ(sent, expected.frame(first, cursor));
    ASSERT_GT(sent.size() / 2, 256U) << "more than the line's wake-up mark";
    queued = sent.size();  // none of it has gone down the line yet
    display.present(with_mark(first, 10), cursor);
    const Screen newest = with_mark(first, 40);
    display.present(newest, cursor);
    EXPECT_EQ(pipe.drain(), "");
    EXPECT_EQ(display.pending_fd(), pipe.write_end()) << "the key wait watches the line";
    queued = sent.size() / 2 + 1;
    display.flush_some();
    EXPECT_EQ(pipe.drain(), "") << "more than half of the last frame still to go";
    queued = sent.size() / 2;
    display.flush_some();
    EXPECT_EQ(pipe.drain(), expected.frame(newest, cursor));
    EXPECT_EQ(display.stats().held, 1U);
}

// --- pacing by the terminal's answers --------------------------------------------------------

using Millis = FrameReceipts::Millis;
constexpr std::string_view request = FrameReceipts::request;

// The receipts' decision, step by step on a virtual clock: what may go, what is owed, and when
// a frame waiting for an answer goes without one.
TEST(FrameReceipts, AFrameGoesOnceTheLastIsAnsweredOrItsAnswerIsLate) {
    enum class Do : std::uint8_t { nothing, send, answer };
    struct Step {
        const char* what;
        int at_ms;
        Do action;
        bool may_send;
        std::size_t owed;
        int overdue_in_ms;  // -1: may_send holds without it
        int end_wait_ms;
    };
    const std::vector<std::vector<Step>> runs = {
        {
            {"nothing asked yet", 0, Do::nothing, true, 0, -1, 0},
            {"the first request, before the first frame", 0, Do::send, true, 1, -1, 2000},
            {"the first frame's", 0, Do::send, false, 2, 2000, 2000},
            {"the first answered", 30, Do::answer, false, 1, 4970, 4970},
            {"the frame answered", 900, Do::answer, true, 0, -1, 0},
            {"the next frame", 1000, Do::send, false, 1, 5000, 5000},
            {"its answer is late", 5999, Do::nothing, false, 1, 1, 1},
            {"and taken as lost", 6000, Do::nothing, true, 1, -1, 0},
            {"what was owed is forgotten", 6000, Do::send, false, 1, 5000, 5000},
            {"a late answer counts for the newer", 6500, Do::answer, true, 0, -1, 0},
            {"an answer nobody asked for", 6600, Do::answer, true, 0, -1, 0},
        },
        {
            {"the first request", 0, Do::send, true, 1, -1, 2000},
            {"the first frame's", 10, Do::send, false, 2, 1990, 1990},
            {"no answer yet", 1999, Do::nothing, false, 2, 1, 1},
            {"a terminal that does not answer", 2000, Do::nothing, true, 0, -1, 0},
            {"its answer, after all", 3000, Do::answer, false, 1, 2010, 2010},
        },
    };
    for (const auto& run : runs) {
        Millis now{0};
        FrameReceipts receipts{[&now] { return now; }};
        for (const Step& step : run) {
            SCOPED_TRACE(step.what);
            now = Millis{step.at_ms};
            if (step.action == Do::send) {
                receipts.sent();
            } else if (step.action == Do::answer) {
                receipts.answered();
            }
            EXPECT_EQ(receipts.may_send(), step.may_send);
            EXPECT_EQ(receipts.owed(), step.owed);
            EXPECT_EQ(receipts.overdue_in(), Millis{step.overdue_in_ms});
            EXPECT_EQ(receipts.end_wait(), Millis{step.end_wait_ms});
        }
    }
}

// A display whose frames are paced by the terminal's answers, on a virtual clock.
struct PacedDisplay {
    // Presents the first frame: it is led by a request and followed by one.
    void first(const Screen& screen) {
        display.present(screen, cursor);
        EXPECT_EQ(pipe.drain(),
                  std::string(request) + expected.frame(screen, cursor) + std::string(request));
    }

    Millis now{0};
    FrameReceipts receipts{[this] { return now; }};
    Pipe pipe;
    TerminalDisplay display{pipe.write_end(), Renderer{ColorMode::palette256}, -1, &receipts};
    Renderer expected{ColorMode::palette256};
};

// The first frame is led by a request of its own and followed by one; while its answer is
// owed, newer pictures wait and replace each other; the answers let one diff to the newest go.
TEST(TerminalDisplay, PacedFramesWaitForTheTerminalsAnswer) {
    PacedDisplay d;
    const Screen first = picture(1);
    d.first(first);
    for (int col = 10; col < 20; ++col) {
        d.display.present(with_mark(first, col), cursor);
    }
    EXPECT_EQ(d.pipe.drain(), "");
    EXPECT_EQ(d.display.pending_fd(), -1) << "nothing to wait for room for";
    EXPECT_EQ(d.display.answer_wait(), FrameReceipts::first_answer_limit);

    d.receipts.answered();  // the first request: the terminal answers
    d.display.flush_some();
    EXPECT_EQ(d.pipe.drain(), "") << "the frame is still in flight";
    d.receipts.answered();
    d.display.flush_some();
    EXPECT_EQ(d.pipe.drain(),
              d.expected.frame(with_mark(first, 19), cursor) + std::string(request));
    EXPECT_EQ(d.display.stats().held, 9U);
    EXPECT_EQ(d.display.answer_wait(), Millis{-1});
}

// finish() does not wait for answers: a tone is heard with its picture, and the end has sent
// the newest one.
TEST(TerminalDisplay, FinishSendsTheNewestPictureWithoutWaitingForAnswers) {
    PacedDisplay d;
    const Screen first = picture(1);
    d.first(first);
    const Screen last = with_mark(first, 40);
    d.display.present(last, cursor);
    d.display.finish();
    EXPECT_EQ(d.pipe.drain(), d.expected.frame(last, cursor) + std::string(request));
    EXPECT_EQ(d.receipts.owed(), 3U);
}

// A terminal that has not answered its first request within the limit does not answer: frames
// go without requests, as the descriptor takes them.
TEST(TerminalDisplay, WithoutAnswersFramesGoAfterTheFirstLimit) {
    PacedDisplay d;
    const Screen first = picture(1);
    d.first(first);
    const Screen next = with_mark(first, 40);
    d.display.present(next, cursor);
    d.now = FrameReceipts::first_answer_limit - Millis{1};
    EXPECT_EQ(d.display.answer_wait(), Millis{1});
    d.now = FrameReceipts::first_answer_limit;
    EXPECT_EQ(d.display.pending_fd(), d.pipe.write_end()) << "the key wait watches for room";
    d.display.flush_some();
    EXPECT_EQ(d.pipe.drain(), d.expected.frame(next, cursor));
    EXPECT_EQ(d.receipts.owed(), 0U) << "the end waits for nothing";
}

// A frame that is dropped part-way (a notice written over it) took its request with it: none
// is owed for it, and the next frame is not held for it.
TEST(TerminalDisplay, AFrameCutShortOwesNoAnswer) {
    PacedDisplay d;
    d.first(picture(1));
    d.receipts.answered();
    d.receipts.answered();
    d.pipe.make_small_and_full();
    (void)d.pipe.drain();
    d.display.present(noise(3), cursor);  // bigger than the pipe: cut
    (void)d.pipe.drain();
    d.display.write_over("notice");
    static_cast<void>(d.pipe.drain());
    EXPECT_EQ(d.receipts.owed(), 0U);
    d.display.present(picture(2), cursor);
    EXPECT_EQ(flush_through(d.display, d.pipe),
              Renderer{ColorMode::palette256}.frame(picture(2), cursor) + std::string(request));
}

// The key wait takes the terminal's answers (no keys) and sends the picture that waited.
TEST(TerminalDisplay, KeyWaitTakesTheAnswersAndSendsTheWaitingPicture) {
    PacedDisplay d;
    Pipe keys;
    TerminalKeyboard keyboard(keys.read_end(), -1, KeyDecoder{}, {},
                              {.fd = [&] { return d.display.pending_fd(); },
                               .flush = [&] { d.display.flush_some(); },
                               .due = [&] { return d.display.answer_wait(); },
                               .receipts = &d.receipts});
    const Screen first = picture(1);
    d.first(first);
    const Screen next = with_mark(first, 40);
    d.display.present(next, cursor);
    ASSERT_EQ(::write(keys.write_end(), "[0n[0na", 9), 9);
    EXPECT_EQ(keyboard.next_key(), console::KeyEvent::character('a'));
    EXPECT_EQ(d.pipe.drain(), d.expected.frame(next, cursor) + std::string(request));
}

// --- who the terminal is ----------------------------------------------------------------------

// A picture with a long run of a box character in one row and of a letter in another, which
// repeats shorten.
Screen with_rules(const Screen& s) {
    Screen out = s;
    for (int c = 5; c < 60; ++c) {
        out.at({.row = Row{12}, .col = Col{c}}) = {.ch = 0xC4, .attr = TextAttribute{0x1E}};
        out.at({.row = Row{14}, .col = Col{c}}) = {.ch = '=', .attr = TextAttribute{0x1E}};
    }
    return out;
}

// The first frame is led by the question of who the terminal is, asked once and never waited
// for; frames use REP only once the terminal has named itself as one that repeats correctly,
// and only for the characters it repeats (tmux: ASCII).
TEST(TerminalDisplay, AsksWhoTheTerminalIsAndRepeatsOnlyOnItsWord) {
    struct NameCase {
        const char* what;
        std::optional<std::string> name;
        Repeats repeats;
        std::size_t runs;  // runs repeated: CSI n b
    };
    const std::array<NameCase, 5> cases = {{
        {"no answer", std::nullopt, Repeats::none, 0},
        {"xterm", "XTerm(379)", Repeats::all, 2},
        {"tmux", "tmux 3.3a", Repeats::ascii, 1},
        {"a terminal not known to repeat", "kitty(0.26.5)", Repeats::none, 0},
        {"a name that only looks like one", "xterm", Repeats::none, 0},
    }};
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        TerminalIdentity identity{[] { return Millis{0}; }};
        Pipe pipe;
        TerminalDisplay display{pipe.write_end(), Renderer{ColorMode::palette256}, -1, nullptr,
                                &identity};
        Renderer expected{ColorMode::palette256};
        const Screen first = picture(1);
        display.present(first, cursor);
        EXPECT_EQ(pipe.drain(),
                  std::string(TerminalIdentity::request) + expected.frame(first, cursor));
        EXPECT_FALSE(identity.due());
        if (c.name) {
            identity.named(*c.name);
        }
        identity.answered();
        const Screen next = with_rules(first);
        display.present(next, cursor);
        expected.allow_repeat(c.repeats);
        const std::string sent = pipe.drain();
        EXPECT_EQ(sent, expected.frame(next, cursor)) << "no second request";
        EXPECT_EQ(static_cast<std::size_t>(std::count(sent.begin(), sent.end(), 'b')), c.runs);
    }
}

}  // namespace
}  // namespace kestrim::platform
