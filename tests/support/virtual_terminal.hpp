#pragma once
// A terminal emulator (libvterm) to replay a terminal stream into, and a check that what it
// shows is a console screen cell by cell: characters as Unicode and colours as each colour
// mode writes them. The renderer's tests and the benchmark's floor both replay through it.

#include <vterm.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "kestrim/codec/charset.hpp"
#include "kestrim/codec/palette.hpp"
#include "kestrim/console/cp437.hpp"
#include "kestrim/console/screen.hpp"
#include "kestrim/console/types.hpp"

namespace kestrim::emulated {

using platform::ColorMode;

// The CGA colours, written out here rather than taken from the renderer.
constexpr std::array<std::uint32_t, 16> cga = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
// PC colour 0-7 -> ANSI colour index.
constexpr std::array<int, 8> pc_to_ansi = {0, 4, 2, 6, 1, 5, 3, 7};

class VirtualTerminal {
public:
    // `utf8` false: a terminal of 8-bit characters, whose bytes from 0x80 to 0x9F are controls.
    VirtualTerminal(int rows, int cols, bool utf8 = true)
        : vt_(vterm_new(rows, cols)), rows_(rows), cols_(cols) {
        vterm_set_utf8(vt_.get(), utf8 ? 1 : 0);
        screen_ = vterm_obtain_screen(vt_.get());
        callbacks_.settermprop = &VirtualTerminal::on_termprop;
        callbacks_.sb_pushline = &VirtualTerminal::on_pushline;
        vterm_screen_set_callbacks(screen_, &callbacks_, this);
        vterm_screen_reset(screen_, 1);
        vterm_output_set_callback(vt_.get(), &VirtualTerminal::on_output, this);
    }

    void feed(std::string_view bytes) { vterm_input_write(vt_.get(), bytes.data(), bytes.size()); }

    void resize(int rows, int cols) {
        vterm_set_size(vt_.get(), rows, cols);
        rows_ = rows;
        cols_ = cols;
        lines_pushed_ = 0;
    }

    [[nodiscard]] int rows() const { return rows_; }
    [[nodiscard]] int cols() const { return cols_; }
    [[nodiscard]] int lines_scrolled_off() const { return lines_pushed_; }
    [[nodiscard]] bool cursor_visible() const { return cursor_visible_; }
    // What the terminal has answered (to status and identity requests) so far.
    [[nodiscard]] const std::string& answers() const { return answers_; }

    [[nodiscard]] VTermScreenCell cell(int row, int col) const {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{.row = row, .col = col}, &c);
        return c;
    }

    [[nodiscard]] VTermPos cursor() const {
        VTermPos p{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &p);
        return p;
    }

private:
    struct Free {
        void operator()(VTerm* vt) const { vterm_free(vt); }
    };

    static int on_termprop(VTermProp prop, VTermValue* val, void* user) {
        if (prop == VTERM_PROP_CURSORVISIBLE) {
            static_cast<VirtualTerminal*>(user)->cursor_visible_ = val->boolean != 0;
        }
        return 1;
    }
    static void on_output(const char* bytes, std::size_t size, void* user) {
        static_cast<VirtualTerminal*>(user)->answers_.append(bytes, size);
    }
    static int on_pushline(int /*cols*/, const VTermScreenCell* /*cells*/, void* user) {
        ++static_cast<VirtualTerminal*>(user)->lines_pushed_;
        return 1;
    }

    std::unique_ptr<VTerm, Free> vt_;
    VTermScreen* screen_ = nullptr;
    VTermScreenCallbacks callbacks_{};
    int rows_;
    int cols_;
    int lines_pushed_ = 0;
    bool cursor_visible_ = true;
    std::string answers_;
};

inline std::string describe(const VTermColor& c) {
    std::ostringstream s;
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) {
        s << "default";
    } else if (VTERM_COLOR_IS_INDEXED(&c)) {
        s << "index " << int{c.indexed.idx};
    } else {
        s << std::hex << "rgb " << ((int{c.rgb.red} << 16) | (int{c.rgb.green} << 8) | c.rgb.blue);
    }
    return s.str();
}

inline bool is_blank(std::uint8_t ch) {
    const char32_t u = console::cp437_to_unicode(ch);
    return u == U' ' || u == U'\u00A0';
}

// What the VT100's line-drawing set shows for the names 0x60 to 0x7E, as this emulator gives
// them (its less-than-or-equal and greater-than-or-equal are the slanted forms).
constexpr std::u32string_view dec_line_drawing =
    U"\u25C6\u2592\u2409\u240C\u240D\u240A\u00B0\u00B1\u2424\u240B\u2518\u2510\u250C"
    U"\u2514\u253C\u23BA\u23BB\u2500\u23BC\u23BD\u251C\u2524\u2534\u252C\u2502\u2A7D"
    U"\u2A7E\u03C0\u2260\u00A3\u00B7";

// The character a terminal of ASCII shows for each code page 437 byte: what its form says,
// through the line-drawing set where the form turns that on.
inline std::array<char32_t, 256> shown_in_ascii(const platform::TextEncoding& encoding) {
    std::array<char32_t, 256> shown{};
    for (std::size_t b = 0; b < shown.size(); ++b) {
        const platform::GlyphForm form =
            platform::glyph_form(static_cast<std::uint8_t>(b), encoding);
        const auto ch = static_cast<unsigned char>(form.bytes[0]);
        shown[b] = form.drawing == platform::GlyphForm::Drawing::on && ch >= 0x60 && ch < 0x7F
                       ? dec_line_drawing[ch - 0x60U]
                       : char32_t{ch};
    }
    return shown;
}

// Checks that the terminal shows `frame` in its top left corner.
class ScreenChecker {
public:
    // `encoding` outside UTF-8: its character set is ASCII.
    explicit ScreenChecker(ColorMode mode, const platform::TextEncoding& encoding = {})
        : mode_(mode) {
        for (std::size_t b = 0; b < shown_.size(); ++b) {
            shown_[b] = console::cp437_to_unicode(static_cast<std::uint8_t>(b));
        }
        if (encoding.charset != platform::Charset::utf8) {
            shown_ = shown_in_ascii(encoding);
        }
        // The nearest of xterm's colour cube and grey ramp, the indexes 16-255 that terminals
        // agree on (this emulator's own cube differs, so its palette is no guide).
        auto xterm_rgb = [](int i) -> std::uint32_t {
            if (i >= 232) {
                const auto v = static_cast<std::uint32_t>(8 + 10 * (i - 232));
                return (v << 16) | (v << 8) | v;
            }
            constexpr std::array<std::uint32_t, 6> level = {0, 95, 135, 175, 215, 255};
            const int n = i - 16;
            return (level[static_cast<std::size_t>(n / 36)] << 16) |
                   (level[static_cast<std::size_t>(n / 6 % 6)] << 8) |
                   level[static_cast<std::size_t>(n % 6)];
        };
        for (int pc = 0; pc < 16; ++pc) {
            long best = -1;
            for (int i = 16; i < 256; ++i) {
                const std::uint32_t rgb = xterm_rgb(i);
                const std::uint32_t want = cga[static_cast<std::size_t>(pc)];
                long d = 0;
                for (const int shift : {16, 8, 0}) {
                    const long diff = static_cast<long>((rgb >> shift) & 0xFF) -
                                      static_cast<long>((want >> shift) & 0xFF);
                    d += diff * diff;
                }
                if (best < 0 || d < best) {
                    best = d;
                    nearest_[static_cast<std::size_t>(pc)] = i;
                }
            }
        }
    }

    // What is wrong with the terminal's picture of `screen` and `cursor` in its top left
    // corner, its cursor and its scrollback, leaving out the cell `unchecked` where there is
    // one; empty when nothing is.
    [[nodiscard]] std::string faults(const VirtualTerminal& vt, const console::Screen& screen,
                                     console::CursorState cursor,
                                     std::optional<console::Position> unchecked = {}) const {
        std::ostringstream faults;
        int count = 0;
        for (int r = 0; r < console::screen_rows; ++r) {
            for (int c = 0; c < console::screen_cols; ++c) {
                if (unchecked ==
                    console::Position{.row = console::Row{r}, .col = console::Col{c}}) {
                    continue;
                }
                const console::Cell want =
                    screen.at({.row = console::Row{r}, .col = console::Col{c}});
                const bool under_cursor = cursor.visible && cursor.position.row.value == r &&
                                          cursor.position.col.value == c;
                const std::string fault = check_cell(vt.cell(r, c), want, under_cursor);
                if (!fault.empty() && count++ < 8) {
                    faults << "\n  row " << r << " col " << c << " (byte 0x" << std::hex
                           << int{want.ch} << " attr 0x" << int{want.attr.value} << std::dec
                           << "): " << fault;
                }
            }
        }
        const VTermPos at = vt.cursor();
        if (at.row != cursor.position.row.value || at.col != cursor.position.col.value) {
            faults << "\n  cursor at " << at.row << "," << at.col << " instead of "
                   << cursor.position.row.value << "," << cursor.position.col.value;
            ++count;
        }
        if (vt.cursor_visible() != cursor.visible) {
            faults << "\n  cursor " << (vt.cursor_visible() ? "shown" : "hidden");
            ++count;
        }
        if (vt.lines_scrolled_off() != 0) {
            faults << "\n  " << vt.lines_scrolled_off() << " lines scrolled off the top";
            ++count;
        }
        if (count == 0) {
            return {};
        }
        return std::to_string(count) + " faults:" + faults.str();
    }

private:
    [[nodiscard]] std::string check_cell(const VTermScreenCell& got, console::Cell want,
                                         bool under_cursor) const {
        const char32_t ch = got.chars[0] == 0 ? U' ' : static_cast<char32_t>(got.chars[0]);
        if (ch != shown_[want.ch] || got.chars[1] != 0 || got.width != 1) {
            std::ostringstream s;
            s << "shows U+" << std::hex << static_cast<std::uint32_t>(ch);
            return s.str();
        }
        // A blank's foreground cannot be seen, except under a cursor that takes its colour.
        const bool fg_matters = !is_blank(want.ch) || under_cursor;
        const console::TextAttribute a = want.attr;
        if (fg_matters && (got.attrs.blink != 0) != a.blink()) {
            return "blink wrong";
        }
        if (mode_ == ColorMode::monochrome) {
            if (!VTERM_COLOR_IS_DEFAULT_FG(&got.fg) || !VTERM_COLOR_IS_DEFAULT_BG(&got.bg)) {
                return "coloured: fg " + describe(got.fg) + ", bg " + describe(got.bg);
            }
            const bool reverse = a.background() != 0;
            if ((got.attrs.reverse != 0) != reverse) {
                return "reverse wrong";
            }
            if ((fg_matters || reverse) && (got.attrs.bold != 0) != (a.foreground() >= 8)) {
                return "bold wrong";
            }
            return {};
        }
        if (got.attrs.reverse != 0 || (fg_matters && got.attrs.bold != 0)) {
            return "reverse or bold in colour";
        }
        if (!color_is(got.bg, a.background())) {
            return "bg " + describe(got.bg);
        }
        if (fg_matters && !color_is(got.fg, a.foreground())) {
            return "fg " + describe(got.fg);
        }
        return {};
    }

    [[nodiscard]] bool color_is(const VTermColor& got, int pc) const {
        if (VTERM_COLOR_IS_DEFAULT_FG(&got) || VTERM_COLOR_IS_DEFAULT_BG(&got)) {
            return false;
        }
        switch (mode_) {
            case ColorMode::truecolor: {
                const std::uint32_t want = cga[static_cast<std::size_t>(pc)];
                return VTERM_COLOR_IS_RGB(&got) && got.rgb.red == ((want >> 16) & 0xFF) &&
                       got.rgb.green == ((want >> 8) & 0xFF) && got.rgb.blue == (want & 0xFF);
            }
            case ColorMode::palette256:
                return VTERM_COLOR_IS_INDEXED(&got) &&
                       got.indexed.idx == nearest_[static_cast<std::size_t>(pc)];
            case ColorMode::palette16: {
                const int want = (pc >= 8 ? 8 : 0) + pc_to_ansi[static_cast<std::size_t>(pc & 7)];
                return VTERM_COLOR_IS_INDEXED(&got) && got.indexed.idx == want;
            }
            case ColorMode::monochrome:
                break;
        }
        return false;
    }

    ColorMode mode_;
    std::array<int, 16> nearest_{};
    std::array<char32_t, 256> shown_{};  // the character each code page 437 byte shows
};

}  // namespace kestrim::emulated
