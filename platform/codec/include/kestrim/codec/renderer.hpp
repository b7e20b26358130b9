#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kestrim/codec/palette.hpp"
#include "kestrim/codec/render_emit.hpp"
#include "kestrim/codec/render_plan.hpp"
#include "kestrim/codec/sequences.hpp"
#include "kestrim/console/screen.hpp"
#include "kestrim/console/types.hpp"

namespace kestrim::platform {

// The bytes that leave the terminal usable: line drawing off, colours reset, the cursor placed
// and shown. Fixed size and built without allocating, so that a signal handler can write a
// copy made earlier.
struct RestoreBytes {
    std::array<char, 48> bytes{};
    std::size_t size = 0;
    [[nodiscard]] std::string_view view() const { return {bytes.data(), size}; }
};

// Turns console frames into terminal output. It keeps a picture of what the terminal shows, so
// a frame writes only the cells and colours that changed, and takes the cheapest way there
// (cursor moves, rewriting a few unchanged cells, erases where the terminal has them). Rows
// the frame left as they were cost a comparison and nothing more. The picture is the
// terminal's rows 1-25 and columns 1-80. Glyphs are written in the encoding's character set,
// and a frame leaves the terminal's line drawing off. Pure: no I/O.
//
// Anything else written to the terminal in between (a notice, a shell after a stop) makes the
// picture wrong: call invalidate() before the next frame.
class Renderer {
public:
    explicit Renderer(ColorMode mode, TerminalFeatures features = {},
                      const TextEncoding& encoding = {});

    // The bytes that bring the terminal from the last frame to this one, cursor included; empty
    // when the terminal already shows it.
    [[nodiscard]] std::string frame(const console::Screen& screen, console::CursorState cursor);

    // The next frame repaints every cell (the first frame, after a resize or a stop).
    void invalidate();

    // Line drawing off, colours reset and the cursor shown at `cursor`: what leaves the
    // terminal usable.
    [[nodiscard]] RestoreBytes restore_bytes(console::CursorState cursor) const noexcept;

    // What turns the terminal's line drawing off (empty where it is never turned on): what
    // must come before other text once a frame has been cut short.
    [[nodiscard]] std::string_view line_drawing_off() const {
        return sequences_.line_drawing_off();
    }

private:
    struct Span {
        int first = 0;
        int last = 0;
    };
    // The cells of row `row` that changed since the last frame, or that the cursor moved onto
    // or off (`cursor_cell` counts over the whole screen; -1 for none): all when the picture is
    // not known, none when the row is as it was.
    [[nodiscard]] std::optional<Span> changed_span(const console::Screen& screen, int row,
                                                   int cursor_cell) const;
    // Fills wish_ with what row `row` of `screen` wants, the cursor showing the foreground of
    // cell `cursor_cell` (counted over the whole screen; -1 for none). False when the terminal
    // shows the row right already.
    [[nodiscard]] bool wish_for(const console::Screen& screen, int row, int cursor_cell);

    Sequences sequences_;
    TerminalPicture picture_;
    RowWish wish_;               // the row being drawn
    console::Screen last_;       // the frame the picture shows
    int last_cursor_cell_ = -1;  // the cell under its visible cursor, or -1
    std::optional<bool> cursor_visible_;
    bool valid_ = false;
};

}  // namespace kestrim::platform
