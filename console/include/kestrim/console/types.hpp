#pragma once

#include <chrono>
#include <cmath>
#include <compare>
#include <cstdint>
#include <ratio>
#include <string_view>

namespace kestrim::console {

inline constexpr int screen_rows = 25;
inline constexpr int screen_cols = 80;

// Rows and columns are distinct types so that a swapped pair of arguments does not compile.
struct Row {
    int value = 0;
    friend constexpr auto operator<=>(Row, Row) = default;
};

struct Col {
    int value = 0;
    friend constexpr auto operator<=>(Col, Col) = default;
};

struct Position {
    Row row;
    Col col;
    friend constexpr bool operator==(Position, Position) = default;
};

// The PC text-mode attribute byte: bits 0-3 foreground, bits 4-6 background, bit 7 blink.
struct TextAttribute {
    std::uint8_t value = 0x07;

    [[nodiscard]] constexpr int foreground() const { return value & 0x0F; }
    [[nodiscard]] constexpr int background() const { return (value >> 4) & 0x07; }
    [[nodiscard]] constexpr bool blink() const { return (value & 0x80) != 0; }
    friend constexpr bool operator==(TextAttribute, TextAttribute) = default;
};

// One screen cell: a code page 437 byte and its colours.
struct Cell {
    std::uint8_t ch = ' ';
    TextAttribute attr{};
    friend constexpr bool operator==(Cell, Cell) = default;
};

// The arguments of open_window. Number and geometry are plain ints so that out-of-range
// values can be passed and reported instead of being silently truncated.
struct WindowSpec {
    int number = 1;
    TextAttribute text{};
    TextAttribute frame{};
    std::string_view header;
    Row top;
    Col left;
    int height = screen_rows;
    int width = screen_cols;
};

// A window over the whole screen, as the story's windows all are.
[[nodiscard]] constexpr WindowSpec full_screen_window(TextAttribute text, TextAttribute frame,
                                                      std::string_view header) {
    return {.number = 1,
            .text = text,
            .frame = frame,
            .header = header,
            .top = Row{0},
            .left = Col{0},
            .height = screen_rows,
            .width = screen_cols};
}

struct CursorState {
    Position position;
    bool visible = false;
    friend constexpr bool operator==(CursorState, CursorState) = default;
};

// A tone's pitch and its length are two unsigned 16-bit numbers that must never change
// places. Each is a type of its own, and made from a number only by name: not even a table's
// braces fill one from a bare number.

// A tone's pitch in hertz, unsigned 16 bits as the PC's timer took it.
struct Hertz {
    std::uint16_t value = 0;
    constexpr Hertz() = default;
    constexpr explicit Hertz(std::uint16_t hertz) : value(hertz) {}
    friend constexpr bool operator==(Hertz, Hertz) = default;
};

// A tone's length as the story gives it: hundredths of a second, unsigned 16 bits. The console
// turns it into whole PC clock ticks.
struct Hundredths {
    std::uint16_t value = 0;
    constexpr Hundredths() = default;
    constexpr explicit Hundredths(std::uint16_t hundredths) : value(hundredths) {}
    friend constexpr bool operator==(Hundredths, Hundredths) = default;
};

// PC clock ticks.
struct Ticks {
    int count = 0;
    friend constexpr auto operator<=>(Ticks, Ticks) = default;
};

// The PC clock's rate: 18.2065 ticks a second. An exact fraction, so that a duration turns
// into whole ticks by integer arithmetic alone (75 hundredths of a second are 13 ticks, 50 are
// 9, with no rounding error to tip either).
using TickRate = std::ratio<182065, 10000>;

// The same rate as a floating-point number, for sample counts and clock deadlines.
inline constexpr double ticks_per_second = static_cast<double>(TickRate::num) / TickRate::den;

// How long a whole number of PC clock ticks lasts, to the nearest nanosecond.
[[nodiscard]] inline std::chrono::nanoseconds ticks_to_duration(Ticks ticks) {
    constexpr double ns_per_second = 1e9;
    return std::chrono::nanoseconds{std::llround(ticks.count / ticks_per_second * ns_per_second)};
}

}  // namespace kestrim::console
