#pragma once
// The floor under the renderer's bytes: the least a run of frames can cost on a terminal, with
// the sequences the renderer may use there and no repeat sequence, and the renderer's own
// bytes sorted the same way, so that the two can be compared kind by kind.
//
// The floor of a frame, on a terminal that shows the frame before exactly:
// - every cell whose look changed is written, in its UTF-8 bytes, or erased (ECH) where the
//   terminal erases in the current background, and EL to the row's end where the picture
//   reaches the terminal's right edge; an erase may run on under cells that are written
//   afterwards, and a gap between changed cells costs the cheaper of printing it and moving
//   over it;
// - each changed row is entered by the cheapest move from wherever the row drawn before it is
//   best left, with the column and row addresses (HPA, VPA) where the entry lists them;
// - colours are counted from below: the cheapest sequence of colour changes that gives every
//   changed cell a pen it shows right in, over the whole run, cells in the order they are
//   drawn (a gap printed through is taken to need no colour);
// - the cursor is hidden while a frame draws, then moved to its place and shown, as the
//   program must.
// Cells, erases and moves are searched together, colours apart, the cursor's bytes are fixed:
// each is the least over every plan, so their sum is below any real one.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "frames.hpp"
#include "kestrim/codec/render_plan.hpp"
#include "kestrim/codec/sequences.hpp"

namespace kestrim::bench {

// Bytes of a terminal stream by what they do.
struct ByteKinds {
    std::size_t text = 0;    // characters written to cells
    std::size_t colour = 0;  // SGR
    std::size_t moves = 0;   // cursor position and moves, CR, LF, BS
    std::size_t erase = 0;   // ECH and EL
    std::size_t cursor = 0;  // the cursor hidden and shown

    [[nodiscard]] std::size_t total() const { return text + colour + moves + erase + cursor; }
    ByteKinds& operator+=(const ByteKinds& o) {
        text += o.text;
        colour += o.colour;
        moves += o.moves;
        erase += o.erase;
        cursor += o.cursor;
        return *this;
    }
};

[[nodiscard]] inline ByteKinds classify(std::string_view out) {
    ByteKinds k;
    std::size_t i = 0;
    while (i < out.size()) {
        if (out[i] == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < out.size() && (out[j] < 0x40 || out[j] > 0x7E)) {
                ++j;
            }
            const std::size_t n = j + 1 - i;
            const char final_byte = j < out.size() ? out[j] : '\0';
            if (final_byte == 'm') {
                k.colour += n;
            } else if (final_byte == 'X' || final_byte == 'K') {
                k.erase += n;
            } else if (final_byte == 'h' || final_byte == 'l') {
                k.cursor += n;
            } else {
                k.moves += n;
            }
            i = j + 1;
        } else if (out[i] == '\r' || out[i] == '\n' || out[i] == '\b') {
            ++k.moves;
            ++i;
        } else {
            ++k.text;
            ++i;
        }
    }
    return k;
}

namespace floor_detail {

using platform::CellWish;
using platform::Pen;
using platform::Sequences;
using platform::TerminalCursor;
constexpr int cols = console::screen_cols;

// What the floor may use beyond cursor moves, colours and text.
struct FloorRules {
    bool erase_characters = false;  // ECH erases in the current background (bce)
    bool erase_line = false;        // EL too: the picture reaches the terminal's right edge
    bool absolute_moves = false;    // HPA and VPA: a column or a row alone
};

inline int count(int n) {
    return Sequences::count_size(n);
}

constexpr std::size_t hide_or_show = 6;  // CSI ? 25 l, CSI ? 25 h
constexpr int erase_line = 3;            // CSI K

// One row's cells as the floor needs them.
struct RowCells {
    std::array<bool, cols> changed{};
    std::array<std::uint8_t, cols> bytes{};
    std::array<int, cols> erase_bits{};  // the pen bits an erase must have to leave it right, or -1
};

// The least cost of the row from the cursor at c on, and of the move from where the row
// leaves the cursor (column 80: past the last, not known) to the next place to draw: text,
// moves and erases apart. A small search over where erases start and end; an erase may lie
// inside another of other colours (a window's blanks inside a screen's), two deep.
class RowSearch {
public:
    RowSearch(const RowCells& row, FloorRules rules, const std::array<std::size_t, cols + 1>& exit)
        : row_(row), rules_(rules), exit_(exit) {}

    ByteKinds best(int first) { return solve(first, {}, {}); }

private:
    // Cells [.., until) erased in pen bits `bits`; none when until is 0.
    struct Erased {
        int until = 0;
        int bits = 0;
    };
    [[nodiscard]] bool needs(int i, Erased inner, Erased outer) const {
        const auto k = static_cast<std::size_t>(i);
        if (i < inner.until) {
            return row_.erase_bits[k] != inner.bits;
        }
        return i < outer.until ? row_.erase_bits[k] != outer.bits : row_.changed[k];
    }
    ByteKinds solve(int c, Erased inner, Erased outer) {
        if (inner.until <= c) {
            inner = outer;
            outer = {};
        }
        if (inner.until <= c) {
            inner = {};
        }
        const std::uint64_t key = (static_cast<std::uint64_t>(c) << 32) |
                                  (static_cast<std::uint64_t>(inner.until) << 24) |
                                  (static_cast<std::uint64_t>(inner.bits) << 16) |
                                  (static_cast<std::uint64_t>(outer.until) << 8) |
                                  static_cast<std::uint64_t>(outer.bits);
        if (const auto it = memo_.find(key); it != memo_.end()) {
            return it->second;
        }
        ByteKinds best = explore(c, inner, outer);
        memo_.emplace(key, best);
        return best;
    }
    ByteKinds explore(int c, Erased inner, Erased outer) {
        int next = c;
        while (next < cols && !needs(next, inner, outer)) {
            ++next;
        }
        if (next == cols) {
            return {.moves = exit_[static_cast<std::size_t>(c)]};
        }
        if (next > c) {
            ByteKinds rest = solve(next, inner, outer);
            std::size_t printed = 0;
            for (int i = c; i < next; ++i) {
                printed += row_.bytes[static_cast<std::size_t>(i)];
            }
            const auto moved = static_cast<std::size_t>(count(next - c));
            (printed < moved ? rest.text : rest.moves) += std::min(printed, moved);
            return rest;
        }
        ByteKinds best = solve(c + 1, inner, outer);
        best.text += row_.bytes[static_cast<std::size_t>(c)];
        const int own = row_.erase_bits[static_cast<std::size_t>(c)];
        if (!rules_.erase_characters || own < 0) {
            return best;
        }
        // An erase from here ends after a blank it leaves right, or at the row's end. Inside
        // two erases already, it must reach past the inner one.
        const int shortest = outer.until > c ? inner.until + 1 : c + 1;
        for (int end = shortest; end <= cols; ++end) {
            if (end < cols && row_.erase_bits[static_cast<std::size_t>(end - 1)] != own) {
                continue;
            }
            const Erased now{.until = end, .bits = own};
            ByteKinds e = end < inner.until   ? solve(c, now, inner)
                          : end < outer.until ? solve(c, now, outer)
                                              : solve(c, now, {});
            const bool to_line_end = end == cols && rules_.erase_line;
            e.erase += static_cast<std::size_t>(to_line_end ? erase_line : count(end - c));
            if (e.total() < best.total()) {
                best = e;
            }
        }
        return best;
    }

    const RowCells& row_;
    FloorRules rules_;
    const std::array<std::size_t, cols + 1>& exit_;
    std::unordered_map<std::uint64_t, ByteKinds> memo_;
};

// The cheapest pen changes over a sequence of cells, each with the pens it looks right in.
class PenPath {
public:
    explicit PenPath(const Sequences& seq) {
        for (int a = 0; a < 256; ++a) {
            const Pen p = seq.pen_for(console::TextAttribute{static_cast<std::uint8_t>(a)});
            if (std::find(pens_.begin(), pens_.end(), p) == pens_.end()) {
                pens_.push_back(p);
            }
        }
        std::string s;
        for (int to = 0; to < 256; ++to) {
            s.clear();
            seq.put_sgr(std::nullopt, Pen{static_cast<std::uint8_t>(to)}, s);
            from_unknown_[static_cast<std::size_t>(to)] = s.size();
            for (int from = 0; from < 256; ++from) {
                s.clear();
                seq.put_sgr(Pen{static_cast<std::uint8_t>(from)},
                            Pen{static_cast<std::uint8_t>(to)}, s);
                cost_[static_cast<std::size_t>(from)][static_cast<std::size_t>(to)] = s.size();
            }
        }
    }

    // A terminal whose pen is not known (a new run).
    void forget() {
        base_ = total();
        at_.clear();
        known_ = false;
    }

    void add(const CellWish& w) {
        if (known_ && w.mask == last_mask_ && ((w.want.bits ^ last_want_) & w.mask) == 0) {
            return;  // the same wish as the cell before
        }
        last_mask_ = w.mask;
        last_want_ = w.want.bits;
        std::vector<std::pair<Pen, std::size_t>> next;
        for (const Pen q : pens_) {
            if (!w.fits(q)) {
                continue;
            }
            std::size_t best = std::numeric_limits<std::size_t>::max();
            if (!known_) {
                best = base_ + from_unknown_[q.bits];
            }
            for (const auto& [p, d] : at_) {
                best = std::min(best, d + cost_[p.bits][q.bits]);
            }
            next.emplace_back(q, best);
        }
        at_ = std::move(next);
        known_ = true;
    }

    [[nodiscard]] std::size_t total() const {
        std::size_t best = known_ ? std::numeric_limits<std::size_t>::max() : base_;
        for (const auto& [p, d] : at_) {
            best = std::min(best, d);
        }
        return best;
    }

private:
    std::vector<Pen> pens_;
    std::array<std::size_t, 256> from_unknown_{};
    std::array<std::array<std::size_t, 256>, 256> cost_{};
    std::vector<std::pair<Pen, std::size_t>> at_;
    std::size_t base_ = 0;  // the cost of the runs before, when the pen was forgotten
    bool known_ = false;
    std::uint32_t last_mask_ = 0;
    std::uint32_t last_want_ = 0;
};

// CSI n G or CSI n d: 1-based, 1 left out.
inline int absolute(int zero_based) {
    return zero_based == 0 ? 3 : 3 + platform::decimal_size(zero_based + 1);
}

// Along the row from a column (known or not) to `to`.
inline int horizontal(bool known, int from, int to, bool absolute_moves) {
    if (known && from == to) {
        return 0;
    }
    int best = 1 + (to > 0 ? count(to) : 0);  // CR, then forward
    if (known && to > from) {
        best = std::min(best, count(to - from));
    }
    if (known && to < from) {
        best = std::min({best, from - to, count(from - to)});
    }
    return absolute_moves ? std::min(best, absolute(to)) : best;
}

// The cheapest move: the cursor position, or a vertical part (none, up or down, line feeds
// after a carriage return, bare line feeds followed by an absolute column, or a row address)
// and then a horizontal one.
inline std::size_t move_size(const TerminalCursor& from, int row, int col, FloorRules rules) {
    int best = 3 + (row != 0 || col != 0 ? platform::decimal_size(row + 1) : 0) +
               (col != 0 ? 1 + platform::decimal_size(col + 1) : 0);
    if (from.row_known) {
        const int dr = row - from.row;
        const bool a = rules.absolute_moves;
        auto consider = [&best](int size) { best = std::min(best, size); };
        const int along = horizontal(from.col_known, from.col, col, a);
        if (dr == 0) {
            consider(along);
        } else {
            consider(count(dr > 0 ? dr : -dr) + along);
            if (a) {
                consider(absolute(row) + along);
            }
        }
        if (dr > 0) {
            consider(1 + dr + horizontal(true, 0, col, a));
            if (a) {
                consider(dr + absolute(col));  // a line feed may return the carriage, or not
            }
        }
    }
    return static_cast<std::size_t>(best);
}

// A changed row of a frame: its cells and the first that changed.
struct ChangedRow {
    int row = 0;
    int first = 0;
    RowCells cells;
};

// The changed rows of `f` over `before` (none: every row), their cells' wishes added to `pens`
// in the order they are drawn.
inline std::vector<ChangedRow> changed_rows(const Sequences& seq, platform::ColorMode mode,
                                            const Frame* before, const Frame& f, PenPath& pens) {
    std::vector<ChangedRow> rows;
    for (int r = 0; r < console::screen_rows; ++r) {
        ChangedRow row{.row = r, .first = -1, .cells = {}};
        for (int c = 0; c < cols; ++c) {
            const console::Position at{.row = console::Row{r}, .col = console::Col{c}};
            const console::Cell cell = f.screen.at(at);
            const bool under = f.cursor.visible && f.cursor.position == at;
            const CellWish w = seq.wish(cell.ch, seq.pen_for(cell.attr), under);
            const auto k = static_cast<std::size_t>(c);
            row.cells.changed[k] =
                before == nullptr || !shows_same(mode, before->screen.at(at), cell, under);
            row.cells.bytes[k] = w.bytes;
            row.cells.erase_bits[k] = w.erasable ? static_cast<int>(w.shown_pen_bits()) : -1;
            if (row.cells.changed[k]) {
                row.first = row.first < 0 ? c : row.first;
                pens.add(w);
            }
        }
        if (row.first >= 0) {
            rows.push_back(row);
        }
    }
    return rows;
}

// The moves from each column of `row` (80: past the last) to (to_row, to_col).
inline std::array<std::size_t, cols + 1> exits(int row, int to_row, int to_col, FloorRules rules) {
    std::array<std::size_t, cols + 1> out{};
    for (int c = 0; c <= cols; ++c) {
        const TerminalCursor from{.row = row, .col = c, .row_known = true, .col_known = c < cols};
        out[static_cast<std::size_t>(c)] = move_size(from, to_row, to_col, rules);
    }
    return out;
}

}  // namespace floor_detail

using floor_detail::FloorRules;

// The floor of every run, each starting on a terminal that shows something else.
[[nodiscard]] inline ByteKinds floor_of(const std::vector<Run>& runs, platform::ColorMode mode,
                                        floor_detail::FloorRules rules) {
    using namespace floor_detail;
    const Sequences seq(mode, {.erase_characters = rules.erase_characters});
    PenPath pens(seq);
    ByteKinds total;
    for (const Run& run : runs) {
        pens.forget();
        TerminalCursor cursor;
        std::optional<bool> visible;
        const Frame* before = nullptr;
        for (const Frame& f : run) {
            const int to_row = f.cursor.position.row.value;
            const int to_col = f.cursor.position.col.value;
            const std::vector<ChangedRow> rows = changed_rows(seq, mode, before, f, pens);
            if (!rows.empty() && visible != false) {
                total.cursor += hide_or_show;
                visible = false;
            }
            if (!rows.empty()) {
                total.moves += move_size(cursor, rows.front().row, rows.front().first, rules);
            } else if (cursor != TerminalCursor{to_row, to_col, true, true}) {
                total.moves += move_size(cursor, to_row, to_col, rules);
            }
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const bool last = i + 1 == rows.size();
                const auto exit =
                    last ? exits(rows[i].row, to_row, to_col, rules)
                         : exits(rows[i].row, rows[i + 1].row, rows[i + 1].first, rules);
                total += RowSearch(rows[i].cells, rules, exit).best(rows[i].first);
            }
            cursor = {.row = to_row, .col = to_col, .row_known = true, .col_known = true};
            if (visible != f.cursor.visible) {
                total.cursor += hide_or_show;
                visible = f.cursor.visible;
            }
            before = &f;
        }
    }
    total.colour = pens.total();
    return total;
}

}  // namespace kestrim::bench
