// The display's contract with the descriptor: a frame is one write (more only when the other
// end takes part of it), nothing is written when nothing changed, and the last frame can be
// sent again in full.

#include "kestrim/platform/terminal_display.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>
#include <thread>

#include "kestrim/console/screen.hpp"
#include "kestrim/platform/renderer.hpp"
#include "pty_pair.hpp"

namespace kestrim::platform {
namespace {

using console::Col;
using console::CursorState;
using console::Row;
using console::Screen;
using console::TextAttribute;

constexpr CursorState cursor{.position = {.row = Row{3}, .col = Col{4}}, .visible = true};

class Pipe {
public:
    Pipe() {
        std::array<int, 2> fds{};
        if (::pipe(fds.data()) != 0) {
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
    [[nodiscard]] int write_end() const { return write_; }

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

// Colours and characters changing at every cell: a frame far bigger than a pipe holds.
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

TEST(TerminalDisplay, WritesEachFrameOnceAndNothingWhenUnchanged) {
    Pipe pipe;
    TerminalDisplay display(pipe.write_end(), Renderer{ColorMode::palette256});
    Renderer expected{ColorMode::palette256};

    Screen s = picture(1);
    display.present(s, cursor);
    EXPECT_EQ(pipe.drain(), expected.frame(s, cursor));
    s.at({.row = Row{9}, .col = Col{9}}) = {.ch = '!', .attr = TextAttribute{0x4F}};
    display.present(s, cursor);
    EXPECT_EQ(pipe.drain(), expected.frame(s, cursor));
    display.present(s, cursor);
    EXPECT_EQ(pipe.drain(), "");

    EXPECT_EQ(display.stats().frames, 2U);
    EXPECT_EQ(display.stats().writes, 2U);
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

// A frame bigger than the pipe, on a non-blocking descriptor: written in parts as the reader
// makes room, all of it, in order.
TEST(TerminalDisplay, FinishesFrameOnPartialWritesAndFullPipe) {
    Pipe pipe;
    ASSERT_GE(::fcntl(pipe.write_end(), F_SETPIPE_SZ, 4096), 0);
    ASSERT_EQ(::fcntl(pipe.write_end(), F_SETFL, O_NONBLOCK), 0);
    const Screen s = noise(9);
    const std::string want = Renderer{ColorMode::truecolor}.frame(s, cursor);
    ASSERT_GT(want.size(), 3 * 4096U);

    std::string got;
    std::thread reader([&] { got = pipe.read_exactly(want.size()); });
    TerminalDisplay display(pipe.write_end(), Renderer{ColorMode::truecolor});
    display.present(s, cursor);
    reader.join();

    EXPECT_EQ(got, want);
    EXPECT_EQ(display.stats().frames, 1U);
    EXPECT_GT(display.stats().writes, 1U);
    EXPECT_EQ(display.stats().bytes, want.size());
    EXPECT_FALSE(display.stats().failed);
}

// A descriptor that refuses: the failure is noted and, since the terminal may show anything
// now, the next frame that can be written is a full one.
TEST(TerminalDisplay, FailedWriteLeadsToFullRepaint) {
    const int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    TerminalDisplay display(fd, Renderer{ColorMode::palette256});
    const Screen s = picture(3);
    display.present(s, cursor);
    EXPECT_TRUE(display.stats().failed);
    EXPECT_EQ(display.stats().writes, 0U);

    // The same descriptor number now leads somewhere that takes the bytes.
    Pipe pipe;
    ASSERT_EQ(::dup2(pipe.write_end(), fd), fd);
    display.present(s, cursor);
    EXPECT_EQ(pipe.drain(), Renderer{ColorMode::palette256}.frame(s, cursor));
    ::close(fd);
}

}  // namespace
}  // namespace kestrim::platform
