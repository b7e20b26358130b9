#pragma once

#include <array>
#include <cstdint>

namespace kestrim::raster {

inline constexpr int glyph_width = 8;
inline constexpr int glyph_height = 16;

// One glyph: a byte a row, top first; bit 7 is the leftmost pixel.
using Glyph = std::array<std::uint8_t, glyph_height>;

// Every code page 437 byte, as the VGA text mode drew it.
extern const std::array<Glyph, 256> cp437_font;

}  // namespace kestrim::raster
