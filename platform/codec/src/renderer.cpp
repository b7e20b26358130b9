#include "kestrim/codec/renderer.hpp"

#include <algorithm>
#include <cstdint>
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

// The row has cells that pass `pass` draws.
bool drawn_in(const RowWish& wish, std::uint8_t pass) {
    for (int c = wish.first; c <= wish.last; ++c) {
        const CellWish& w = wish.cells[static_cast<std::size_t>(c)];
        if (w.need && w.pass == pass) {
            return true;
        }
    }
    return false;
}

}  // namespace

Renderer::Renderer(ColorMode mode, TerminalFeatures features, const TextEncoding& encoding)
    : sequences_(mode, features, encoding) {}

void Renderer::invalidate() {
    valid_ = false;
    picture_.state = {};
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
    const int hi = changed->last;
    const Sequences::Corner corner =
        row == screen_rows - 1 ? sequences_.corner() : Sequences::Corner::printed;
    // The corner is written with the cell before it.
    const int lo = corner == Sequences::Corner::inserted && hi == screen_cols - 1
                       ? std::min(changed->first, screen_cols - 2)
                       : changed->first;
    const auto cells = screen.run(console::Row{row}, console::Col{0}, screen_cols);
    const int row_start = row * screen_cols;
    RowWish& wish = wishes_[static_cast<std::size_t>(row)];
    wish.begin = lo;
    wish.end = sequences_.erases_to_edge() ? screen_cols
                                           : std::min(screen_cols, hi + 1 + RowWish::look_ahead);
    wish.first = -1;
    wish.last = -1;
    const auto shown = picture_.cells.row(row);
    for (int c = wish.begin; c < wish.end; ++c) {
        const auto i = static_cast<std::size_t>(c);
        const console::Cell cell = cells[i];
        CellWish& w = wish.cells[i];
        w = sequences_.wish(cell.ch, sequences_.pen_for(cell.attr), row_start + c == cursor_cell);
        w.need = c <= hi && (!valid_ || !w.looks_right(shown[i]));
        if (w.need && c == screen_cols - 1 && corner == Sequences::Corner::left_out) {
            // It cannot be written without scrolling the window: taken as shown.
            w.need = false;
            shown[i] = w.want;
        }
        if (w.need) {
            wish.first = wish.first < 0 ? c : wish.first;
            wish.last = c;
        }
    }
    return wish.first >= 0;
}

bool Renderer::edits_at_cursor(int cursor_cell) const {
    if (cursor_visible_ != true || cursor_cell < 0 || last_cursor_cell_ < 0 ||
        cursor_cell / screen_cols != last_cursor_cell_ / screen_cols) {
        return false;
    }
    const int row = cursor_cell / screen_cols;
    const int lo = std::min(cursor_cell, last_cursor_cell_) % screen_cols - 1;
    const int hi = std::max(cursor_cell, last_cursor_cell_) % screen_cols + 1;
    for (int r = 0; r < screen_rows; ++r) {
        const RowWish& wish = wishes_[static_cast<std::size_t>(r)];
        if (drawn_[static_cast<std::size_t>(r)] &&
            (r != row || wish.first < lo || wish.last > hi)) {
            return false;
        }
    }
    return true;
}

Renderer::Order Renderer::pens_in_order() const {
    Order order;
    const auto known = [&order](const CellWish& w, bool fitting) {
        const std::span<const Pen> pens{order.pens.data(), order.count};
        return std::any_of(pens.begin(), pens.end(),
                           [&w, fitting](Pen p) { return fitting ? w.fits(p) : p == w.pen(); });
    };
    // The pens of the cells whose colours show; then, for blanks that none of those fits,
    // their own.
    for (const bool blanks : {false, true}) {
        for (int r = 0; r < screen_rows; ++r) {
            const RowWish& wish = wishes_[static_cast<std::size_t>(r)];
            for (int c = wish.first; drawn_[static_cast<std::size_t>(r)] && c <= wish.last; ++c) {
                const CellWish& w = wish.cells[static_cast<std::size_t>(c)];
                if (!w.need || w.shows_foreground() == blanks || known(w, blanks)) {
                    continue;
                }
                if (order.count == most_pens) {
                    return {};
                }
                order.pens[order.count++] = w.pen();
            }
        }
    }
    return order;
}

void Renderer::assign_passes(const Order& order) {
    for (int r = 0; r < screen_rows; ++r) {
        RowWish& wish = wishes_[static_cast<std::size_t>(r)];
        for (int c = wish.first; drawn_[static_cast<std::size_t>(r)] && c <= wish.last; ++c) {
            CellWish& w = wish.cells[static_cast<std::size_t>(c)];
            std::size_t pass = 0;
            while (pass + 1 < order.count && !w.fits(order.pens[pass])) {
                ++pass;
            }
            w.pass = static_cast<std::uint8_t>(pass);
        }
    }
}

void Renderer::draw_pass(const Order& order, std::size_t pass, TerminalState& state, ByteSink& out,
                         bool record, std::size_t give_up) {
    RowRules rules{
        .pass = static_cast<std::uint8_t>(pass),
        .pass_pen = order.count > 0 ? std::optional<Pen>{order.pens[pass]} : std::nullopt,
        .erase_to_edge = sequences_.erases_to_edge(),
        .repeat = sequences_.repeats(),
        .corner_inserted = false,
        .cursor_col = -1};
    for (int r = 0; r < screen_rows && out.size() < give_up; ++r) {
        const RowWish& wish = wishes_[static_cast<std::size_t>(r)];
        if (!drawn_[static_cast<std::size_t>(r)] || !drawn_in(wish, rules.pass)) {
            continue;
        }
        rules.corner_inserted =
            r == screen_rows - 1 && sequences_.corner() == Sequences::Corner::inserted;
        rules.cursor_col = state.cursor.row_known && state.cursor.row == r && state.cursor.col_known
                               ? state.cursor.col
                               : -1;
        plan_row(wish, state.pen, rules, plan_);
        const auto cells = record ? std::span<Look>{picture_.cells.row(r)} : std::span<Look>{};
        emit_row(plan_, wish, r, sequences_, state, out, cells);
    }
}

std::size_t Renderer::draw(const Order& order, const TerminalCursor& to, ByteSink& out, bool record,
                           std::size_t give_up) {
    assign_passes(order);
    TerminalState state = picture_.state;
    const std::size_t passes = std::max<std::size_t>(order.count, 1);
    for (std::size_t pass = 0; pass < passes && out.size() < give_up; ++pass) {
        draw_pass(order, pass, state, out, record, give_up);
    }
    // Off between frames, so that whatever else reaches the terminal is text.
    if (state.drawing_lines) {
        out.put(sequences_.line_drawing_off());
        state.drawing_lines = false;
    }
    if (state.cursor != to) {
        sequences_.put_move(state.cursor, to.row, to.col, false, out);
        state.cursor = to;
    }
    if (record) {
        picture_.state = state;
    }
    return out.size();
}

Renderer::Order Renderer::cheapest_order(const TerminalCursor& to) {
    const Order by_rows{};
    const Order by_pens = pens_in_order();
    if (by_pens.count < 2) {
        return by_rows;
    }
    Order reversed = by_pens;
    std::reverse(reversed.pens.begin(),
                 reversed.pens.begin() + static_cast<std::ptrdiff_t>(reversed.count));
    Order best = by_rows;
    std::size_t least = SIZE_MAX;
    for (const Order& order : {by_rows, by_pens, reversed}) {
        // A way that has already cost as much as the best is given up.
        ByteSink count;
        if (const std::size_t size = draw(order, to, count, false, least); size < least) {
            least = size;
            best = order;
        }
    }
    return best;
}

std::string Renderer::frame(const console::Screen& screen, console::CursorState cursor) {
    const console::Position at = clamped(cursor.position);
    const int cursor_cell = cursor.visible ? (at.row.value * screen_cols) + at.col.value : -1;

    bool any = false;
    for (int r = 0; r < screen_rows; ++r) {
        drawn_[static_cast<std::size_t>(r)] = wish_for(screen, r, cursor_cell);
        any = any || drawn_[static_cast<std::size_t>(r)];
    }
    const bool hide = any && cursor_visible_ != false && !edits_at_cursor(cursor_cell);
    const bool was_valid = valid_;
    last_ = screen;
    last_cursor_cell_ = cursor_cell;
    valid_ = true;

    std::string out;
    if (any) {
        // One allocation for most frames: a whole screen of the story is about 1.2 KB.
        out.reserve(2048);
    }
    ByteSink sink(out);
    if (any && !was_valid) {
        // Whatever wrote last (a frame cut short, the program before this one) may have left
        // the line drawing on.
        sequences_.put_line_drawing_reset(sink);
        picture_.state.drawing_lines = false;
    }
    if (hide) {
        // Hidden while drawing, so that it does not flicker across the screen.
        sink.put("\x1b[?25l");
        cursor_visible_ = false;
    }
    const TerminalCursor there{.row = at.row.value,
                               .col = at.col.value,
                               .row_known = true,
                               .col_known = true,
                               .wrap_held = false};
    static_cast<void>(draw(any ? cheapest_order(there) : Order{}, there, sink, true, SIZE_MAX));
    if (cursor_visible_ != cursor.visible) {
        sink.put(cursor.visible ? "\x1b[?25h" : "\x1b[?25l");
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
