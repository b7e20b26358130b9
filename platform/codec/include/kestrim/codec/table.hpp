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

    // The sizes as the standard library counts them; the table's users count in int.
    static constexpr auto rows = static_cast<std::size_t>(Rows);
    static constexpr auto cols = static_cast<std::size_t>(Cols);

public:
    [[nodiscard]] constexpr std::span<T, cols> row(int row) {
        return std::span<T, cols>{&cells_[start(row)], cols};
    }
    [[nodiscard]] constexpr std::span<const T, cols> row(int row) const {
        return std::span<const T, cols>{&cells_[start(row)], cols};
    }

private:
    static constexpr std::size_t start(int row) {
        assert(row >= 0 && row < Rows);
        return static_cast<std::size_t>(row) * cols;
    }

    std::array<T, rows * cols> cells_{};
};

}  // namespace kestrim::platform
