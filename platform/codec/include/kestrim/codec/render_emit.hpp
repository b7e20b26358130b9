#pragma once

// The renderer's writing half: a row's plan turned into bytes, and the renderer's picture of
// the terminal brought up to date with what those bytes do.

#include <optional>
#include <string>

#include "kestrim/codec/render_plan.hpp"
#include "kestrim/codec/sequences.hpp"
#include "kestrim/codec/table.hpp"
#include "kestrim/console/types.hpp"

namespace kestrim::platform {

// What the terminal shows, as far as the renderer knows: every cell of the picture, the pen
// it writes in, where its cursor is and whether its line drawing is on.
struct TerminalPicture {
    Table<Look, console::screen_rows, console::screen_cols> cells;
    std::optional<Pen> pen;
    TerminalCursor cursor;
    bool drawing_lines = false;
};

// Appends the bytes of `plan` for row `row` to `out` and records their effect in `picture`.
void emit_row(const RowPlan& plan, const RowWish& wish, int row, const Sequences& seq,
              TerminalPicture& picture, std::string& out);

}  // namespace kestrim::platform
