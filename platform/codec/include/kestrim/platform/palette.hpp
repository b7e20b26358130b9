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

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend constexpr bool operator==(Rgb, Rgb) = default;
};

// The colour as one number, 0xRRGGBB.
[[nodiscard]] constexpr int packed(Rgb c) {
    return (c.r << 16) | (c.g << 8) | c.b;
}

// The CGA colour of a PC colour number 0-15 (brown is AA5500, not dark yellow).
[[nodiscard]] Rgb cga_color(int pc_color);
// The index closest to a PC colour among 16-255, xterm's colour cube and grey ramp, which
// terminals agree on far better than on 0-15 (those are each terminal's own palette).
[[nodiscard]] int nearest_256(int pc_color);
// The ANSI colour index 0-7 of a PC colour 0-7: the PC counts blue as 1, ANSI counts red as 1.
[[nodiscard]] int ansi_index(int pc_color);

}  // namespace kestrim::platform
