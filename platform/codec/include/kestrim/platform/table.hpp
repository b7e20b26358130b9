#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <span>

namespace kestrim::platform {

// A fixed table of Rows x Cols values, stored row after row and handed out a row at a time:
// the renderer's copy of what the terminal shows, with no index arithmetic spread over the
// code that uses it.
template <typename T, int Rows, int Cols>
class Table {
    static_assert(Rows > 0 && Cols > 0);

public:
    [[nodiscard]] constexpr std::span<T, Cols> row(int row) {
        return std::span<T, Cols>{&cells_[index(row, 0)], Cols};
    }
    [[nodiscard]] constexpr std::span<const T, Cols> row(int row) const {
        return std::span<const T, Cols>{&cells_[index(row, 0)], Cols};
    }

private:
    static constexpr std::size_t index(int row, int col) {
        assert(row >= 0 && row < Rows && col >= 0 && col < Cols);
        return (static_cast<std::size_t>(row) * static_cast<std::size_t>(Cols)) +
               static_cast<std::size_t>(col);
    }

    std::array<T, static_cast<std::size_t>(Rows) * static_cast<std::size_t>(Cols)> cells_{};
};

}  // namespace kestrim::platform
