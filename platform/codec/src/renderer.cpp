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

// The cells are two plain bytes each: a row compares as blocks of memory, a few cells at a
// time.
static_assert(sizeof(console::Cell) == 2);
using Block = std::uint64_t;
constexpr int block_cells = sizeof(Block) / sizeof(console::Cell);
static_assert(screen_cols % block_cells == 0);

Block block(std::span<const console::Cell> cells, int at) {
    Block b = 0;
    std::memcpy(&b, &cells[static_cast<std::size_t>(at)], sizeof b);
    return b;
}

// The first and last cells where rows `a` and `b` differ; none where they are the same.
std::optional<Renderer::Span> differing(std::span<const console::Cell> a,
                                        std::span<const console::Cell> b) {
    int first = 0;
    while (first < screen_cols && block(a, first) == block(b, first)) {
        first += block_cells;
    }
    if (first == screen_cols) {
        return std::nullopt;
    }
    int last = screen_cols - block_cells;
    while (block(a, last) == block(b, last)) {
        last -= block_cells;
    }
    last += block_cells - 1;
    const auto at = [](int c) { return static_cast<std::size_t>(c); };
    while (a[at(first)] == b[at(first)]) {
        ++first;
    }
    while (a[at(last)] == b[at(last)]) {
        --last;
    }
    return Renderer::Span{.first = first, .last = last};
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
    std::optional<Span> span = differing(cells, before);
    // The cursor shows a cell's foreground: the cells it moved onto and off look different.
    if (cursor_cell != last_cursor_cell_) {
        for (const int cell : {cursor_cell, last_cursor_cell_}) {
            if (holds(row, cell)) {
                const int c = cell % screen_cols;
                span =
                    span ? Span{.first = std::min(span->first, c), .last = std::max(span->last, c)}
                         : Span{.first = c, .last = c};
            }
        }
    }
    return span;
}

std::optional<std::uint32_t> Renderer::blank_tail(std::span<const console::Cell> cells, int from,
                                                  int cursor_col) const {
    std::optional<std::uint32_t> bits;
    // From the row's end, where the story's windows have their frames: a cell that is no
    // blank most often stands there.
    for (int c = screen_cols - 1; c >= from; --c) {
        const auto i = static_cast<std::size_t>(c);
        CellWish w;
        sequences_.make_wish(w, cells[i].ch, sequences_.pen_for(cells[i].attr), c == cursor_col);
        if (!w.erasable || (bits && *bits != w.shown_pen_bits())) {
            return std::nullopt;
        }
        bits = w.shown_pen_bits();
    }
    return bits;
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
    wish.end = std::min(screen_cols, hi + 1 + RowWish::look_ahead);
    wish.blank_tail = sequences_.erases_to_edge()
                          ? blank_tail(cells, wish.end, cursor_cell - row_start)
                          : std::nullopt;
    const auto shown = picture_.cells.row(row);
    int first = -1;
    int last = -1;
    for (int c = wish.begin; c < wish.end; ++c) {
        const auto i = static_cast<std::size_t>(c);
        CellWish& w = wish.cells[i];
        sequences_.make_wish(w, cells[i].ch, sequences_.pen_for(cells[i].attr),
                             row_start + c == cursor_cell);
        w.need = c <= hi && (!valid_ || !w.looks_right(shown[i]));
        if (w.need && c == screen_cols - 1 && corner == Sequences::Corner::left_out) {
            // It cannot be written without scrolling the window: taken as shown.
            w.need = false;
            shown[i] = w.want;
        }
        if (w.need) {
            first = first < 0 ? c : first;
            last = c;
        }
    }
    wish.first = first;
    wish.last = last;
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
    const std::span<const Pen> pens{order.pens.data(), most_pens};
    const auto known = [&](const CellWish& w, bool fitting) {
        const auto end = pens.begin() + static_cast<std::ptrdiff_t>(order.count);
        return std::any_of(pens.begin(), end,
                           [&w, fitting](Pen p) { return fitting ? w.fits(p) : p == w.pen(); });
    };
    // The pens of the cells whose colours show; then, for blanks that none of those fits,
    // their own. A cell like the last one looked at (the same pen, or a blank of the same
    // colours) is known by then.
    for (const bool blanks : {false, true}) {
        const CellWish* last = nullptr;
        for (int r = 0; r < screen_rows; ++r) {
            if (!drawn_[static_cast<std::size_t>(r)]) {
                continue;
            }
            const RowWish& wish = wishes_[static_cast<std::size_t>(r)];
            const std::span<const CellWish> cells{
                &wish.cells[static_cast<std::size_t>(wish.first)],
                static_cast<std::size_t>(wish.last - wish.first + 1)};
            for (const CellWish& w : cells) {
                if (!w.need || w.shows_foreground() == blanks ||
                    (last != nullptr && w.alike(*last))) {
                    continue;
                }
                last = &w;
                if (known(w, blanks)) {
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
    const std::span<const Pen> pens{order.pens.data(), std::max<std::size_t>(order.count, 1)};
    for (int r = 0; r < screen_rows; ++r) {
        RowPasses& passes = passes_[static_cast<std::size_t>(r)];
        passes.passes = 0;
        if (!drawn_[static_cast<std::size_t>(r)]) {
            continue;
        }
        RowWish& wish = wishes_[static_cast<std::size_t>(r)];
        // A cell like the last one goes to the same pass.
        const CellWish* last = nullptr;
        std::size_t pass = 0;
        for (int c = wish.first; c <= wish.last; ++c) {
            CellWish& w = wish.cells[static_cast<std::size_t>(c)];
            if (!w.need) {
                continue;
            }
            if (last == nullptr || !w.alike(*last)) {
                pass = 0;
                while (pass + 1 < pens.size() && !w.fits(pens[pass])) {
                    ++pass;
                }
                last = &w;
            }
            w.pass = static_cast<std::uint8_t>(pass);
            Span& span = passes.spans[pass];
            const std::uint32_t bit = 1U << pass;
            span.first = (passes.passes & bit) != 0 ? span.first : c;
            span.last = c;
            passes.passes |= bit;
        }
    }
}

void Renderer::draw_pass(const Order& order, std::size_t pass, TerminalState& state, ByteSink& out,
                         bool record, std::size_t give_up, Drawing* keep) {
    RowRules rules{
        .pass = static_cast<std::uint8_t>(pass),
        .first = -1,
        .last = -1,
        .pass_pen = order.count > 0 ? std::optional<Pen>{order.pens[pass]} : std::nullopt,
        .erase_to_edge = sequences_.erases_to_edge(),
        .repeat = sequences_.repeats(),
        .corner_inserted = false,
        .cursor_col = -1};
    for (int r = 0; r < screen_rows && out.size() < give_up; ++r) {
        const RowPasses& passes = passes_[static_cast<std::size_t>(r)];
        if ((passes.passes & (1U << pass)) == 0) {
            continue;
        }
        rules.first = passes.spans[pass].first;
        rules.last = passes.spans[pass].last;
        rules.corner_inserted =
            r == screen_rows - 1 && sequences_.corner() == Sequences::Corner::inserted;
        rules.cursor_col = state.cursor.row_known && state.cursor.row == r && state.cursor.col_known
                               ? state.cursor.col
                               : -1;
        const RowWish& wish = wishes_[static_cast<std::size_t>(r)];
        plan_row(wish, state.pen, rules, plan_);
        const auto cells = record ? std::span<Look>{picture_.cells.row(r)} : std::span<Look>{};
        emit_row(plan_.steps(), wish, r, sequences_, state, out, cells);
        if (keep != nullptr) {
            keep->steps.insert(keep->steps.end(), plan_.steps().begin(), plan_.steps().end());
            keep->rows.push_back({.row = r, .end = keep->steps.size()});
        }
    }
}

void Renderer::end_frame(TerminalState& state, const TerminalCursor& to, ByteSink& out) const {
    // Off between frames, so that whatever else reaches the terminal is text.
    if (state.drawing_lines) {
        out.put(sequences_.line_drawing_off());
        state.drawing_lines = false;
    }
    if (state.cursor != to) {
        sequences_.put_move(state.cursor, to.row, to.col, false, out);
        state.cursor = to;
    }
}

std::size_t Renderer::draw(const Order& order, const TerminalCursor& to, ByteSink& out, bool record,
                           std::size_t give_up, Drawing* keep) {
    assign_passes(order);
    TerminalState state = picture_.state;
    const std::size_t passes = std::max<std::size_t>(order.count, 1);
    for (std::size_t pass = 0; pass < passes && out.size() < give_up; ++pass) {
        draw_pass(order, pass, state, out, record, give_up, keep);
    }
    end_frame(state, to, out);
    if (record) {
        picture_.state = state;
    }
    return out.size();
}

void Renderer::write(const Drawing& drawing, const TerminalCursor& to, ByteSink& out) {
    TerminalState& state = picture_.state;
    std::size_t begin = 0;
    for (const Drawing::Row& row : drawing.rows) {
        const std::span<const Step> steps{drawing.steps.data() + begin, row.end - begin};
        const RowWish& wish = wishes_[static_cast<std::size_t>(row.row)];
        emit_row(steps, wish, row.row, sequences_, state, out, picture_.cells.row(row.row));
        begin = row.end;
    }
    end_frame(state, to, out);
}

void Renderer::draw_cheapest(const TerminalCursor& to, ByteSink& out) {
    const Order by_rows{};
    const Order by_pens = pens_in_order();
    if (by_pens.count < 2) {
        static_cast<void>(draw(by_rows, to, out, true, SIZE_MAX, nullptr));
        return;
    }
    Order reversed = by_pens;
    std::reverse(reversed.pens.begin(),
                 reversed.pens.begin() + static_cast<std::ptrdiff_t>(reversed.count));
    std::size_t least = SIZE_MAX;
    for (const Order& order : {by_rows, by_pens, reversed}) {
        // A way that has already cost as much as the best is given up.
        ByteSink count;
        trial_.clear();
        if (const std::size_t size = draw(order, to, count, false, least, &trial_); size < least) {
            least = size;
            std::swap(trial_, best_);
        }
    }
    write(best_, to, out);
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
    if (any) {
        draw_cheapest(there, sink);
    } else {
        end_frame(picture_.state, there, sink);
    }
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
