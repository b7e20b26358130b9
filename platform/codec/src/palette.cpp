#include "kestrim/codec/palette.hpp"

#include <array>
#include <cstddef>

#include "kestrim/console/cga_palette.hpp"

namespace kestrim::platform {
namespace {

using console::Rgb;

// xterm's colours for indexes 16-255, which other terminals copy; 0-15 are the terminal's own
// palette and could be anything.
Rgb indexed_color(int index) {
    if (index >= 232) {
        const auto v = static_cast<std::uint8_t>(8 + 10 * (index - 232));
        return {v, v, v};
    }
    const int i = index - 16;
    auto level = [](int n) { return static_cast<std::uint8_t>(n == 0 ? 0 : 55 + 40 * n); };
    return {level(i / 36), level(i / 6 % 6), level(i % 6)};
}

int distance(Rgb a, Rgb b) {
    const int dr = a.r - b.r;
    const int dg = a.g - b.g;
    const int db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

}  // namespace

int nearest_256(int pc_color) {
    static const std::array<int, 16> nearest = [] {
        std::array<int, 16> table{};
        for (std::size_t pc = 0; pc < table.size(); ++pc) {
            const Rgb want = console::cga_color(static_cast<int>(pc));
            int best = 16;
            for (int i = 17; i < 256; ++i) {
                if (distance(indexed_color(i), want) < distance(indexed_color(best), want)) {
                    best = i;
                }
            }
            table[pc] = best;
        }
        return table;
    }();
    return nearest[static_cast<std::size_t>(pc_color & 0x0F)];
}

int ansi_index(int pc_color) {
    // Swap bits 0 (blue on the PC, red in ANSI) and 2.
    const int c = pc_color & 0x07;
    return (c & 0x02) | ((c & 0x01) << 2) | ((c & 0x04) >> 2);
}

}  // namespace kestrim::platform
