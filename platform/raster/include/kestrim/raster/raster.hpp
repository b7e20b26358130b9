#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "kestrim/console/cga_palette.hpp"
#include "kestrim/console/screen.hpp"
#include "kestrim/console/types.hpp"
#include "kestrim/raster/font.hpp"

namespace kestrim::raster {

// The screen as the VGA's 640x400 text mode shows it: 8x16 cells in the CGA palette.
inline constexpr int image_width = console::screen_cols * glyph_width;
inline constexpr int image_height = console::screen_rows * glyph_height;
inline constexpr std::size_t rgba_size = std::size_t{image_width} * image_height * 4;

// Draws one cell (row and column on the screen) into `rgba`.
void draw_cell(const console::Cell& cell, int row, int col, std::span<std::uint8_t> rgba);

// Draws every cell into `rgba` (rgba_size bytes, rows top first, opaque).
void draw_cells(const console::Screen& screen, std::span<std::uint8_t> rgba);

// The PC's underline cursor: two scan lines near a cell's bottom, in the cell's foreground
// colour.
struct CursorMark {
    int x = 0;
    int y = 0;
    int width = glyph_width;
    int height = 2;
    console::Rgb color;
};

// Where the cursor shows, if it is visible.
[[nodiscard]] std::optional<CursorMark> cursor_mark(const console::Screen& screen,
                                                    console::CursorState cursor);

void draw_cursor(const CursorMark& mark, std::span<std::uint8_t> rgba);

}  // namespace kestrim::raster
