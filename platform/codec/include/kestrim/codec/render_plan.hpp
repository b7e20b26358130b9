#pragma once

// The renderer's planning half: the steps that bring one row of the terminal up to date.
// Planning works on lengths over small fixed tables and builds no string.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "kestrim/codec/sequences.hpp"
#include "kestrim/console/types.hpp"

namespace kestrim::platform {

constexpr int row_cells = console::screen_cols;

// Some of a row's cells, a bit each, so that what the planner asks of many cells at once
// (which are to be drawn, which are blanks of one colour, where the next of them is) is a few
// operations on words.
class CellSet {
public:
    // The cells [from, to).
    [[nodiscard]] static constexpr CellSet span(int from, int to) {
        CellSet s;
        s.low_ = ones(std::clamp(to, 0, word_bits)) & ~ones(std::clamp(from, 0, word_bits));
        s.high_ = ones(std::clamp(to - word_bits, 0, word_bits)) &
                  ~ones(std::clamp(from - word_bits, 0, word_bits));
        return s;
    }
    void add(int c) {
        if (c < word_bits) {
            low_ |= std::uint64_t{1} << c;
        } else {
            high_ |= std::uint64_t{1} << (c - word_bits);
        }
    }
    [[nodiscard]] bool has(int c) const {
        return ((c < word_bits ? low_ >> c : high_ >> (c - word_bits)) & 1U) != 0;
    }
    [[nodiscard]] bool empty() const { return (low_ | high_) == 0; }
    // The first cell of the set from `from` on (row_cells: none).
    [[nodiscard]] int next(int from) const { return first_of(low_, high_, from); }
    // The first cell from `from` on that is not in the set (row_cells: none).
    [[nodiscard]] int next_outside(int from) const { return first_of(~low_, ~high_, from); }
    // The last cell of the set up to `to` (-1: none).
    [[nodiscard]] int last_to(int to) const {
        if (to >= word_bits) {
            const std::uint64_t high = high_ & ones(to - word_bits + 1);
            if (high != 0) {
                return (2 * word_bits) - 1 - std::countl_zero(high);
            }
            to = word_bits - 1;
        }
        const std::uint64_t low = to < 0 ? 0 : low_ & ones(to + 1);
        return low != 0 ? word_bits - 1 - std::countl_zero(low) : -1;
    }
    friend CellSet operator|(CellSet a, CellSet b) {
        a.low_ |= b.low_;
        a.high_ |= b.high_;
        return a;
    }
    friend CellSet operator&(CellSet a, CellSet b) {
        a.low_ &= b.low_;
        a.high_ &= b.high_;
        return a;
    }
    // The cells of this set that are not in `b`.
    [[nodiscard]] CellSet without(CellSet b) const {
        CellSet s = *this;
        s.low_ &= ~b.low_;
        s.high_ &= ~b.high_;
        return s;
    }
    friend bool operator==(CellSet, CellSet) = default;

private:
    static constexpr int word_bits = 64;
    static_assert(row_cells > word_bits && row_cells <= 2 * word_bits);
    [[nodiscard]] static constexpr std::uint64_t ones(int n) {
        return n >= word_bits ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    }
    // The first set bit of the two words from `from` on, as a cell (row_cells: none).
    [[nodiscard]] static int first_of(std::uint64_t low, std::uint64_t high, int from) {
        if (from < word_bits) {
            const std::uint64_t rest = low & ~ones(from);
            if (rest != 0) {
                return std::countr_zero(rest);
            }
            from = word_bits;
        }
        if (from >= row_cells) {
            return row_cells;
        }
        const std::uint64_t rest = high & ~ones(from - word_bits);
        return rest != 0 ? std::min(row_cells, word_bits + std::countr_zero(rest)) : row_cells;
    }
    std::uint64_t low_ = 0;   // cells 0-63
    std::uint64_t high_ = 0;  // the rest
};

// One row of wishes and the span of the cells it needs changed (first < 0: none). Only the
// cells in [begin, end) are filled in: from the first that changed since the last frame to a
// few past the last, as far as choosing a blank's pen looks ahead. What an erase to the row's
// end needs to know of the cells after them is kept whole: the pen bits that all of them show
// where they are all blanks an erase in those bits leaves right.
struct RowWish {
    static constexpr int look_ahead = 8;
    // The blanks among the cells filled in that an erase in pen bits `bits` leaves right.
    struct Blanks {
        std::uint32_t bits = 0;
        CellSet cells;
    };
    std::array<CellWish, row_cells> cells{};
    int begin = 0;
    int end = 0;
    int first = -1;
    int last = -1;
    CellSet need;  // the cells the terminal does not show right yet
    // By the bits they show: a blank shows its background alone, one of eight.
    std::array<Blanks, 8> blanks{};
    std::size_t blank_kinds = 0;
    std::optional<std::uint32_t> blank_tail;  // none: a cell after `end` is no such blank

    // The blanks filled in that an erase in `bits` leaves right.
    [[nodiscard]] CellSet blanks_in(std::uint32_t bits) const {
        for (std::size_t k = 0; k < blank_kinds; ++k) {
            if (blanks[k].bits == bits) {
                return blanks[k].cells;
            }
        }
        return {};
    }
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
    // The frame is drawn in passes: this one draws the cells `ours`, may write over the cells
    // `later` (a later pass's), and leaves the others as they are.
    CellSet ours;
    CellSet later;
    // The pen of a pass that draws one pen's cells: every cell it draws fits it.
    std::optional<Pen> pass_pen{};
    bool erase_to_edge = false;      // an erase may run to the row's end as EL
    Repeats repeat = Repeats::none;  // the characters REP may repeat
    bool corner_inserted = false;    // the last cell is written by the corner step
    // The column the cursor stands at in this row, where that is known (-1: elsewhere): the
    // row may be entered by printing from there.
    int cursor_col = -1;
};

// The steps that make the row show the cells `rules.ours` of `wish`, starting with the
// terminal's pen `pen` (unknown: none); the row has at least one such cell. One pass from its
// first such cell on: the cheaper of printing and moving over each gap, an erase ahead from a
// blank when that saves more than it costs, a repeat of a run of one character where that is
// shorter, and for each cell the pen there is when it will do. It looks ahead only as far as
// each choice needs.
// `plan` is filled with them.
void plan_row(const RowWish& wish, std::optional<Pen> pen, const RowRules& rules, RowPlan& plan);

}  // namespace kestrim::platform
