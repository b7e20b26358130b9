#include "kestrim/raster/raster.hpp"

#include <array>
#include <cstring>

namespace kestrim::raster {
namespace {

// The VGA's text cursor covers scan lines 13 and 14 of the cell's 16.
constexpr int cursor_first_line = 13;
constexpr std::size_t row_bytes = std::size_t{image_width} * 4;

// A pixel as the picture holds it: its four bytes, red first, as one word.
std::uint32_t pixel(console::Rgb c) {
    const std::array<std::uint8_t, 4> bytes{c.r, c.g, c.b, 0xFF};
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data(), bytes.size());
    return word;
}

// Two pixels side by side, the left first in memory, as one word.
std::uint64_t pixel_pair(std::uint32_t left, std::uint32_t right) {
    const std::array<std::uint32_t, 2> pixels{left, right};
    std::uint64_t word = 0;
    std::memcpy(&word, pixels.data(), sizeof word);
    return word;
}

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
    const std::uint32_t fg = pixel(console::cga_color(cell.attr.foreground()));
    const std::uint32_t bg = pixel(console::cga_color(cell.attr.background()));
    // Each pair of pixels the glyph can light, by its two bits (the left one high). The page
    // draws a window's cells at a key, and pixel by pixel they took most of the key's time.
    const std::array<std::uint64_t, 4> pairs{pixel_pair(bg, bg), pixel_pair(bg, fg),
                                             pixel_pair(fg, bg), pixel_pair(fg, fg)};
    const std::size_t top = static_cast<std::size_t>(row) * glyph_height;
    const std::size_t left = static_cast<std::size_t>(col) * glyph_width;
    const std::span<std::uint8_t> pixels = rgba.subspan((top * image_width + left) * 4);
    std::size_t line = 0;
    for (const unsigned bits : cp437_glyph(cell.ch)) {
        const std::array<std::uint64_t, glyph_width / 2> glyph_row{
            pairs[(bits >> 6) & 3U], pairs[(bits >> 4) & 3U], pairs[(bits >> 2) & 3U],
            pairs[bits & 3U]};
        std::memcpy(&pixels[line], glyph_row.data(), sizeof glyph_row);
        line += row_bytes;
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
