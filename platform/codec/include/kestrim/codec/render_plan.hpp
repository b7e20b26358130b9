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
// few past the last, as far as choosing a blank's pen looks ahead.
struct RowWish {
    static constexpr int look_ahead = 8;
    std::array<CellWish, row_cells> cells{};
    int begin = 0;
    int end = 0;
    int first = -1;
    int last = -1;
};

// One step of a row's plan. Printing writes the cells from the cursor on in the current pen;
// skipping moves right over cells; erasing clears cells from the cursor on, which stays.
struct Step {
    enum class Kind : std::uint8_t { enter, pen, print, skip, erase };
    Kind kind = Kind::enter;
    std::uint8_t value = 0;  // the column entered, the pen's bits, or a count of cells
    friend constexpr bool operator==(Step, Step) = default;
};

// The steps for one row, in order; consecutive prints are one step.
class RowPlan {
public:
    void add(Step step);
    [[nodiscard]] std::span<const Step> steps() const { return {steps_.data(), size_}; }

private:
    // An entry, then at most a pen change, an erase and a skip per cell.
    std::array<Step, 4 * row_cells + 1> steps_{};
    std::size_t size_ = 0;
};

// The steps that make the row show `wish`, which needs at least one cell changed, starting
// with the terminal's pen `pen` (unknown: none). One pass from its first changed cell on: the
// cheaper of printing and moving over each gap, an erase ahead from a blank when that saves
// more than it costs, and for each cell the pen there is when it will do. It looks ahead only
// as far as each choice needs.
[[nodiscard]] RowPlan plan_row(const RowWish& wish, std::optional<Pen> pen);

}  // namespace kestrim::platform
