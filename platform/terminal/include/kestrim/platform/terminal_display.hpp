#pragma once

#include <cstddef>
#include <string_view>

#include "kestrim/console/devices.hpp"
#include "kestrim/console/screen.hpp"
#include "kestrim/platform/renderer.hpp"

namespace kestrim::platform {

struct WriteOutcome {
    std::size_t writes = 0;  // write calls that sent bytes
    std::size_t bytes = 0;   // bytes sent
    bool failed = false;     // the descriptor refused before all were sent
};

// Writes all of `bytes`, in as many calls as the descriptor takes, waiting while a
// non-blocking one is full.
[[nodiscard]] WriteOutcome write_fully(int fd, std::string_view bytes);

// Shows console frames on a terminal (or whatever the descriptor leads to): each frame's bytes
// go out in one write, so the terminal never shows half a frame between two reads of ours.
class TerminalDisplay final : public console::Display {
public:
    TerminalDisplay(int fd, Renderer renderer);

    void present(const console::Screen& screen, console::CursorState cursor) override;

    // The terminal no longer shows what was last sent (resized, written over, continued after
    // a stop): the next frame repaints every cell.
    void invalidate();
    // Sends the last frame again, in full. For a resize or a continue while a key is awaited,
    // when the console has no new frame to give.
    void repaint();

    // The bytes that leave the terminal usable at the last frame's cursor.
    [[nodiscard]] RestoreBytes restore_bytes() const { return Renderer::restore_bytes(cursor_); }

    struct Stats {
        std::size_t frames = 0;  // frames that had bytes to send
        std::size_t writes = 0;  // write calls that sent bytes
        std::size_t bytes = 0;
        bool failed = false;  // a write failed; later frames repaint in full
    };
    [[nodiscard]] const Stats& stats() const { return stats_; }
    [[nodiscard]] const Renderer& renderer() const { return renderer_; }

private:
    void send(const console::Screen& screen, console::CursorState cursor);

    int fd_;
    Renderer renderer_;
    console::Screen screen_;
    console::CursorState cursor_{};
    bool have_frame_ = false;
    Stats stats_;
};

}  // namespace kestrim::platform
