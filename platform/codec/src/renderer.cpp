/*
 * Turns a console screen into the bytes that take the terminal there from the frame before. A
 * frame first compares the rows with the last screen and builds wishes for the cells that look
 * wrong, sorted into kinds of like colours. Those kinds give orders of pens to draw in; the orders
 * are tried against a counting sink, and the steps of the shortest are replayed into the real one.
 * Trials work on a copy of the terminal state, so what the terminal is taken to show changes just
 * when bytes are really written. The wishes must be complete before a drawing starts.
 */
#include "kestrim/codec/renderer.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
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

// A position off the screen becomes the nearest cell on it, so that the cell index and the cursor
// move made from it stay in range.
console::Position clamped(console::Position p) {
    return {.row = console::Row{std::clamp(p.row.value, 0, screen_rows - 1)},
            .col = console::Col{std::clamp(p.col.value, 0, screen_cols - 1)}};
}

// A hidden cursor is cell -1. Division rounds towards zero, so without the first test -1 /
// screen_cols would be 0 and row 0 would seem to hold it.
bool holds(int row, int cell) {
    return cell >= 0 && cell / screen_cols == row;
}

// The cells are two plain bytes each: a row compares as blocks of memory, a few cells at a
// time.
static_assert(sizeof(console::Cell) == 2);
using Block = std::uint64_t;
// Four cells: eight bytes, two to a cell.
constexpr int block_cells = sizeof(Block) / sizeof(console::Cell);
// Blocks then tile a row exactly, and a block read at a multiple of block_cells never runs past
// its end.
static_assert(screen_cols % block_cells == 0);

// Copied rather than cast, as cells need not be aligned for a 64-bit read. Blocks are compared for
// equality alone, so the byte order does not matter.
Block block(std::span<const console::Cell> cells, int at) {
    Block b = 0;
    std::memcpy(&b, &cells[static_cast<std::size_t>(at)], sizeof b);
    return b;
}

// The first and last cells where rows `a` and `b` differ; none where they are the same.
std::optional<Renderer::Span> differing(std::span<const console::Cell> a,
                                        std::span<const console::Cell> b) {
    // Blocks are skipped from both ends, then single cells. Where cell 6 alone differs, the first
    // loop stops at 4, the second at 4 too, which makes `last` 7; the cell loops then bring both
    // to 6.
    int first = 0;
    while (first < screen_cols && block(a, first) == block(b, first)) {
        first += block_cells;
    }
    if (first == screen_cols) {
        return std::nullopt;
    }
    int last = screen_cols - block_cells;
    // Needs no bound: a block that differs was found above, and the search stops there at the
    // latest. The cell loops below rest on the same fact.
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

// Counts `cells`, blanks that an erase in pen bits `bits` leaves right, among the row's blanks
// of those colours.
void add_blanks(RowWish& wish, std::uint32_t bits, CellSet cells) {
    std::size_t k = 0;
    while (k < wish.blank_kinds && wish.blanks[k].bits != bits) {
        ++k;
    }
    if (k == wish.blank_kinds) {
        assert(k < wish.blanks.size());
        // An entry past blank_kinds may still hold cells of an earlier frame, since starting a row
        // resets just the count; it is emptied as it is taken.
        wish.blanks[k] = {.bits = bits, .cells = {}};
        ++wish.blank_kinds;
    }
    wish.blanks[k].cells = wish.blanks[k].cells | cells;
}

}  // namespace

Renderer::Renderer(ColorMode mode, TerminalFeatures features, const TextEncoding& encoding)
    : sequences_(mode, features, encoding) {}

// Forgets what the terminal shows, so that the next frame writes all cells, places the cursor and
// sends its visibility anew. The recorded cells may stay as they are: they are not consulted while
// valid_ is false.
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
        // The span is widened over both cells, so a cursor going from column 10 to 14 in an
        // unchanged row gives 10 to 14. The cells between are sorted out later, when they turn out
        // to look right.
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

// The one set of pen bits that the blanks from `from` to the row's end share, or none if a cell
// there is no blank or the colours differ. It is none as well when `from` is the row's end; the
// planner tests for that case itself.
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

// Fills in the wishes for a run of equal cells and notes which of them the terminal does not show
// yet, both in the row's need and under their kind.
void Renderer::wish_run(RowWish& wish, int row, console::Cell cell, bool under_cursor, Span run,
                        int hi, Sequences::Corner corner) {
    CellWish& w = wish.cells[static_cast<std::size_t>(run.first)];
    sequences_.make_wish(w, cell.ch, sequences_.pen_for(cell.attr), under_cursor);
    for (int c = run.first + 1; c <= run.last; ++c) {
        wish.cells[static_cast<std::size_t>(c)] = w;
    }
    if (w.erasable) {
        // The whole run counts, with cells past `hi` that need nothing: an erase may pass over
        // them, as it leaves them right.
        add_blanks(wish, w.shown_pen_bits(), CellSet::span(run.first, run.last + 1));
    }
    const auto shown = picture_.cells.row(row);
    CellSet need;
    // Cells after `hi` are there for the planner to look ahead at; they did not change, so they
    // are not asked for.
    for (int c = run.first; c <= std::min(run.last, hi); ++c) {
        if (!valid_ || !w.looks_right(shown[static_cast<std::size_t>(c)])) {
            need.add(c);
        }
    }
    if (corner == Sequences::Corner::left_out && need.has(screen_cols - 1)) {
        // It cannot be written without scrolling the window: taken as shown.
        need = need.without(CellSet::span(screen_cols - 1, screen_cols));
        shown[screen_cols - 1] = w.want;
    }
    if (need.empty()) {
        return;
    }
    wish.need = wish.need | need;
    RowKinds& kinds = row_kinds_[static_cast<std::size_t>(row)];
    const std::size_t kind = kind_of(w);
    const std::uint32_t bit = 1U << kind;
    // `present` is what a new row clears, not the sets, so a set whose bit is off is stale and
    // must be replaced, not added to.
    kinds.cells[kind] = (kinds.present & bit) != 0 ? kinds.cells[kind] | need : need;
    kinds.present |= bit;
}

// Gives whether the row has anything to write. On an early return its wish and kinds are left from
// an earlier frame, so later steps must look at drawn_ before reading them.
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
    // The planner needs some cells beyond the last change to choose a pen and to see how far an
    // erase may go.
    wish.end = std::min(screen_cols, hi + 1 + RowWish::look_ahead);
    wish.blank_tail = sequences_.erases_to_edge()
                          ? blank_tail(cells, wish.end, cursor_cell - row_start)
                          : std::nullopt;
    RowKinds& kinds = row_kinds_[static_cast<std::size_t>(row)];
    kinds.present = 0;
    wish.need = {};
    wish.blank_kinds = 0;
    // Runs of the same cell, which the story's windows are full of, are wished for once.
    const int cursor_col = cursor_cell - row_start;
    for (int c = wish.begin; c < wish.end;) {
        int end = c + 1;
        // The cell under the cursor gets a run of its own, as its wish differs from that of an
        // equal cell beside it.
        while (end < wish.end && c != cursor_col && end != cursor_col &&
               cells[static_cast<std::size_t>(end)] == cells[static_cast<std::size_t>(c)]) {
            ++end;
        }
        wish_run(wish, row, cells[static_cast<std::size_t>(c)], c == cursor_col,
                 {.first = c, .last = end - 1}, hi, corner);
        c = end;
    }
    wish.first = wish.need.next(0);
    wish.last = wish.need.last_to(screen_cols - 1);
    // Can be false even for a changed row, when the new cells look like what is already shown.
    return !wish.need.empty();
}

// Whether all there is to draw lies in the cursor's row, within a cell of where it was or will be;
// the cursor then need not be hidden. Going from column 10 to 11, changes in columns 9 to 12
// qualify.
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

// Finds the kind that the wish is alike to, or adds it as a new one. The index is also a bit
// number in RowKinds::present.
std::size_t Renderer::kind_of(const CellWish& w) {
    // Most often of the kind before.
    if (kinds_.count > 0 && w.alike(kinds_.first[kinds_.last])) {
        return kinds_.last;
    }
    for (std::size_t k = 0; k < kinds_.count; ++k) {
        if (w.alike(kinds_.first[k])) {
            kinds_.last = k;
            return k;
        }
    }
    if (kinds_.count == most_kinds) {
        // Counted with the last: the frame is drawn row by row, and kinds do not matter.
        kinds_.too_many = true;
        return most_kinds - 1;
    }
    kinds_.first[kinds_.count] = w;
    kinds_.last = kinds_.count;
    return kinds_.count++;
}

// An empty order stands for drawing row by row, and is the answer when there are too many kinds or
// pens to sort by.
Renderer::Order Renderer::pens_in_order() const {
    Order order;
    if (kinds_.too_many) {
        return order;
    }
    const std::span<const CellWish> kinds{kinds_.first.data(), kinds_.count};
    // The pens of the cells whose colours show; then, for blanks that none of those fits,
    // their own. The first cell of each kind stands for all of them.
    for (const CellWish& w : kinds) {
        if (w.shows_foreground()) {
            if (order.count == most_pens) {
                return {};
            }
            order.pens[order.count++] = w.pen();
        }
    }
    // Blanks come second so that they can share a pen already listed. With pens A and B in the
    // order, a blank that fits B adds nothing, and one that fits neither adds its own.
    for (const CellWish& w : kinds) {
        const auto pens = std::span<const Pen>{order.pens.data(), order.count};
        if (w.shows_foreground() ||
            std::any_of(pens.begin(), pens.end(), [&w](Pen p) { return w.fits(p); })) {
            continue;
        }
        if (order.count == most_pens) {
            return {};
        }
        order.pens[order.count++] = w.pen();
    }
    return order;
}

// Splits the needed cells of the drawn rows among the passes of `order`. It reads the wishes and
// kinds without changing them, so it can run again for another order.
void Renderer::assign_passes(const Order& order) {
    // Each kind's pass: the first pen of the order that fits it (the last where none does).
    std::array<std::size_t, most_kinds> pass_of{};
    for (std::size_t k = 0; k < kinds_.count; ++k) {
        std::size_t pass = 0;
        while (pass + 1 < order.count && !kinds_.first[k].fits(order.pens[pass])) {
            ++pass;
        }
        pass_of[k] = pass;
    }
    for (int r = 0; r < screen_rows; ++r) {
        RowPasses& passes = passes_[static_cast<std::size_t>(r)];
        passes.present = 0;
        if (!drawn_[static_cast<std::size_t>(r)]) {
            continue;
        }
        if (order.count == 0) {
            passes.cells[0] = wishes_[static_cast<std::size_t>(r)].need;
            passes.present = 1;
            continue;
        }
        const RowKinds& kinds = row_kinds_[static_cast<std::size_t>(r)];
        // Takes the set bits from the lowest up, clearing one each time: 0b1010 gives kind 1, then
        // kind 3.
        for (std::uint32_t present = kinds.present; present != 0; present &= present - 1) {
            const auto k = static_cast<std::size_t>(std::countr_zero(present));
            const std::size_t pass = pass_of[k];
            const std::uint32_t bit = 1U << pass;
            passes.cells[pass] =
                (passes.present & bit) != 0 ? passes.cells[pass] | kinds.cells[k] : kinds.cells[k];
            passes.present |= bit;
        }
    }
}

// Plans and emits the rows that have cells in this pass. With `record` the picture's cells follow
// what is written; with `keep` the steps are stored for a later replay.
void Renderer::draw_pass(const Order& order, std::size_t pass, TerminalState& state, ByteSink& out,
                         bool record, std::size_t give_up, Drawing* keep) {
    RowRules rules{
        .ours = {},
        .later = {},
        .pass_pen = order.count > 0 ? std::optional<Pen>{order.pens[pass]} : std::nullopt,
        .erase_to_edge = sequences_.erases_to_edge(),
        .repeat = sequences_.repeats(),
        .corner_inserted = false,
        .cursor_col = -1};
    // Stopping here leaves `keep` incomplete, which does no harm: the size has then reached the
    // best so far, and the caller drops the trial.
    for (int r = 0; r < screen_rows && out.size() < give_up; ++r) {
        const RowPasses& passes = passes_[static_cast<std::size_t>(r)];
        if ((passes.present & (1U << pass)) == 0) {
            continue;
        }
        rules.ours = passes.cells[pass];
        rules.later = {};
        // Collects the cells of the passes still to come, which this one may spoil. For pass 0 and
        // 0b1101, the shift leaves 0b110, whose bits 1 and 2 stand for passes 2 and 3.
        for (std::uint32_t later = passes.present >> (pass + 1); later != 0; later &= later - 1) {
            rules.later =
                rules.later |
                passes.cells[pass + 1 + static_cast<std::size_t>(std::countr_zero(later))];
        }
        rules.corner_inserted =
            r == screen_rows - 1 && sequences_.corner() == Sequences::Corner::inserted;
        // -1 lies before any wish, so the planner then enters the row by a move instead of
        // printing its way there from the cursor.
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
    // All fields are compared, so a cursor with an unknown column or a held wrap is moved even if
    // its row and column numbers match.
    if (state.cursor != to) {
        sequences_.put_move(state.cursor, to.row, to.col, false, out);
        state.cursor = to;
    }
}

std::size_t Renderer::draw(const Order& order, const TerminalCursor& to, ByteSink& out, bool record,
                           std::size_t give_up, Drawing* keep) {
    assign_passes(order);
    // A copy, so that a trial starts from the real state and leaves it alone.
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

// Replays a kept drawing without planning it again. The steps hold counts, not characters, and
// assume the pen and cursor they were planned from, so the wishes and picture_.state must be as
// they were at the trial.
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
    // With fewer than two pens the order makes no difference worth a trial, so the rows are drawn
    // straight away.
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
        // The first trial always becomes the best, as its limit is SIZE_MAX. If it takes 300 bytes
        // and the next 280, the third is given up on reaching 280. On a tie the earlier one stays.
        if (const std::size_t size = draw(order, to, count, false, least, &trial_); size < least) {
            least = size;
            std::swap(trial_, best_);
        }
    }
    write(best_, to, out);
}

// Gives the bytes to send for this screen and cursor; they are empty when nothing looks different
// and the cursor is already right. The bytes must reach the terminal in order, as the next frame
// builds on them.
std::string Renderer::frame(const console::Screen& screen, console::CursorState cursor) {
    const console::Position at = clamped(cursor.position);
    const int cursor_cell = cursor.visible ? (at.row.value * screen_cols) + at.col.value : -1;

    bool any = false;
    kinds_.count = 0;
    kinds_.too_many = false;
    for (int r = 0; r < screen_rows; ++r) {
        // Called for all rows, even once one needs drawing, because it also fills the wishes and
        // kinds that the drawing uses.
        drawn_[static_cast<std::size_t>(r)] = wish_for(screen, r, cursor_cell);
        any = any || drawn_[static_cast<std::size_t>(r)];
    }
    // Worked out before last_cursor_cell_ is replaced below, since it compares the old cursor cell
    // with the new. A visibility not yet known counts as visible.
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
        // The cursor may have moved though no cell needs writing.
        end_frame(picture_.state, there, sink);
    }
    // Comes after the final move, so a cursor hidden for the drawing reappears in its new place.
    if (cursor_visible_ != cursor.visible) {
        sink.put(cursor.visible ? "\x1b[?25h" : "\x1b[?25l");
        cursor_visible_ = cursor.visible;
    }
    return out;
}

// Builds, in a fixed buffer and without changing the renderer, the bytes that end line drawing,
// reset the colours, place the cursor and show it, whatever cursor.visible says.
RestoreBytes Renderer::restore_bytes(console::CursorState cursor) const noexcept {
    RestoreBytes r;
    auto put = [&r](std::string_view s) {
        for (const char ch : s) {
            // What does not fit is dropped, since a noexcept function has no way to report it.
            if (r.size < r.bytes.size()) {
                r.bytes[r.size++] = ch;
            }
        }
    };
    const console::Position at = clamped(cursor.position);
    put(sequences_.line_drawing_off());
    put("\x1b[0m\x1b[");
    // The terminal counts from 1: row 4, column 9 is sent as 5;10.
    put(decimal(at.row.value + 1).view());
    put(";");
    put(decimal(at.col.value + 1).view());
    put("H\x1b[?25h");
    return r;
}

}  // namespace kestrim::platform
