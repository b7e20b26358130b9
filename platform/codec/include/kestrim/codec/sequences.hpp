#pragma once

// The terminal's side of the picture: what a cell looks like there, what each cell of a frame
// asks of it, and the sequences that change it, with what each costs in bytes. The planner
// decides with the costs; the emitter writes the bytes of the same choices.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrim/codec/charset.hpp"
#include "kestrim/codec/palette.hpp"
#include "kestrim/console/types.hpp"

namespace kestrim::platform {

// A sequence beyond cursor moves and colours that the terminal is trusted with. It saves bytes
// on long runs of blanks, but a terminal that lacks it (or erases without the current
// background) would show a garbled picture, so it is off unless the terminal is known to have
// it.
struct TerminalFeatures {
    bool erase_characters = false;  // ECH, erasing in the current background colour
    friend constexpr bool operator==(TerminalFeatures, TerminalFeatures) = default;
};

// The colours and attributes cells are written in, in one byte. In the colour modes it is the
// PC attribute itself (foreground bits 0-3, background 4-6, blink 7); in monochrome, bold is
// bit 3, reverse video bit 4 and blink bit 7.
struct Pen {
    std::uint8_t bits = 0;
    [[nodiscard]] constexpr int fg() const { return bits & 0x0F; }
    [[nodiscard]] constexpr int bg() const { return (bits >> 4) & 0x07; }
    [[nodiscard]] constexpr bool bold() const { return (bits & 0x08) != 0; }
    [[nodiscard]] constexpr bool reverse() const { return (bits & 0x10) != 0; }
    [[nodiscard]] constexpr bool blink() const { return (bits & 0x80) != 0; }
    friend constexpr bool operator==(Pen, Pen) = default;
};

// A cell as the terminal shows it, packed so that comparing two is one integer operation: the
// glyph (bits 0-7), the pen (8-15) and whether that pen is known in full (bit 16). After an
// erase only the background is known.
struct Look {
    static constexpr std::uint32_t exact_bit = 1U << 16;
    std::uint32_t bits = 0;

    [[nodiscard]] static constexpr Look printed(std::uint8_t glyph, Pen pen) {
        return {glyph | (std::uint32_t{pen.bits} << 8) | exact_bit};
    }
    [[nodiscard]] static constexpr Look erased(Pen pen) {
        return {std::uint32_t{' '} | (std::uint32_t{pen.bits} << 8)};
    }
    friend constexpr bool operator==(Look, Look) = default;
};

// What a frame wants of one cell: the glyph in its own pen, and which bits of what the
// terminal shows must match. A blank does not show its foreground (unless the cursor sits on
// it and takes its colour), so any pen of the same background will do there.
struct CellWish {
    Look want;
    std::uint32_t mask = 0;
    std::uint8_t bytes = 1;  // the glyph's length as sent
    bool erasable = false;   // a blank an erase in its background leaves right
    bool need = false;       // the terminal does not show it yet

    [[nodiscard]] constexpr std::uint8_t glyph() const {
        return static_cast<std::uint8_t>(want.bits & 0xFFU);
    }
    [[nodiscard]] constexpr Pen pen() const {
        return {static_cast<std::uint8_t>((want.bits >> 8) & 0xFFU)};
    }
    [[nodiscard]] constexpr bool looks_right(Look shown) const {
        return ((shown.bits ^ want.bits) & mask) == 0;
    }
    // Printed in `pen`, the cell looks right.
    [[nodiscard]] constexpr bool fits(Pen pen) const {
        return (((std::uint32_t{pen.bits} << 8) ^ want.bits) & mask & 0xFF00U) == 0;
    }
    // Whether its foreground colour can be seen: it is no blank, or the cursor shows it.
    [[nodiscard]] constexpr bool shows_foreground() const { return (mask & 0xFF00U) == 0xFF00U; }
    // The pen bits that show: cells with the same can all be erased by one pen.
    [[nodiscard]] constexpr std::uint32_t shown_pen_bits() const {
        return want.bits & mask & 0xFF00U;
    }
};

// Where the terminal's cursor is. After the last column is written the column is not known:
// the terminal either holds a pending wrap there or sits one column further on.
struct TerminalCursor {
    int row = 0;
    int col = 0;
    bool row_known = false;
    bool col_known = false;
    friend constexpr bool operator==(TerminalCursor, TerminalCursor) = default;
};

// The decimal digits of a number from 0 to 999: colour values and screen positions.
struct Decimal {
    std::array<char, 3> digits{};
    std::size_t size = 0;
    [[nodiscard]] constexpr std::string_view view() const { return {digits.data(), size}; }
};

[[nodiscard]] constexpr Decimal decimal(int n) {
    Decimal d;
    if (n >= 100) {
        d.digits[d.size++] = static_cast<char>('0' + (n / 100));
    }
    if (n >= 10) {
        d.digits[d.size++] = static_cast<char>('0' + (n / 10 % 10));
    }
    d.digits[d.size++] = static_cast<char>('0' + (n % 10));
    return d;
}

[[nodiscard]] constexpr int decimal_size(int n) {
    return n >= 100 ? 3 : n >= 10 ? 2 : 1;
}

// Every sequence the renderer sends, for one colour mode, set of features and text encoding.
// The planner asks what a cell wishes and how long a count is, the emitter for the bytes.
class Sequences {
public:
    Sequences(ColorMode mode, TerminalFeatures features, const TextEncoding& encoding = {});

    [[nodiscard]] Pen pen_for(console::TextAttribute attr) const { return pens_[attr.value]; }
    // The wish for a code page 437 byte in `pen`, `under_cursor` when the visible cursor sits
    // on the cell. The glyph is folded onto the first byte that shows the same character.
    [[nodiscard]] CellWish wish(std::uint8_t byte, Pen pen, bool under_cursor) const {
        const Glyph& g = glyphs_[byte];
        const bool fg_hidden = g.blank && !under_cursor;
        const std::uint8_t shows = fg_hidden ? blank_shows_[pen.bits] : 0xFF;
        // Without the foreground, an erased cell (whose pen is known only in part) will do,
        // except a reverse-video blank, which is drawn in its foreground colour.
        const bool exact = !fg_hidden || (mode_ == ColorMode::monochrome && pen.reverse());
        return {.want = Look::printed(g.canonical, pen),
                .mask = 0xFFU | (std::uint32_t{shows} << 8) | (exact ? Look::exact_bit : 0U),
                .bytes = g.form.size,
                .erasable = features_.erase_characters && !exact && g.space,
                .need = false};
    }

    // A glyph (as wish() folded it), with the line drawing turned on or off first where its
    // form needs it; `drawing_lines` says whether it is on, before and after.
    void put_glyph(std::uint8_t glyph, bool& drawing_lines, std::string& out) const {
        const GlyphForm& form = glyphs_[glyph].form;
        const bool wants_lines = form.drawing == GlyphForm::Drawing::on;
        if (form.drawing != GlyphForm::Drawing::either && wants_lines != drawing_lines) {
            switch_line_drawing(wants_lines, out);
            drawing_lines = wants_lines;
        }
        out += form.view();
    }
    // Puts a terminal in an unknown state into a known one before a glyph is sent: line
    // drawing enabled, where the terminal needs that, and off. Nothing without line drawing.
    void put_line_drawing_reset(std::string& out) const;
    // What turns the line drawing off; empty where it is never turned on.
    [[nodiscard]] std::string_view line_drawing_off() const;

    // The colour change from `from` (unknown: none) to `to`.
    void put_sgr(std::optional<Pen> from, Pen to, std::string& out) const;

    // The shortest way from the cursor to (row, col).
    static void put_move(const TerminalCursor& from, int row, int col, std::string& out);

    // CSI n <final>, with n left out when it is 1 (every terminal defaults it to 1).
    [[nodiscard]] static constexpr int count_size(int n) {
        return n == 1 ? 3 : 3 + decimal_size(n);
    }
    static void put_count(int n, char final_byte, std::string& out);

private:
    struct Param {
        std::array<char, 16> text{};
        std::size_t size = 0;
        [[nodiscard]] std::string_view view() const { return {text.data(), size}; }
    };
    // The parameters of one SGR sequence.
    struct SgrList {
        std::array<std::string_view, 4> params{};
        std::size_t count = 0;
        int chars = 0;
        void add(std::string_view p) {
            params[count++] = p;
            chars += static_cast<int>(p.size());
        }
        [[nodiscard]] int size() const;
        void put(std::string& out) const;
    };
    [[nodiscard]] SgrList change(Pen from, Pen to) const;
    [[nodiscard]] SgrList reset(Pen to) const;
    [[nodiscard]] SgrList sgr(std::optional<Pen> from, Pen to) const;

    // What a code page 437 byte shows. Bytes sent in the same form fold onto the first of them
    // (ASCII first), so that a repaint does not rewrite what already looks right.
    struct Glyph {
        std::uint8_t canonical = ' ';
        GlyphForm form{};
        bool blank = false;  // draws nothing but its background
        bool space = false;  // the blank an erase leaves
    };
    static std::array<Glyph, 256> make_glyphs(const TextEncoding& encoding);
    static std::array<Glyph, 256> glyphs_for(const TextEncoding& encoding);
    void switch_line_drawing(bool on, std::string& out) const;

    ColorMode mode_;
    TerminalFeatures features_;
    std::optional<LineDrawing> line_drawing_;
    std::array<Glyph, 256> glyphs_{};
    // The pen bits a blank shows, for each pen: its background, or in monochrome its reverse
    // video (and, when reversed, the bold that brightens the block it is drawn as).
    std::array<std::uint8_t, 256> blank_shows_{};
    std::array<Pen, 256> pens_{};
    std::array<Param, 16> fg_{};
    std::array<Param, 8> bg_{};
};

}  // namespace kestrim::platform
