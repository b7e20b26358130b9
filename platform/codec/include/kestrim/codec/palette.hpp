#pragma once

#include <cstdint>

namespace kestrim::platform {

// How colours are written to the terminal.
enum class ColorMode : std::uint8_t {
    truecolor,   // the exact CGA palette as 24-bit colour
    palette256,  // the closest of the 256 indexed colours
    palette16,   // the 16 ANSI palette indexes
    monochrome,  // NO_COLOR: no colour, attributes mapped to bold / reverse / blink
};

// The index closest to a PC colour among 16-255, xterm's colour cube and grey ramp, which
// terminals agree on far better than on 0-15 (those are each terminal's own palette).
[[nodiscard]] int nearest_256(int pc_color);
// The ANSI colour index 0-7 of a PC colour 0-7: the PC counts blue as 1, ANSI counts red as 1.
[[nodiscard]] int ansi_index(int pc_color);

}  // namespace kestrim::platform
