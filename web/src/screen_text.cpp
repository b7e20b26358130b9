#include "screen_text.hpp"

#include <cstdint>

#include "kestrim/console/cp437.hpp"

namespace kestrim::web {
namespace {

// The box-drawing and block characters of code page 437: frames, not text.
bool frame_glyph(std::uint8_t ch) {
    return ch >= 0xB0 && ch <= 0xDF;
}

// Row `row` appended to `text` as plain text, on a line of its own after any before it, blanks
// folded and trimmed; nothing where the row holds no text.
void add_row(const console::Screen& screen, int row, std::string& text) {
    const std::size_t start = text.size();
    bool line_started = false;
    bool blank = false;
    for (const console::Cell& cell :
         screen.run(console::Row{row}, console::Col{0}, console::screen_cols)) {
        if (console::cp437_blank(cell.ch) || frame_glyph(cell.ch)) {
            blank = line_started;
            continue;
        }
        if (!line_started && start > 0) {
            text += '\n';
        } else if (blank) {
            text += ' ';
        }
        line_started = true;
        blank = false;
        text += console::cp437_to_utf8(cell.ch);
    }
}

}  // namespace

void screen_text(const console::Screen& screen, std::string& text) {
    text.clear();
    for (int r = 0; r < console::screen_rows; ++r) {
        add_row(screen, r, text);
    }
}

}  // namespace kestrim::web
