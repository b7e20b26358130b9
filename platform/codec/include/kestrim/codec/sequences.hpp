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
#include "kestrim/codec/terminal_size.hpp"
#include "kestrim/console/types.hpp"

namespace kestrim::platform {

// What the terminal is trusted with beyond cursor moves and colours, from its terminfo entry
// and the way the program drives it. Each saves bytes, but a terminal that lacks one would show
// a garbled picture, so each is off unless the terminal is known to have it.
struct TerminalFeatures {
    bool erase_characters = false;   // ECH, erasing in the current background colour (ech, bce)
    bool bare_line_feed = false;     // LF moves straight down, keeping the column (cud1 is LF,
                                     // and nothing on the way turns LF into CR LF)
    bool empty_parameters = false;   // an empty CSI parameter is its default (an ANSI cup)
    bool last_column_wraps = false;  // am: a character written in the last column wraps
    bool holds_wrap = false;         // xenl: that wrap waits for the next character
    bool inserts_blank = false;      // ICH (ich1 or ich): a blank inserted at the cursor
    friend constexpr bool operator==(TerminalFeatures, TerminalFeatures) = default;
};

// Which characters a terminal repeats correctly after a REP (CSI n b): tmux repeats only ASCII
// ones, and writes a repeat of any other as nothing.
enum class Repeats : std::uint8_t { none, ascii, all };

// What a character written in the picture's last column does to the cursor, by what the
// renderer knows of the window.
enum class RightEdge : std::uint8_t {
    unknown,  // the window's width is not known: where the cursor is then is not known either
    open,     // the window is wider: the cursor goes on to the column beyond
    holds,    // exactly 80 wide, holding the wrap: the next character goes to the next row's
              // start; a cursor move forgets the wrap, and the column is not known
    wraps,    // exactly 80 wide, wrapping at once: the cursor is at the next row's start
};

// Bytes for the terminal, appended to a string or only counted: a plan is measured by the very
// code that writes it, and measuring builds no string. A sequence whose length its writer
// worked out to choose it (a move, a count, a colour change) is only counted by that length
// where the sink counts.
class ByteSink {
public:
    ByteSink() = default;
    explicit ByteSink(std::string& out) : out_(&out) {}

    void put(char c) {
        ++size_;
        if (out_ != nullptr) {
            out_->push_back(c);
        }
    }
    void put(std::string_view s) {
        size_ += s.size();
        if (out_ != nullptr) {
            out_->append(s);
        }
    }
    void put(std::size_t count, char c) {
        size_ += count;
        if (out_ != nullptr) {
            out_->append(count, c);
        }
    }
    [[nodiscard]] std::size_t size() const { return size_; }
    // The bytes go somewhere: a sequence must be made, not only measured.
    [[nodiscard]] bool writes() const { return out_ != nullptr; }
    // `count` bytes that a sink that writes would have been given.
    void count(std::size_t count) { size_ += count; }

private:
    std::string* out_ = nullptr;
    std::size_t size_ = 0;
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
    std::uint8_t bytes = 1;   // the glyph's length as sent
    bool erasable = false;    // a blank an erase in its background leaves right
    bool need = false;        // the terminal does not show it yet
    std::uint8_t pass = 0;    // which pass of the frame's plan draws it (see plan_row)
    bool ascii = false;       // sent as one ASCII byte, outside the line drawing
    bool repeatable = false;  // a repeat may write it: it is sent outside the line drawing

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
    // The same pens fit both: the same pen where the colours show, the same colours that
    // show where they do not.
    [[nodiscard]] constexpr bool alike(const CellWish& other) const {
        return ((want.bits ^ other.want.bits) & 0xFF00U & mask) == 0 &&
               (mask & 0xFF00U) == (other.mask & 0xFF00U);
    }
};

// Where the terminal's cursor is. After the last column is written the column is not known
// (the terminal holds a pending wrap there, or sits one column further on) unless the window's
// width is; `wrap_held` when the next character written goes to the next row's start.
struct TerminalCursor {
    int row = 0;
    int col = 0;
    bool row_known = false;
    bool col_known = false;
    bool wrap_held = false;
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

// Every sequence the renderer sends, for one colour mode, set of features, text encoding and
// window. The planner asks what a cell wishes and how long a count is, and measures what the
// emitter writes with the same calls.
class Sequences {
public:
    Sequences(ColorMode mode, TerminalFeatures features, const TextEncoding& encoding = {});

    // The window's size, as far as it is known: whether the picture reaches its right edge
    // (EL then ends there, and the last column wraps as the entry says) and whether rows lie
    // below it.
    void set_window(std::optional<TerminalSize> size);
    // The characters that the terminal repeats correctly after a REP.
    void set_repeat(Repeats repeats) { repeat_ = repeats; }

    [[nodiscard]] Repeats repeats() const { return repeat_; }
    // EL erases to the picture's right edge and no further.
    [[nodiscard]] bool erases_to_edge() const {
        return features_.erase_characters &&
               (edge_ == RightEdge::holds || edge_ == RightEdge::wraps);
    }
    // How the picture's bottom-right cell is written.
    enum class Corner : std::uint8_t {
        printed,   // as any other
        inserted,  // written in the column before and pushed right (ICH): written there, it
                   // would wrap at once and scroll the window
        left_out,  // not at all: the terminal cannot write it without scrolling
    };
    [[nodiscard]] Corner corner() const;

    [[nodiscard]] Pen pen_for(console::TextAttribute attr) const { return pens_[attr.value]; }
    // The wish for a code page 437 byte in `pen`, `under_cursor` when the visible cursor sits
    // on the cell. The glyph is folded onto the first byte that shows the same character.
    [[nodiscard]] CellWish wish(std::uint8_t byte, Pen pen, bool under_cursor) const {
        CellWish w;
        make_wish(w, byte, pen, under_cursor);
        return w;
    }
    // The same, made in place: from the byte's part and the pen's, both worked out once, as it
    // is made for every cell a frame changes.
    void make_wish(CellWish& w, std::uint8_t byte, Pen pen, bool under_cursor) const {
        w = byte_wishes_[byte];
        w.want.bits |= std::uint32_t{pen.bits} << 8;
        if (w.mask == blank_mask && !under_cursor) {
            const std::uint32_t shows = blank_shows_[pen.bits];
            w.mask |= shows;
            w.erasable = w.erasable && (shows & Look::exact_bit) == 0;
        } else {
            w.mask = exact_mask;
            w.erasable = false;
        }
    }

    // A glyph (as wish() folded it), with the line drawing turned on or off first where its
    // form needs it; `drawing_lines` says whether it is on, before and after.
    void put_glyph(std::uint8_t glyph, bool& drawing_lines, ByteSink& out) const {
        const GlyphForm& form = glyphs_[glyph].form;
        const bool wants_lines = form.drawing == GlyphForm::Drawing::on;
        if (form.drawing != GlyphForm::Drawing::either && wants_lines != drawing_lines) {
            switch_line_drawing(wants_lines, out);
            drawing_lines = wants_lines;
        }
        out.put(form.view());
    }
    // Puts a terminal in an unknown state into a known one before a glyph is sent: line
    // drawing enabled, where the terminal needs that, and off. Nothing without line drawing.
    void put_line_drawing_reset(ByteSink& out) const;
    // What turns the line drawing off; empty where it is never turned on.
    [[nodiscard]] std::string_view line_drawing_off() const;

    // The colour change from `from` (unknown: none) to `to`.
    void put_sgr(std::optional<Pen> from, Pen to, ByteSink& out) const;
    void put_sgr(std::optional<Pen> from, Pen to, std::string& out) const {
        ByteSink sink(out);
        put_sgr(from, to, sink);
    }

    // The shortest way from the cursor to (row, col); `then_prints` when a character is
    // written there next, which a held wrap takes to the next row's start for nothing.
    void put_move(const TerminalCursor& from, int row, int col, bool then_prints,
                  ByteSink& out) const;
    // Where the cursor is after characters were written up to column `end` (80: the last
    // column) of `row`.
    [[nodiscard]] TerminalCursor after_writing(int row, int end) const;

    // CSI n <final>, with n left out when it is 1 (every terminal defaults it to 1).
    [[nodiscard]] static constexpr int count_size(int n) {
        return n == 1 ? 3 : 3 + decimal_size(n);
    }
    static void put_count(int n, char final_byte, ByteSink& out);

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
        bool empty_default = false;  // a leading reset may be written as an empty parameter
        void add(std::string_view p) {
            params[count++] = p;
            chars += static_cast<int>(p.size());
        }
        [[nodiscard]] int size() const;
        void put(ByteSink& out) const;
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
    void switch_line_drawing(bool on, ByteSink& out) const;

    ColorMode mode_;
    TerminalFeatures features_;
    std::optional<LineDrawing> line_drawing_;
    RightEdge edge_ = RightEdge::unknown;
    bool rows_below_ = false;
    Repeats repeat_ = Repeats::none;
    std::array<Glyph, 256> glyphs_{};
    // What a cell's wish compares of the terminal's cell: everything, or for a blank whose
    // foreground does not show, the glyph alone before its pen's part is added.
    static constexpr std::uint32_t exact_mask = 0xFFU | 0xFF00U | Look::exact_bit;
    static constexpr std::uint32_t blank_mask = 0xFFU;
    static std::array<CellWish, 256> make_byte_wishes(const std::array<Glyph, 256>& glyphs,
                                                      bool erase_characters);
    // Each byte's wish with its pen's bits left out: a blank's mask holds the glyph alone.
    std::array<CellWish, 256> byte_wishes_{};
    // The mask bits of the pen a blank shows, for each pen: its background, or in monochrome
    // its reverse video (and, when reversed, the bold that brightens the block it is drawn
    // as); all of it, exact, for a reverse-video blank, which is drawn in its foreground.
    std::array<std::uint32_t, 256> blank_shows_{};
    std::array<Pen, 256> pens_{};
    std::array<Param, 16> fg_{};
    std::array<Param, 8> bg_{};
};

}  // namespace kestrim::platform
