#include "kestrim/codec/renderer.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrim::platform {
namespace {

using console::screen_cols;
using console::screen_rows;

console::Position clamped(console::Position p) {
    return {.row = console::Row{std::clamp(p.row.value, 0, screen_rows - 1)},
            .col = console::Col{std::clamp(p.col.value, 0, screen_cols - 1)}};
}

bool holds(int row, int cell) {
    return cell >= 0 && cell / screen_cols == row;
}

// The cells are two plain bytes each: a row compares as one block of memory.
static_assert(sizeof(console::Cell) == 2);
bool same_cells(std::span<const console::Cell> a, std::span<const console::Cell> b) {
    return std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

}  // namespace

Renderer::Renderer(ColorMode mode, TerminalFeatures features, const TextEncoding& encoding)
    : sequences_(mode, features, encoding) {}

void Renderer::invalidate() {
    valid_ = false;
    picture_.pen.reset();
    picture_.cursor = {};
    cursor_visible_.reset();
}

std::optional<Renderer::Span> Renderer::changed_span(const console::Screen& screen, int row,
                                                     int cursor_cell) const {
    if (!valid_) {
        return Span{.first = 0, .last = screen_cols - 1};
    }
    const auto cells = screen.run(console::Row{row}, console::Col{0}, screen_cols);
    const auto before = last_.run(console::Row{row}, console::Col{0}, screen_cols);
    const bool cursor_here = cursor_cell != last_cursor_cell_ &&
                             (holds(row, cursor_cell) || holds(row, last_cursor_cell_));
    if (!cursor_here && same_cells(cells, before)) {
        return std::nullopt;
    }
    const int row_start = row * screen_cols;
    auto differs = [&](int c) {
        const int cell = row_start + c;
        return cells[static_cast<std::size_t>(c)] != before[static_cast<std::size_t>(c)] ||
               ((cell == cursor_cell) != (cell == last_cursor_cell_));
    };
    Span span{.first = 0, .last = screen_cols - 1};
    while (span.first < screen_cols && !differs(span.first)) {
        ++span.first;
    }
    if (span.first == screen_cols) {
        return std::nullopt;
    }
    while (!differs(span.last)) {
        --span.last;
    }
    return span;
}

bool Renderer::wish_for(const console::Screen& screen, int row, int cursor_cell) {
    // Only cells that changed since the last frame, or that the cursor moved onto or off, can
    // look wrong: the terminal showed the last frame in full.
    const std::optional<Span> changed = changed_span(screen, row, cursor_cell);
    if (!changed) {
        return false;
    }
    const int lo = changed->first;
    const int hi = changed->last;
    const auto cells = screen.run(console::Row{row}, console::Col{0}, screen_cols);
    const int row_start = row * screen_cols;
    RowWish& wish = wish_;
    wish.begin = lo;
    wish.end = std::min(screen_cols, hi + 1 + RowWish::look_ahead);
    wish.first = -1;
    wish.last = -1;
    const auto shown = picture_.cells.row(row);
    for (int c = wish.begin; c < wish.end; ++c) {
        const auto i = static_cast<std::size_t>(c);
        const console::Cell cell = cells[i];
        CellWish& w = wish.cells[i];
        w = sequences_.wish(cell.ch, sequences_.pen_for(cell.attr), row_start + c == cursor_cell);
        w.need = c <= hi && (!valid_ || !w.looks_right(shown[i]));
        if (w.need) {
            wish.first = wish.first < 0 ? c : wish.first;
            wish.last = c;
        }
    }
    return wish.first >= 0;
}

std::string Renderer::frame(const console::Screen& screen, console::CursorState cursor) {
    const console::Position at = clamped(cursor.position);
    const int cursor_cell = cursor.visible ? (at.row.value * screen_cols) + at.col.value : -1;

    std::string out;
    for (int r = 0; r < screen_rows; ++r) {
        if (!wish_for(screen, r, cursor_cell)) {
            continue;
        }
        if (out.empty()) {
            // One allocation for most frames: a whole screen of the story is about 1.2 KB.
            out.reserve(2048);
            if (!valid_) {
                // Whatever wrote last (a frame cut short, the program before this one) may
                // have left the line drawing on.
                sequences_.put_line_drawing_reset(out);
                picture_.drawing_lines = false;
            }
        }
        // Hidden while drawing, so that it does not flicker across the screen.
        if (cursor_visible_ != false) {
            out += "\x1b[?25l";
            cursor_visible_ = false;
        }
        const RowPlan plan = plan_row(wish_, picture_.pen);
        emit_row(plan, wish_, r, sequences_, picture_, out);
    }
    // Off between frames, so that whatever else reaches the terminal is text.
    if (picture_.drawing_lines) {
        out += sequences_.line_drawing_off();
        picture_.drawing_lines = false;
    }
    last_ = screen;
    last_cursor_cell_ = cursor_cell;
    valid_ = true;

    const TerminalCursor there{
        .row = at.row.value, .col = at.col.value, .row_known = true, .col_known = true};
    if (picture_.cursor != there) {
        Sequences::put_move(picture_.cursor, there.row, there.col, out);
        picture_.cursor = there;
    }
    if (cursor_visible_ != cursor.visible) {
        out += cursor.visible ? "\x1b[?25h" : "\x1b[?25l";
        cursor_visible_ = cursor.visible;
    }
    return out;
}

RestoreBytes Renderer::restore_bytes(console::CursorState cursor) const noexcept {
    RestoreBytes r;
    auto put = [&r](std::string_view s) {
        for (const char ch : s) {
            if (r.size < r.bytes.size()) {
                r.bytes[r.size++] = ch;
            }
        }
    };
    const console::Position at = clamped(cursor.position);
    put(sequences_.line_drawing_off());
    put("\x1b[0m\x1b[");
    put(decimal(at.row.value + 1).view());
    put(";");
    put(decimal(at.col.value + 1).view());
    put("H\x1b[?25h");
    return r;
}

}  // namespace kestrim::platform
