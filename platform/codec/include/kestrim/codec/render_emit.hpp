#pragma once

// The renderer's writing half: a row's plan turned into bytes, and the renderer's picture of
// the terminal brought up to date with what those bytes do.

#include <optional>
#include <span>

#include "kestrim/codec/render_plan.hpp"
#include "kestrim/codec/sequences.hpp"
#include "kestrim/codec/table.hpp"
#include "kestrim/console/types.hpp"

namespace kestrim::platform {

// The pen the terminal writes in, where its cursor is and whether its line drawing is on, as
// far as the renderer knows.
struct TerminalState {
    std::optional<Pen> pen;
    TerminalCursor cursor;
    bool drawing_lines = false;
};

// What the terminal shows, as far as the renderer knows: every cell of the picture, and its
// state.
struct TerminalPicture {
    Table<Look, console::screen_rows, console::screen_cols> cells;
    TerminalState state;
};

// Puts the bytes of a row's plan, `steps`, for row `row` into `out` and brings `state` up to
// date with them, and `cells` (that row of the picture) too unless it is empty: a plan is
// measured with the very calls that write it.
void emit_row(std::span<const Step> steps, const RowWish& wish, int row, const Sequences& seq,
              TerminalState& state, ByteSink& out, std::span<Look> cells);

}  // namespace kestrim::platform
