#pragma once

#include <cstddef>
#include <vector>

#include "kestrim/console/screen.hpp"
#include "kestrim/console/types.hpp"

namespace kestrim::bench {

struct Frame {
    console::Screen screen;
    console::CursorState cursor;
};

// What ncurses sends to draw the same frames on TERM=xterm-256color, colours as the closest of
// the 256 (as the renderer's 256-colour mode picks them).
struct PeerBytes {
    std::size_t setup = 0;            // before the first frame (terminal set-up, not counted)
    std::vector<std::size_t> frames;  // each frame's update, the first one's clear included
};

[[nodiscard]] PeerBytes ncurses_bytes(const std::vector<Frame>& frames);

}  // namespace kestrim::bench
