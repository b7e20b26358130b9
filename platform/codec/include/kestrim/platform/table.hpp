#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <span>

namespace kestrim::platform {

// A fixed table of Rows x Cols values, stored row after row: a cell by its row and column, a
// row as a span. The renderer's copy of the screen and its per-row scratch tables are these,
// so that no index arithmetic is spread over the code that uses them.
template <typename T, int Rows, int Cols>
class Table {
    static_assert(Rows > 0 && Cols > 0);

public:
    static constexpr int rows = Rows;
    static constexpr int cols = Cols;

    [[nodiscard]] constexpr T& at(int row, int col) { return cells_[index(row, col)]; }
    [[nodiscard]] constexpr const T& at(int row, int col) const { return cells_[index(row, col)]; }

    [[nodiscard]] constexpr std::span<T, Cols> row(int row) {
        return std::span<T, Cols>{&cells_[index(row, 0)], Cols};
    }
    [[nodiscard]] constexpr std::span<const T, Cols> row(int row) const {
        return std::span<const T, Cols>{&cells_[index(row, 0)], Cols};
    }

    constexpr void fill(const T& value) { cells_.fill(value); }

    friend constexpr bool operator==(const Table&, const Table&) = default;

private:
    static constexpr std::size_t index(int row, int col) {
        assert(row >= 0 && row < Rows && col >= 0 && col < Cols);
        return (static_cast<std::size_t>(row) * static_cast<std::size_t>(Cols)) +
               static_cast<std::size_t>(col);
    }

    std::array<T, static_cast<std::size_t>(Rows) * static_cast<std::size_t>(Cols)> cells_{};
};

}  // namespace kestrim::platform
