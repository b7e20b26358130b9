/*
 * Paints a text screen into an RGBA pixel buffer, cell by cell, from glyph bitmaps and palette
 * colours. cursor_mark works out where the cursor goes without touching pixels, and draw_cursor
 * paints that mark. Since it overwrites what is there, draw the cells first.
 */
#include "kestrim/raster/raster.hpp"

namespace kestrim::raster {
namespace {

// The VGA's text cursor covers scan lines 13 and 14 of the cell's 16.
constexpr int cursor_first_line = 13;

void put(std::span<std::uint8_t> rgba, int x, int y, console::Rgb c) {
    // Four bytes a pixel, rows top first: x=3, y=2 gives (2 * 640 + 3) * 4 = 5132. The caller
    // keeps x and y inside the image and passes a buffer of rgba_size bytes.
    const std::size_t at =
        (static_cast<std::size_t>(y) * image_width + static_cast<std::size_t>(x)) * 4;
    rgba[at] = c.r;
    rgba[at + 1] = c.g;
    rgba[at + 2] = c.b;
    rgba[at + 3] = 0xFF;
}

}  // namespace

void draw_cell(const console::Cell& cell, int row, int col, std::span<std::uint8_t> rgba) {
    const console::Rgb fg = console::cga_color(cell.attr.foreground());
    const console::Rgb bg = console::cga_color(cell.attr.background());
    const Glyph& glyph = cp437_glyph(cell.ch);
    for (int y = 0; y < glyph_height; ++y) {
        const unsigned bits = glyph[static_cast<std::size_t>(y)];
        for (int x = 0; x < glyph_width; ++x) {
            // Shifting left by x brings that pixel's bit to bit 7. For 0x41, x=1 gives 0x82 and is
            // lit, while x=0 leaves bit 7 clear.
            const bool lit = ((bits << static_cast<unsigned>(x)) & 0x80U) != 0;
            put(rgba, col * glyph_width + x, row * glyph_height + y, lit ? fg : bg);
        }
    }
}

void draw_cells(const console::Screen& screen, std::span<std::uint8_t> rgba) {
    for (int r = 0; r < console::screen_rows; ++r) {
        for (int c = 0; c < console::screen_cols; ++c) {
            draw_cell(screen.at({.row = console::Row{r}, .col = console::Col{c}}), r, c, rgba);
        }
    }
}

std::optional<CursorMark> cursor_mark(const console::Screen& screen, console::CursorState cursor) {
    if (!cursor.visible) {
        return std::nullopt;
    }
    const int r = cursor.position.row.value;
    const int c = cursor.position.col.value;
    const console::Cell& cell = screen.at(cursor.position);
    CursorMark mark;
    mark.x = c * glyph_width;
    mark.y = r * glyph_height + cursor_first_line;
    mark.color = console::cga_color(cell.attr.foreground());
    return mark;
}

void draw_cursor(const CursorMark& mark, std::span<std::uint8_t> rgba) {
    for (int y = mark.y; y < mark.y + mark.height; ++y) {
        for (int x = mark.x; x < mark.x + mark.width; ++x) {
            put(rgba, x, y, mark.color);
        }
    }
}

}  // namespace kestrim::raster
