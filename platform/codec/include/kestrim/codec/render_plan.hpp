#pragma once

// The renderer's planning half: the steps that bring one row of the terminal up to date.
// Planning works on lengths over small fixed tables and builds no string.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "kestrim/codec/sequences.hpp"
#include "kestrim/console/types.hpp"

namespace kestrim::platform {

constexpr int row_cells = console::screen_cols;

// One row of wishes and the span of the cells it needs changed (first < 0: none). Only the
// cells in [begin, end) are filled in: from the first that changed since the last frame to a
// few past the last, as far as choosing a blank's pen looks ahead. What an erase to the row's
// end needs to know of the cells after them is kept whole: the pen bits that all of them show
// where they are all blanks an erase in those bits leaves right.
struct RowWish {
    static constexpr int look_ahead = 8;
    std::array<CellWish, row_cells> cells{};
    int begin = 0;
    int end = 0;
    int first = -1;
    int last = -1;
    std::optional<std::uint32_t> blank_tail;  // none: a cell after `end` is no such blank
};

// One step of a row's plan. Printing writes the cells from the cursor on in the current pen,
// and repeating writes the last character printed again over the next cells; skipping moves
// right over cells; erasing clears cells from the cursor on (to the row's end: erasing the
// line), and the cursor stays. The corner writes the last cell's character one cell before it
// and inserts a blank there, which pushes the character into the last cell without writing
// it; the cursor stays, and the cell before is to be printed again.
struct Step {
    enum class Kind : std::uint8_t { enter, pen, print, repeat, skip, erase, erase_line, corner };
    Kind kind = Kind::enter;
    std::uint8_t value = 0;  // the column entered, the pen's bits, or a count of cells
    friend constexpr bool operator==(Step, Step) = default;
};

// The steps for one row, in order; consecutive prints are one step. One plan is filled again
// for each row, so that no row's plan clears or copies the room for a long one.
class RowPlan {
public:
    void add(Step step);
    void clear() { size_ = 0; }
    [[nodiscard]] std::span<const Step> steps() const { return {steps_.data(), size_}; }

private:
    // An entry, then at most a pen change, an erase, a skip and a repeat per cell, and the
    // corner's few.
    std::array<Step, (5 * row_cells) + 8> steps_{};
    std::size_t size_ = 0;
};

// What a row's plan may do besides printing, moving and erasing a run of cells.
struct RowRules {
    // The frame is drawn in passes (see CellWish::pass): this one draws the cells of its own
    // pass, may write over those of later passes, and leaves those of earlier ones as they are.
    std::uint8_t pass = 0;
    // The first and last cells of the row that this pass draws.
    int first = -1;
    int last = -1;
    // The pen of a pass that draws one pen's cells: every cell it draws fits it.
    std::optional<Pen> pass_pen{};
    bool erase_to_edge = false;      // an erase may run to the row's end as EL
    Repeats repeat = Repeats::none;  // the characters REP may repeat
    bool corner_inserted = false;    // the last cell is written by the corner step
    // The column the cursor stands at in this row, where that is known (-1: elsewhere): the
    // row may be entered by printing from there.
    int cursor_col = -1;
};

// The steps that make the row show the cells of `rules.pass` in `wish`, starting with the
// terminal's pen `pen` (unknown: none); the row has at least one such cell, and `rules` says
// where the first and the last are. One pass from its
// first such cell on: the cheaper of printing and moving over each gap, an erase ahead from a
// blank when that saves more than it costs, a repeat of a run of one character where that is
// shorter, and for each cell the pen there is when it will do. It looks ahead only as far as
// each choice needs.
// `plan` is filled with them.
void plan_row(const RowWish& wish, std::optional<Pen> pen, const RowRules& rules, RowPlan& plan);

}  // namespace kestrim::platform
