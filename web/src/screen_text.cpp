#include "screen_text.hpp"

#include <cstdint>

#include "kestrim/console/cp437.hpp"

namespace kestrim::web {
namespace {

using console::Col;
using console::Row;

// The box-drawing and block characters of code page 437: frames, not text.
bool frame_glyph(std::uint8_t ch) {
    return ch >= 0xB0 && ch <= 0xDF;
}

// Cells [from, to) of a row as plain text, blanks folded and trimmed.
std::string plain(const console::Screen& screen, int row, int from, int to) {
    std::string out;
    bool blank = false;
    for (int c = from; c < to; ++c) {
        const std::uint8_t ch = screen.at({.row = Row{row}, .col = Col{c}}).ch;
        if (console::cp437_blank(ch) || frame_glyph(ch)) {
            blank = !out.empty();
            continue;
        }
        if (blank) {
            out += ' ';
            blank = false;
        }
        out += console::cp437_to_utf8(ch);
    }
    return out;
}

void add_line(std::string& text, const std::string& line) {
    if (line.empty()) {
        return;
    }
    if (!text.empty()) {
        text += '\n';
    }
    text += line;
}

}  // namespace

std::string screen_text(const console::Screen& screen) {
    std::string text;
    for (int r = 0; r < console::screen_rows; ++r) {
        add_line(text, plain(screen, r, 0, console::screen_cols));
    }
    return text;
}

}  // namespace kestrim::web
