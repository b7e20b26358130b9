#pragma once

#include <array>
#include <span>
#include <string>

#include "kestrim/console/types.hpp"

namespace kestrim::console {

// The 25x80 grid of cells that the console draws into and the display shows.
class Screen {
public:
    Screen() = default;

    [[nodiscard]] Cell& at(Position p) { return cells_[index(p)]; }
    [[nodiscard]] const Cell& at(Position p) const { return cells_[index(p)]; }

    void fill(Cell c) { cells_.fill(c); }

    // `count` cells of one row from column `from`, for copying whole runs at a time.
    [[nodiscard]] std::span<Cell> run(Row row, Col from, int count) {
        return {&cells_[index({.row = row, .col = from})], static_cast<std::size_t>(count)};
    }
    [[nodiscard]] std::span<const Cell> run(Row row, Col from, int count) const {
        return {&cells_[index({.row = row, .col = from})], static_cast<std::size_t>(count)};
    }

    // `count` whole rows from `top` on, which follow one another.
    [[nodiscard]] std::span<Cell> rows(Row top, int count) {
        return {&cells_[index({.row = top, .col = Col{0}})],
                static_cast<std::size_t>(count) * screen_cols};
    }

    // The cells of a rectangle, a run of each row, or one run of all its rows where it is as
    // wide as the screen, for copying as few runs as can be.
    template <typename Each>
    void for_each_run(Row top, Col left, int height, int width, Each each) {
        if (left.value == 0 && width == screen_cols) {
            each(rows(top, height));
            return;
        }
        for (int r = 0; r < height; ++r) {
            each(run(Row{top.value + r}, left, width));
        }
    }

    // The characters as UTF-8, one line per row joined by '\n', trailing blanks of each row
    // dropped: the form golden pictures in tests are written in.
    [[nodiscard]] std::string to_string() const;

    // The characters of one row, as UTF-8 with trailing blanks dropped.
    [[nodiscard]] std::string row_text(Row row) const;

    friend bool operator==(const Screen&, const Screen&) = default;

private:
    static constexpr std::size_t index(Position p) {
        return static_cast<std::size_t>(p.row.value) * screen_cols +
               static_cast<std::size_t>(p.col.value);
    }
    std::array<Cell, static_cast<std::size_t>(screen_rows) * screen_cols> cells_{};
};

}  // namespace kestrim::console
