/*
 * Turns the screen's cells into UTF-8 text, without attributes or trailing blanks; to_string ends
 * every row, even a blank one, with a line break.
 */
#include "kestrim/console/screen.hpp"

#include "kestrim/console/cp437.hpp"

namespace kestrim::console {

std::string Screen::row_text(Row row) const {
    int last = screen_cols - 1;
    while (last >= 0) {
        const std::uint8_t ch = at({.row = row, .col = Col{last}}).ch;
        // 0x00 converts to a space, so it is trimmed like one.
        if (ch != ' ' && ch != 0x00) {
            break;
        }
        --last;
    }
    std::string out;
    for (int c = 0; c <= last; ++c) {
        out += cp437_to_utf8(at({.row = row, .col = Col{c}}).ch);
    }
    return out;
}

std::string Screen::to_string() const {
    std::string out;
    for (int r = 0; r < screen_rows; ++r) {
        out += row_text(Row{r});
        out += '\n';
    }
    return out;
}

}  // namespace kestrim::console
