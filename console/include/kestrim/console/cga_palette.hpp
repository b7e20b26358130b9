#pragma once

#include <cstdint>

namespace kestrim::console {

// A colour as the screen shows it, 8 bits a channel.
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

// The CGA colour of a PC colour number 0-15, as a text attribute holds it (brown is AA5500,
// not dark yellow). Every device that draws the screen in colour takes its colours from here.
[[nodiscard]] Rgb cga_color(int pc_color);

}  // namespace kestrim::console
