#pragma once

#include <array>
#include <cstdint>

namespace kestrim::raster {

inline constexpr int glyph_width = 8;
inline constexpr int glyph_height = 16;

// One glyph: a byte a row, top first; bit 7 is the leftmost pixel.
using Glyph = std::array<std::uint8_t, glyph_height>;

// The glyph of a code page 437 byte, as the VGA text mode drew it.
[[nodiscard]] const Glyph& cp437_glyph(std::uint8_t byte);

}  // namespace kestrim::raster
