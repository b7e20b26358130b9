#include "kestrim/codec/render_emit.hpp"

#include <cassert>
#include <cstddef>
#include <span>
#include <string>

namespace kestrim::platform {

void emit_row(const RowPlan& plan, const RowWish& wish, int row, const Sequences& seq,
              TerminalPicture& picture, std::string& out) {
    const std::span<Look, console::screen_cols> cells = picture.cells.row(row);
    int col = picture.cursor.col;
    for (const Step step : plan.steps()) {
        const int n = step.value;
        switch (step.kind) {
            case Step::Kind::enter:
                Sequences::put_move(picture.cursor, row, n, out);
                col = n;
                break;
            case Step::Kind::pen:
                seq.put_sgr(picture.pen, Pen{step.value}, out);
                picture.pen = Pen{step.value};
                break;
            case Step::Kind::print:
                assert(picture.pen.has_value());
                for (int i = 0; i < n; ++i, ++col) {
                    const auto c = static_cast<std::size_t>(col);
                    const std::uint8_t glyph = wish.cells[c].glyph();
                    seq.put_glyph(glyph, picture.drawing_lines, out);
                    cells[c] = Look::printed(glyph, *picture.pen);
                }
                break;
            case Step::Kind::skip:
                Sequences::put_count(n, 'C', out);
                col += n;
                break;
            case Step::Kind::erase:
                assert(picture.pen.has_value());
                Sequences::put_count(n, 'X', out);
                for (int c = col; c < col + n; ++c) {
                    cells[static_cast<std::size_t>(c)] = Look::erased(*picture.pen);
                }
                break;
        }
    }
    picture.cursor = {.row = row, .col = col, .row_known = true, .col_known = col < row_cells};
}

}  // namespace kestrim::platform
