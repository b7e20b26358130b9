#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrim/console/screen.hpp"
#include "kestrim/console/types.hpp"
#include "kestrim/platform/palette.hpp"

namespace kestrim::platform {

// Sequences beyond cursor moves and colours that the terminal is trusted with. Both save bytes
// on long runs, but a terminal that lacks them (or erases without the current background)
// would show a garbled picture, so they are off unless the terminal is known to have them.
struct TerminalFeatures {
    bool erase_characters = false;  // ECH, erasing in the current background colour
    bool repeat_character = false;  // REP, repeating the ASCII character just printed
    friend constexpr bool operator==(TerminalFeatures, TerminalFeatures) = default;
};

// The bytes that leave the terminal usable: colours reset, the cursor placed and shown. Fixed
// size and built without allocating, so that a signal handler can write a copy made earlier.
struct RestoreBytes {
    std::array<char, 32> bytes{};
    std::size_t size = 0;
    [[nodiscard]] std::string_view view() const { return {bytes.data(), size}; }
};

// Turns console frames into terminal output. It keeps a copy of what the terminal shows, so a
// frame writes only the cells and colours that changed, and takes the cheapest way there
// (cursor moves, rewriting a few unchanged cells, repeats and erases where the terminal has
// them). The picture is the terminal's rows 1-25 and columns 1-80. Pure: no I/O.
//
// Anything else written to the terminal in between (a notice, a shell after a stop) makes the
// copy wrong: call invalidate() before the next frame.
class Renderer {
public:
    explicit Renderer(ColorMode mode, TerminalFeatures features = {});

    // The bytes that bring the terminal from the last frame to this one, cursor included; empty
    // when the terminal already shows it.
    [[nodiscard]] std::string frame(const console::Screen& screen, console::CursorState cursor);

    // The next frame repaints every cell (the first frame, after a resize or a stop).
    void invalidate();

    // Colours reset and the cursor shown at `cursor`: what leaves the terminal usable.
    [[nodiscard]] std::string restore(console::CursorState cursor) const;
    [[nodiscard]] static RestoreBytes restore_bytes(console::CursorState cursor) noexcept;

    [[nodiscard]] ColorMode mode() const { return mode_; }
    [[nodiscard]] TerminalFeatures features() const { return features_; }

private:
    // What a cell looks like to the renderer: colours as the mode writes them. Colour modes use
    // fg 0-15 and bg 0-7; monochrome leaves both at -1 and uses the flags.
    struct Pen {
        std::int8_t fg = -1;
        std::int8_t bg = -1;
        bool bold = false;
        bool reverse = false;
        bool blink = false;
        friend constexpr bool operator==(Pen, Pen) = default;
    };
    // A cell as the terminal shows it. After an erase only the background is known.
    struct Shown {
        std::uint8_t glyph = ' ';
        Pen pen;
        bool exact = false;
    };
    // Where the terminal's cursor is. After the last column is written the column is not
    // known: the terminal either holds a pending wrap there or sits one column further on.
    struct Cursor {
        int row = 0;
        int col = 0;
        bool row_known = false;
        bool col_known = false;
    };

    // The frame's wish for one cell.
    struct Wanted {
        std::uint8_t glyph = ' ';
        Pen pen;
        bool need = false;        // the terminal does not show it yet
        bool fg_visible = false;  // a blank under the visible cursor shows its foreground
    };

    void render_row(int row, const Wanted* wanted, std::string& out);

    // The parameters of one SGR sequence; none when the pen does not change.
    struct Sgr {
        std::array<std::string_view, 6> params{};
        std::size_t count = 0;
        void add(std::string_view p) { params[count++] = p; }
        [[nodiscard]] std::size_t size() const;
        void append_to(std::string& out) const;
    };

    [[nodiscard]] Pen pen_for(console::TextAttribute attr) const;
    [[nodiscard]] bool looks_same(std::uint8_t glyph, Pen want, const Shown& shown,
                                  bool fg_visible) const;
    [[nodiscard]] Sgr sgr(const std::optional<Pen>& from, Pen to) const;
    [[nodiscard]] bool can_erase_with(Pen pen) const;

    ColorMode mode_;
    TerminalFeatures features_;
    std::array<std::string, 16> fg_params_;  // SGR parameters of each colour in this mode
    std::array<std::string, 8> bg_params_;
    int longest_sgr_ = 0;  // the longest colour change this mode sends
    std::array<Shown, static_cast<std::size_t>(console::screen_rows) * console::screen_cols>
        shown_{};
    std::optional<Pen> pen_;
    std::optional<bool> cursor_visible_;
    Cursor cursor_;
    bool valid_ = false;
};

}  // namespace kestrim::platform
