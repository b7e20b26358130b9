/*
 * Works out a low byte count for drawing recorded frames on a terminal, with the bytes themselves,
 * by searching the ways to draw rather than by a fixed strategy. For a frame, frame_cells() marks
 * the cells that differ from the picture, orders() proposes pen orders, and a Search splits the
 * drawing into units, one pass over one row. Units solve from the last to the first with
 * remembered states, since a unit's cost includes all that follows it. The cheapest order is then
 * written by retracing those choices, and the Picture carries screen, pen and cursor into the next
 * frame.
 */
#include "floor.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestrim/codec/sequences.hpp"
#include "kestrim/console/cp437.hpp"
#include "kestrim/console/types.hpp"

namespace kestrim::bench {

// Sorts the bytes of an output by purpose. A CSI sequence counts whole under its final byte; other
// bytes count singly, so a character of three UTF-8 bytes adds 3 to the text.
ByteKinds classify(std::string_view out) {
    ByteKinds k;
    std::size_t i = 0;
    while (i < out.size()) {
        if (out[i] == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
            std::size_t j = i + 2;
            // Parameters are skipped up to the final byte, 0x40 to 0x7E. Where char is signed, a
            // byte of 0x80 or more is negative and passes the first test, so it is skipped there
            // too.
            while (j < out.size() && (out[j] < 0x40 || out[j] > 0x7E)) {
                ++j;
            }
            // The final byte is included: for ESC [ 1 2 C at i = 0, j stops at 4 and n is 5.
            const std::size_t n = j + 1 - i;
            const char final_byte = j < out.size() ? out[j] : '\0';
            if (final_byte == 'm') {
                k.colour += n;
            } else if (final_byte == 'X' || final_byte == 'K' || final_byte == '@') {
                k.erase += n;
            } else if (final_byte == 'h' || final_byte == 'l') {
                // Mode switches count as cursor bytes because the ones written here only hide and
                // show the cursor.
                k.cursor += n;
            } else if (final_byte == 'b') {
                k.repeat += n;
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

namespace {

using platform::CellWish;
using platform::Look;
using platform::Pen;
using platform::Sequences;
using platform::TerminalCursor;

constexpr int cols = console::screen_cols;
constexpr int rows = console::screen_rows;
// A quarter of the range leaves room to add sizes to it, or two of them together, without
// overflowing an int.
constexpr int none = std::numeric_limits<int>::max() / 4;  // a way that cannot be taken
constexpr std::string_view hide_cursor = "\x1b[?25l";
constexpr std::string_view show_cursor = "\x1b[?25h";

int count(int n) {
    return Sequences::count_size(n);
}

// A count of 1 is the sequence's default and is left out: 1 gives ESC [ C, three bytes, and 12
// gives ESC [ 1 2 C, five. The sizes from count() have to agree with this, or the search would
// choose by wrong costs.
void put_count(int n, char final_byte, std::string& out) {
    out += "\x1b[";
    if (n != 1) {
        out += platform::decimal(n).view();
    }
    out += final_byte;
}

// CSI n G or CSI n d: 1-based, 1 left out.
int absolute(int zero_based) {
    // Three bytes are ESC, the bracket and the letter. Column 0 costs 3; column 9 is sent as 10
    // and costs 5.
    return zero_based == 0 ? 3 : 3 + platform::decimal_size(zero_based + 1);
}

// ---- Moves -------------------------------------------------------------------------------

// One part of a move, with its size.
struct Part {
    enum class Kind : std::uint8_t {
        stay,
        position,
        carriage_return,
        forward,
        back,
        backspaces,
        column_address,
        up,
        down,
        row_address,
        line_feeds,
        bare_line_feeds,
    };
    // The defaults make an empty Part a move that writes nothing and costs nothing.
    Kind kind = Kind::stay;
    int size = 0;
};

// Along a row from a column (known or not) to `to`.
Part along(bool known, int from, int to, const FloorRules& rules) {
    using enum Part::Kind;
    if (known && from == to) {
        return {};
    }
    // A carriage return works from an unknown column too, so it is the way to beat. Reaching
    // column 5 costs 1 for the return and 4 for ESC [ 5 C.
    Part best{.kind = carriage_return, .size = 1 + (to > 0 ? count(to) : 0)};
    // Only a strictly smaller size replaces the best, so among equals the way considered first
    // stays.
    auto consider = [&best](Part::Kind kind, int size) {
        if (size < best.size) {
            best = {.kind = kind, .size = size};
        }
    };
    if (known && to > from) {
        consider(forward, count(to - from));
    }
    // A backspace is one byte a column: 3 columns back cost 3 against 4 for ESC [ 3 D. At 4
    // columns both cost 4 and the backspaces stay; from 5 on the sequence is shorter.
    if (known && to < from) {
        consider(backspaces, from - to);
        consider(back, count(from - to));
    }
    // An absolute column needs no known starting point, so it stands outside the tests on `known`.
    if (rules.absolute_moves) {
        consider(column_address, absolute(to));
    }
    return best;
}

// Has to agree byte for byte with put_position(). Row 0, column 4 is ESC [ ; 5 H, 5 bytes, where
// an empty row parameter is allowed, and ESC [ 1 ; 5 H, 6 bytes, where it is not; row 4, column 0
// is ESC [ 5 H, 4 bytes.
int position_size(int row, int col, const FloorRules& rules) {
    if (row == 0 && col == 0) {
        return 3;
    }
    const int row_size = row == 0 && rules.empty_parameters ? 0 : platform::decimal_size(row + 1);
    return 3 + row_size + (col != 0 ? 1 + platform::decimal_size(col + 1) : 0);
}

// The cheapest move: the cursor position, or a part across rows and then one along the row.
struct Move {
    // A cursor position covers both directions, so `then` stays empty with it.
    Part across{.kind = Part::Kind::position, .size = 0};
    Part then{};
    [[nodiscard]] int size() const { return across.size + then.size; }
};

// Starts from the absolute position, which works from anywhere, and lets relative ways replace it
// only when they are strictly shorter. With the row unknown there is nothing to count from, so the
// position is the answer.
Move best_move(const TerminalCursor& from, int row, int col, const FloorRules& rules) {
    using enum Part::Kind;
    Move best{.across = {.kind = position, .size = position_size(row, col, rules)}, .then = {}};
    if (!from.row_known) {
        return best;
    }
    auto consider = [&best](Part across, Part then) {
        if (across.size + then.size < best.size()) {
            best = {.across = across, .then = then};
        }
    };
    const int dr = row - from.row;
    // The part along the row for those ways across that leave the column as it was.
    const Part kept = along(from.col_known, from.col, col, rules);
    if (dr == 0) {
        consider({}, kept);
        return best;
    }
    consider({.kind = dr > 0 ? down : up, .size = count(dr > 0 ? dr : -dr)}, kept);
    if (rules.absolute_moves) {
        consider({.kind = row_address, .size = absolute(row)}, kept);
    }
    if (dr > 0) {
        // The carriage return puts the cursor in column 0, so the rest is counted from there even
        // if the old column was unknown. From row 3, column 40 to row 5, column 0 this is 3 bytes
        // against 4 for ESC [ 6 H.
        consider({.kind = line_feeds, .size = 1 + dr}, along(true, 0, col, rules));
        // Without the return the column is kept only on a terminal line where a line feed does
        // nothing but go down, which is what this rule tells.
        if (rules.bare_line_feed) {
            consider({.kind = bare_line_feeds, .size = dr}, kept);
        }
    }
    return best;
}

void put_position(int row, int col, const FloorRules& rules, std::string& out) {
    out += "\x1b[";
    if ((row != 0 || col != 0) && !(row == 0 && rules.empty_parameters)) {
        out += platform::decimal(row + 1).view();
    }
    if (col != 0) {
        out += ';';
        out += platform::decimal(col + 1).view();
    }
    out += 'H';
}

// Writes one part of a move. `from` is where the cursor stands when this part begins, which for
// the second part is no longer where the move began.
void put_part(Part part, const TerminalCursor& from, int row, int col, const FloorRules& rules,
              std::string& out) {
    using enum Part::Kind;
    switch (part.kind) {
        case stay:
            break;
        case position:
            put_position(row, col, rules, out);
            break;
        case carriage_return:
            out += '\r';
            if (col > 0) {
                put_count(col, 'C', out);
            }
            break;
        case forward:
            put_count(col - from.col, 'C', out);
            break;
        case back:
            put_count(from.col - col, 'D', out);
            break;
        case backspaces:
            out.append(static_cast<std::size_t>(from.col - col), '\b');
            break;
        case column_address:
            put_count(col + 1, 'G', out);
            break;
        case up:
            put_count(from.row - row, 'A', out);
            break;
        case down:
            put_count(row - from.row, 'B', out);
            break;
        case row_address:
            put_count(row + 1, 'd', out);
            break;
        case line_feeds:
            out += '\r';
            out.append(static_cast<std::size_t>(row - from.row), '\n');
            break;
        case bare_line_feeds:
            out.append(static_cast<std::size_t>(row - from.row), '\n');
            break;
    }
}

// Chooses the move again with best_move() instead of taking it from the caller, so what is written
// is the same way whose size the search counted.
void put_move(const TerminalCursor& from, int row, int col, const FloorRules& rules,
              std::string& out) {
    const Move m = best_move(from, row, col, rules);
    put_part(m.across, from, row, col, rules, out);
    if (m.across.kind == Part::Kind::position) {
        return;
    }
    // The second part's distances are counted from where the first one left the cursor: on the
    // target row, and in column 0 when a carriage return came with the line feeds.
    TerminalCursor mid = from;
    mid.row = row;
    if (m.across.kind == Part::Kind::line_feeds) {
        mid.col = 0;
        mid.col_known = true;
    }
    put_part(m.then, mid, row, col, rules, out);
}

// Where the cursor is after writing the last column.
TerminalCursor past_edge(int row, const FloorRules& rules) {
    // On a terminal exactly as wide as the picture, the last column's character leaves the wrap
    // pending, and the column counts as unknown so that no relative move is made from it. On a
    // wider one the cursor has simply gone on to column `cols`.
    return {.row = row,
            .col = cols,
            .row_known = true,
            .col_known = !rules.exact_width,
            .wrap_held = rules.exact_width};
}

TerminalCursor at(int row, int col, const FloorRules& rules) {
    if (col >= cols) {
        return past_edge(row, rules);
    }
    return {.row = row, .col = col, .row_known = true, .col_known = true, .wrap_held = false};
}

// ---- The frame's cells -------------------------------------------------------------------

// What the terminal shows, as far as the floor's bytes made it.
struct Picture {
    std::array<Look, static_cast<std::size_t>(rows* cols)> cells{};
    // No value means the pen is not known, so the next colour sequence cannot build on it.
    // `visible` works the same way.
    std::optional<Pen> pen;
    TerminalCursor cursor;
    std::optional<bool> visible;
    int cursor_cell = -1;  // the cell under the visible cursor of the last frame
    // False until the first frame is drawn; till then `cells` says nothing about the screen.
    bool valid = false;
};

// Each cell's wish, and the pass that draws it (for a pass: its own, a later pass's, or one
// that stays as it is).
struct Cells {
    std::array<CellWish, static_cast<std::size_t>(rows* cols)> wish{};

    [[nodiscard]] const CellWish& at(int r, int c) const {
        return wish[static_cast<std::size_t>((r * cols) + c)];
    }
    CellWish& at(int r, int c) { return wish[static_cast<std::size_t>((r * cols) + c)]; }
};

// Turns a frame into wishes and marks the ones to draw. A picture that is not valid yet makes the
// whole screen needed; later only cells whose present look does not satisfy the wish are.
Cells frame_cells(const Sequences& seq, const Frame& f, const Picture& picture) {
    Cells cells;
    // With the cursor hidden this is -1, which matches no cell.
    const int cursor_cell =
        f.cursor.visible ? (f.cursor.position.row.value * cols) + f.cursor.position.col.value : -1;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const console::Cell cell =
                f.screen.at({.row = console::Row{r}, .col = console::Col{c}});
            CellWish& w = cells.at(r, c);
            w = seq.wish(cell.ch, seq.pen_for(cell.attr), (r * cols) + c == cursor_cell);
            w.need = !picture.valid ||
                     !w.looks_right(picture.cells[static_cast<std::size_t>((r * cols) + c)]);
        }
    }
    return cells;
}

// The pens of the frame's cells in the order they first come: those whose colours show, then
// those of blanks that none of them shows right.
std::vector<Pen> frame_pens(const Cells& cells) {
    std::vector<Pen> pens;
    // Cells that show their foreground come first because they are strict about the pen. A blank
    // is often satisfied by one of those pens already, and then it adds none of its own.
    for (const bool blanks : {false, true}) {
        for (const CellWish& w : cells.wish) {
            const bool fitted =
                std::any_of(pens.begin(), pens.end(), [&w](Pen p) { return w.fits(p); });
            if (w.need && w.shows_foreground() != blanks && !(blanks && fitted) &&
                std::find(pens.begin(), pens.end(), w.pen()) == pens.end()) {
                pens.push_back(w.pen());
            }
        }
    }
    return pens;
}

// The orders tried: row by row (no pens), and the pens in every order (a few when they are
// many).
std::vector<std::vector<Pen>> orders(std::vector<Pen> pens) {
    // The empty order stands for row by row. With fewer than two pens, a pass for each pen would
    // be the same drawing, so it is the only one tried.
    std::vector<std::vector<Pen>> out{{}};
    if (pens.size() < 2) {
        return out;
    }
    // Five pens give 120 orders, six would give 720, and each order costs a whole search. Above
    // the limit only the order of first appearance and its reverse are added.
    constexpr std::size_t every_order_up_to = 5;
    if (pens.size() > every_order_up_to) {
        out.push_back(pens);
        std::reverse(pens.begin(), pens.end());
        out.push_back(pens);
        return out;
    }
    // Indexes are permuted in place of pens, starting sorted, because next_permutation() reaches
    // all orders only from the smallest one.
    std::vector<std::size_t> index(pens.size());
    for (std::size_t i = 0; i < index.size(); ++i) {
        index[i] = i;
    }
    do {
        std::vector<Pen> order;
        for (const std::size_t i : index) {
            order.push_back(pens[i]);
        }
        out.push_back(order);
    } while (std::next_permutation(index.begin(), index.end()));
    return out;
}

// Gives a cell to the first pass whose pen fits it, and to the last pass when none before it does.
// With order A, B, C, a cell that only C fits steps from 0 to 2 and stops; an empty order leaves
// all cells in pass 0.
void assign_passes(Cells& cells, const std::vector<Pen>& order) {
    for (CellWish& w : cells.wish) {
        std::size_t pass = 0;
        while (pass + 1 < order.size() && !w.fits(order[pass])) {
            ++pass;
        }
        w.pass = static_cast<std::uint8_t>(pass);
    }
}

// ---- The search over one pass's row --------------------------------------------------------

// Cells [.., until) erased in pen bits `bits`; none when until is 0.
struct Erased {
    // The end is exclusive, and 0 can stand for no erase because a real one ends after at least
    // one cell.
    int until = 0;
    int bits = 0;
};

// How a state goes on.
struct Choice {
    // The exits leave the row, the gaps cross cells that need nothing, and the rest draw. `pen` is
    // meant for print and the erases, `end` for the erases alone.
    enum class Kind : std::uint8_t {
        exit_moved,
        exit_wrapped,
        exit_along,
        exit_final,
        gap_print,
        gap_forward,
        gap_column,
        print,
        erase,
        erase_line,
    };
    Kind kind = Kind::exit_final;
    std::uint8_t pen = 0;
    std::uint8_t end = 0;
};

struct Entry {
    // Starts out of reach, so the first way that can be taken replaces it.
    int cost = none;
    Choice choice;
};

class Unit;

// The frame's search: its units (a pass over a row, in drawing order) and what they share.
struct Search {
    // These are references, and the units refer back to the Search, so it must stay at one address
    // while they live and `cells` must keep its passes.
    const Sequences& seq;
    const FloorRules& rules;
    const Cells& cells;
    std::vector<std::unique_ptr<Unit>> units;
    TerminalCursor final_cursor;
    const std::array<std::array<int, 257>, 257>& sgr;  // [from][to], from 256: unknown
};

// One past the largest pen value that fits a byte, so it cannot be taken for a pen.
constexpr int unknown_pen = 256;

int pen_key(std::optional<Pen> p) {
    return p ? int{p->bits} : unknown_pen;
}

std::optional<Pen> known_pen(int pen) {
    return pen == unknown_pen ? std::nullopt
                              : std::optional<Pen>{Pen{static_cast<std::uint8_t>(pen)}};
}

// One pass over one row. It finds the cheapest way through the row and the rest of the frame by
// memoised recursion over the column, the pen and the erases in force; write() then follows the
// same choices.
class Unit {
public:
    Unit(Search& search, int row, std::uint8_t pass, std::size_t index);

    [[nodiscard]] int row() const { return row_; }
    [[nodiscard]] int first() const { return first_; }
    // The least cost from entering at the first cell (or, wrapped, at the row's start by a
    // character) with the pen `pen` to the end of the frame.
    int best(bool wrapped, int pen) {
        // With a wrap pending the cursor is still on the row above, and only a character takes it
        // down. A move or an erase would act on the old row, hence must_print.
        return solve(wrapped ? 0 : first_, pen, wrapped, {}, {}).cost;
    }
    // The same from the cursor standing in the row at `col`, before the first cell.
    int best_from(int col, int pen) { return solve(col, pen, false, {}, {}).cost; }
    // Writes the way found from `col`, bringing `picture` up to date; gives how the row was
    // left.
    Choice write(int col, bool wrapped, int pen, Picture& picture, std::string& out);

private:
    [[nodiscard]] const CellWish& cell(int c) const { return search_.cells.at(row_, c); }
    [[nodiscard]] bool ours(int c) const { return cell(c).need && cell(c).pass == pass_; }
    // A later pass will draw this cell, so whatever is put there now does no harm.
    [[nodiscard]] bool free(int c) const { return cell(c).need && cell(c).pass > pass_; }
    [[nodiscard]] int erase_bits(int c) const {
        // -1 marks a cell that an erase cannot leave right. Erases carry bits of 0 or more, so it
        // matches none of them.
        return cell(c).erasable ? static_cast<int>(cell(c).shown_pen_bits() >> 8) : -1;
    }
    [[nodiscard]] bool needs(int c, Erased inner, Erased outer) const;
    Entry solve(int c, int pen, bool must_print, Erased inner, Erased outer);
    Entry explore(int c, int pen, bool must_print, Erased inner, Erased outer);
    void gap(int c, int next, int pen, bool must_print, Erased inner, Erased outer, Entry& best);
    void print(int c, int pen, Erased inner, Erased outer, Entry& best);
    void erase(int c, int pen, Erased inner, Erased outer, Entry& best);
    Entry exit(int c, int pen);
    // Where the writing of the way found stands.
    struct Writing {
        int c;
        int pen;
        Erased inner;
        Erased outer;
        Picture& picture;
        std::string& out;
    };
    void write_gap(Choice::Kind kind, Writing& w) const;
    void write_print(Pen q, Writing& w) const;
    void write_erase(Choice ch, Writing& w) const;
    [[nodiscard]] Look& look(Picture& picture, int c) const {
        return picture.cells[static_cast<std::size_t>((row_ * cols) + c)];
    }
    [[nodiscard]] Unit* next() const {
        return index_ + 1 < search_.units.size() ? search_.units[index_ + 1].get() : nullptr;
    }

    Search& search_;
    int row_;
    std::uint8_t pass_;
    std::size_t index_;
    int first_ = -1;

public:
    // Includes the pens of cells that are right already, because an erase may run over such a cell
    // and force it to be printed again.
    std::vector<Pen> pens_;  // the pens the row's cells are printed in

private:
    std::unordered_map<std::uint64_t, Entry> memo_;
};

Unit::Unit(Search& search, int row, std::uint8_t pass, std::size_t index)
    : search_(search), row_(row), pass_(pass), index_(index) {
    // Going from right to left leaves first_ at the leftmost cell this pass must draw. It stays -1
    // when there is none, and search() then drops the unit.
    for (int c = cols - 1; c >= 0; --c) {
        first_ = ours(c) ? c : first_;
        if (std::find(pens_.begin(), pens_.end(), cell(c).pen()) == pens_.end()) {
            pens_.push_back(cell(c).pen());
        }
    }
}

// Outside an erase only this pass's own cells need drawing. Inside one, the blank it left must
// suit the cell, so even a cell that was right before, or drawn by an earlier pass, has to be
// printed again unless a later pass will draw it.
bool Unit::needs(int c, Erased inner, Erased outer) const {
    const Erased within = c < inner.until ? inner : c < outer.until ? outer : Erased{};
    if (within.until == 0) {
        return ours(c);
    }
    return !free(c) && erase_bits(c) != within.bits;
}

// Looks a state up, or explores and remembers it. Erases that ended at or before `c` are dropped
// first, so states with the same future share one entry: at column 10, an inner erase to 8 and an
// outer to 20 become a single one to 20.
Entry Unit::solve(int c, int pen, bool must_print, Erased inner, Erased outer) {
    if (inner.until <= c) {
        inner = outer;
        outer = {};
    }
    if (inner.until <= c) {
        inner = {};
    }
    // The fields must not overlap. The pen needs 9 bits, for 256, and takes 38 to 46; the ends and
    // bits of the erases have 8 each, so a column past 255 would not fit.
    const std::uint64_t key = (static_cast<std::uint64_t>(c) << 48) |
                              (static_cast<std::uint64_t>(pen) << 38) |
                              (static_cast<std::uint64_t>(must_print) << 37) |
                              (static_cast<std::uint64_t>(inner.until) << 29) |
                              (static_cast<std::uint64_t>(inner.bits) << 21) |
                              (static_cast<std::uint64_t>(outer.until) << 13) |
                              (static_cast<std::uint64_t>(outer.bits) << 5);
    if (const auto it = memo_.find(key); it != memo_.end()) {
        return it->second;
    }
    const Entry best = explore(c, pen, must_print, inner, outer);
    memo_.emplace(key, best);
    return best;
}

Entry Unit::explore(int c, int pen, bool must_print, Erased inner, Erased outer) {
    int next = c;
    while (next < cols && !needs(next, inner, outer)) {
        ++next;
    }
    if (next == cols) {
        // If a character still had to be printed to take the wrap, leaving the row without one is
        // no way at all, and the empty entry's cost says so.
        return must_print ? Entry{} : exit(c, pen);
    }
    // Cells that need nothing are crossed in one step, so prints and erases are only considered
    // where a cell needs drawing.
    Entry best;
    if (next > c) {
        gap(c, next, pen, must_print, inner, outer, best);
        return best;
    }
    print(c, pen, inner, outer, best);
    // An erase would hit the row above while the wrap is pending.
    if (!must_print) {
        erase(c, pen, inner, outer, best);
    }
    return best;
}

void Unit::gap(int c, int next, int pen, bool must_print, Erased inner, Erased outer, Entry& best) {
    // The three ways of crossing leave the same pen and column, so the rest is solved once for all
    // of them.
    const int rest = solve(next, pen, false, inner, outer).cost;
    if (rest >= none) {
        return;
    }
    // Printing through a gap keeps the pen, so the pen must be known and suit each cell crossed
    // that no later pass redraws.
    bool fits = pen != unknown_pen;
    int printed = 0;
    for (int i = c; fits && i < next; ++i) {
        fits = free(i) || cell(i).fits(Pen{static_cast<std::uint8_t>(pen)});
        printed += cell(i).bytes;
    }
    auto consider = [&](int size, Choice::Kind kind) {
        if (rest + size < best.cost) {
            best = {.cost = rest + size, .choice = {.kind = kind, .pen = 0, .end = 0}};
        }
    };
    if (fits) {
        consider(printed, Choice::Kind::gap_print);
    }
    if (!must_print) {
        // Over one cell of a single byte, printing costs 1 against 3 for the move; over five such
        // cells it is 5 against 4.
        consider(count(next - c), Choice::Kind::gap_forward);
        if (search_.rules.absolute_moves) {
            consider(absolute(next), Choice::Kind::gap_column);
        }
    }
}

// Prints the cell with each pen that fits it, paying for the change of pen, the character and the
// rest of the frame. A dearer pen here can win if it saves a change later on.
void Unit::print(int c, int pen, Erased inner, Erased outer, Entry& best) {
    const CellWish& w = cell(c);
    auto consider = [&](Pen q) {
        if (!w.fits(q)) {
            return;
        }
        const int rest = solve(c + 1, q.bits, false, inner, outer).cost;
        const int cost = rest + search_.sgr[static_cast<std::size_t>(pen)][q.bits] + w.bytes;
        if (cost < best.cost) {
            best = {.cost = cost, .choice = {.kind = Choice::Kind::print, .pen = q.bits, .end = 0}};
        }
    };
    // The pen in force may come from another row and be missing from pens_, yet still suit a
    // blank.
    if (pen != unknown_pen) {
        consider(Pen{static_cast<std::uint8_t>(pen)});
    }
    for (const Pen q : pens_) {
        consider(q);
    }
}

void Unit::erase(int c, int pen, Erased inner, Erased outer, Entry& best) {
    const int own = erase_bits(c);
    if (!search_.rules.erase_characters || own < 0) {
        return;
    }
    // An erase from here ends after a blank it leaves right, or at the row's end. Inside two
    // erases already, it must reach past the inner one.
    const int shortest = outer.until > c ? inner.until + 1 : c + 1;
    // With c at 10, an inner erase to 20 and an outer to 30, the ends start at 21: one ending
    // inside the inner erase would leave three to keep track of, and a state holds two.
    for (int end = shortest; end <= cols; ++end) {
        if (end < cols && erase_bits(end - 1) != own) {
            continue;
        }
        const Erased now{.until = end, .bits = own};
        // The erase that still holds beyond the new one's end. If the new end reaches past both,
        // nothing remains around it.
        const Erased around = end < inner.until ? inner : end < outer.until ? outer : Erased{};
        // Erasing to the end of the line is right only if the line ends with the picture; on a
        // wider terminal it would wipe cells outside it.
        const bool line = end == cols && search_.rules.exact_width;
        const int size = line ? std::min(3, count(end - c)) : count(end - c);
        for (const Pen q : pens_) {
            if (!cell(c).fits(q)) {
                continue;
            }
            // An erase leaves the cursor where it is, so the column does not advance here. The
            // recursion still ends, because cell `c` now has the bits it wants and the next state
            // has to move on.
            const int rest = solve(c, q.bits, false, now, around).cost;
            const int cost = rest + search_.sgr[static_cast<std::size_t>(pen)][q.bits] + size;
            if (cost < best.cost) {
                best = {.cost = cost,
                        .choice = {.kind = line ? Choice::Kind::erase_line : Choice::Kind::erase,
                                   .pen = q.bits,
                                   .end = static_cast<std::uint8_t>(end)}};
            }
        }
    }
}

// Leaves the row from column `c`, which is `cols` after the last column was written. The cost
// includes all later units, reached through the next one's best().
Entry Unit::exit(int c, int pen) {
    const TerminalCursor from = at(row_, c, search_.rules);
    Unit* after = next();
    if (after == nullptr) {
        const TerminalCursor& to = search_.final_cursor;
        // After the last unit only the way to the frame's own cursor position is left to pay for.
        const int size = from == to ? 0 : best_move(from, to.row, to.col, search_.rules).size();
        return {.cost = size, .choice = {.kind = Choice::Kind::exit_final, .pen = 0, .end = 0}};
    }
    Entry best{.cost = best_move(from, after->row(), after->first(), search_.rules).size() +
                       after->best(false, pen),
               .choice = {.kind = Choice::Kind::exit_moved, .pen = 0, .end = 0}};
    // When the next unit is the row right below, its first character takes the pending wrap, and
    // the move to that row costs nothing.
    if (from.wrap_held && after->row() == row_ + 1) {
        const int wrapped = after->best(true, pen);
        if (wrapped < best.cost) {
            best = {.cost = wrapped,
                    .choice = {.kind = Choice::Kind::exit_wrapped, .pen = 0, .end = 0}};
        }
    }
    // The next pass can be on this same row. Entering it from `c`, not from its first cell, lets
    // the cells between be printed when that is shorter than a move.
    if (after->row() == row_ && from.col_known && c < after->first()) {
        const int along = after->best_from(c, pen);
        if (along < best.cost) {
            best = {.cost = along,
                    .choice = {.kind = Choice::Kind::exit_along, .pen = 0, .end = 0}};
        }
    }
    return best;
}

// Follows the choices solve() remembered, one state at a time, and keeps the picture in step with
// the bytes. The returned choice tells frame() how the next unit is entered.
Choice Unit::write(int col, bool wrapped, int pen, Picture& picture, std::string& out) {
    Writing w{.c = col, .pen = pen, .inner = {}, .outer = {}, .picture = picture, .out = out};
    bool must_print = wrapped;
    for (;;) {
        // The same step solve() makes, which changes only its own copies.
        if (w.inner.until <= w.c) {
            w.inner = w.outer;
            w.outer = {};
        }
        const Choice ch = solve(w.c, w.pen, must_print, w.inner, w.outer).choice;
        // The first character has taken the wrap; from then on moves and erases are open again.
        must_print = false;
        switch (ch.kind) {
            case Choice::Kind::exit_moved:
            case Choice::Kind::exit_wrapped:
            case Choice::Kind::exit_along:
            case Choice::Kind::exit_final:
                picture.cursor = at(row_, w.c, search_.rules);
                picture.pen = known_pen(w.pen);
                return ch;
            case Choice::Kind::gap_print:
            case Choice::Kind::gap_forward:
            case Choice::Kind::gap_column:
                write_gap(ch.kind, w);
                break;
            case Choice::Kind::print:
                write_print(Pen{ch.pen}, w);
                break;
            case Choice::Kind::erase:
            case Choice::Kind::erase_line:
                write_erase(ch, w);
                break;
        }
    }
}

void Unit::write_gap(Choice::Kind kind, Writing& w) const {
    // The choice does not hold the gap's end, so it is found again by the same test that explore()
    // used.
    int next = w.c;
    while (next < cols && !needs(next, w.inner, w.outer)) {
        ++next;
    }
    if (kind == Choice::Kind::gap_forward) {
        put_count(next - w.c, 'C', w.out);
    } else if (kind == Choice::Kind::gap_column) {
        put_count(next + 1, 'G', w.out);
    } else {
        for (int i = w.c; i < next; ++i) {
            w.out += console::cp437_to_utf8(cell(i).glyph());
            // A cell left to a later pass may get the wrong pen here. The picture records what was
            // really printed.
            look(w.picture, i) =
                Look::printed(cell(i).glyph(), Pen{static_cast<std::uint8_t>(w.pen)});
        }
    }
    w.c = next;
}

void Unit::write_print(Pen q, Writing& w) const {
    search_.seq.put_sgr(known_pen(w.pen), q, w.out);
    w.out += console::cp437_to_utf8(cell(w.c).glyph());
    look(w.picture, w.c) = Look::printed(cell(w.c).glyph(), q);
    w.pen = q.bits;
    ++w.c;
}

void Unit::write_erase(Choice ch, Writing& w) const {
    const Pen q{ch.pen};
    search_.seq.put_sgr(known_pen(w.pen), q, w.out);
    if (ch.kind == Choice::Kind::erase_line) {
        w.out += "\x1b[K";
    } else {
        put_count(ch.end - w.c, 'X', w.out);
    }
    // The whole range is recorded as erased, including cells that the following choices will print
    // again.
    for (int i = w.c; i < ch.end; ++i) {
        look(w.picture, i) = Look::erased(q);
    }
    w.pen = q.bits;
    // The erase nests inside the one it ends within; past both, it stands alone.
    const Erased now{.until = ch.end, .bits = erase_bits(w.c)};
    // Must keep the same surrounding erase as erase() did, or the next lookup would be for another
    // state than the one whose cost was counted.
    if (ch.end < w.inner.until || ch.end < w.outer.until) {
        w.outer = ch.end < w.inner.until ? w.inner : w.outer;
    } else {
        w.outer = {};
    }
    w.inner = now;
}

// ---- One frame -----------------------------------------------------------------------------

// The frame writes only next to the cursor, which stays visible on its row.
bool edits_at_cursor(const Cells& cells, const Picture& picture, int cursor_cell) {
    // An unknown visibility counts as not visible here, and a cursor that was or becomes hidden
    // gives -1.
    if (picture.visible != true || cursor_cell < 0 || picture.cursor_cell < 0 ||
        cursor_cell / cols != picture.cursor_cell / cols) {
        return false;
    }
    const int row = cursor_cell / cols;
    // One column to either side is allowed: a cursor going from column 10 to 11 may have changes
    // in 9 to 12. At the row's ends the range runs off the row, which matches no extra cell.
    const int lo = (std::min(cursor_cell, picture.cursor_cell) % cols) - 1;
    const int hi = (std::max(cursor_cell, picture.cursor_cell) % cols) + 1;
    for (int i = 0; i < rows * cols; ++i) {
        if (cells.wish[static_cast<std::size_t>(i)].need &&
            (i / cols != row || i % cols < lo || i % cols > hi)) {
            return false;
        }
    }
    return true;
}

// Measures the colour changes by writing them with the same put_sgr() that the drawing uses, so
// cost and output agree. The target is a known pen; only the starting pen may be unknown.
std::array<std::array<int, 257>, 257> sgr_sizes(const Sequences& seq) {
    std::array<std::array<int, 257>, 257> sizes{};
    std::string s;
    for (int from = 0; from <= unknown_pen; ++from) {
        for (int to = 0; to < unknown_pen; ++to) {
            s.clear();
            const std::optional<Pen> f =
                from == unknown_pen ? std::nullopt
                                    : std::optional<Pen>{Pen{static_cast<std::uint8_t>(from)}};
            seq.put_sgr(f, Pen{static_cast<std::uint8_t>(to)}, s);
            sizes[static_cast<std::size_t>(from)][static_cast<std::size_t>(to)] =
                static_cast<int>(s.size());
        }
    }
    return sizes;
}

// Holds the colour table so that it is made once for all frames. The Sequences and rules are kept
// by reference and must outlive it.
class FrameFloor {
public:
    FrameFloor(const Sequences& seq, const FloorRules& rules)
        : seq_(seq), rules_(rules), sgr_(sgr_sizes(seq)) {}

    // The floor's bytes for `f` on what `picture` shows, and the picture brought up to date.
    std::string frame(const Frame& f, Picture& picture);

private:
    std::unique_ptr<Search> search(Cells& cells, const std::vector<Pen>& order,
                                   const TerminalCursor& to);
    // How the frame begins: its cost, and the column its first row is entered at.
    struct Start {
        int cost = 0;
        int col = -1;
    };
    [[nodiscard]] Start start(Search& s, const Picture& picture) const;

    const Sequences& seq_;
    const FloorRules& rules_;
    std::array<std::array<int, 257>, 257> sgr_;
};

std::unique_ptr<Search> FrameFloor::search(Cells& cells, const std::vector<Pen>& order,
                                           const TerminalCursor& to) {
    // This overwrites the passes in `cells`, so an earlier Search over the same cells is no longer
    // valid after this call.
    assign_passes(cells, order);
    auto s = std::make_unique<Search>(Search{.seq = seq_,
                                             .rules = rules_,
                                             .cells = cells,
                                             .units = {},
                                             .final_cursor = to,
                                             .sgr = sgr_});
    // The empty order still needs its one pass.
    const std::size_t passes = std::max<std::size_t>(order.size(), 1);
    for (std::size_t pass = 0; pass < passes; ++pass) {
        for (int r = 0; r < rows; ++r) {
            auto unit =
                std::make_unique<Unit>(*s, r, static_cast<std::uint8_t>(pass), s->units.size());
            // A unit with nothing to draw is dropped and its index goes to the next one kept, so
            // index_ stays the place in `units` that next() counts from.
            if (unit->first() >= 0) {
                s->units.push_back(std::move(unit));
            }
        }
    }
    // The last units first, so that no search reaches far into the frame's rest.
    std::vector<Pen> pens;
    // A pen used in one row may be carried into another, so the units are solved ahead for the
    // pens of all of them.
    for (const auto& unit : s->units) {
        for (const Pen p : unit->pens_) {
            if (std::find(pens.begin(), pens.end(), p) == pens.end()) {
                pens.push_back(p);
            }
        }
    }
    for (auto unit = s->units.rbegin(); unit != s->units.rend(); ++unit) {
        for (const Pen p : pens) {
            static_cast<void>((*unit)->best(false, p.bits));
            static_cast<void>((*unit)->best(true, p.bits));
        }
    }
    return s;
}

// Prices the frame from the present cursor and pen, and gives the column the first unit is entered
// at. With nothing to draw, only the cursor's move counts and the column is -1.
FrameFloor::Start FrameFloor::start(Search& s, const Picture& picture) const {
    const TerminalCursor& to = s.final_cursor;
    if (s.units.empty()) {
        return {.cost = picture.cursor == to
                            ? 0
                            : best_move(picture.cursor, to.row, to.col, rules_).size(),
                .col = -1};
    }
    Unit& first = *s.units.front();
    const int pen = pen_key(picture.pen);
    Start best{.cost = best_move(picture.cursor, first.row(), first.first(), rules_).size() +
                       first.best(false, pen),
               .col = first.first()};
    const TerminalCursor& at = picture.cursor;
    // A cursor already waiting to the left in the first row may print its way to the first cell,
    // which can be shorter than moving.
    if (at.row_known && at.row == first.row() && at.col_known && at.col < first.first()) {
        const int along = first.best_from(at.col, pen);
        best = along < best.cost ? Start{.cost = along, .col = at.col} : best;
    }
    return best;
}

// Draws one frame: prices the orders, hides the cursor if it would be seen jumping about, writes
// the units of the best order, then places the cursor and sets its visibility.
std::string FrameFloor::frame(const Frame& f, Picture& picture) {
    Cells cells = frame_cells(seq_, f, picture);
    const int cursor_cell =
        f.cursor.visible ? (f.cursor.position.row.value * cols) + f.cursor.position.col.value : -1;
    const bool any =
        std::any_of(cells.wish.begin(), cells.wish.end(), [](const CellWish& w) { return w.need; });
    const TerminalCursor to{.row = f.cursor.position.row.value,
                            .col = f.cursor.position.col.value,
                            .row_known = true,
                            .col_known = true,
                            .wrap_held = false};
    std::vector<Pen> best_order;
    int least = none;
    // The bytes that hide and show the cursor are the same for all orders and are left out of the
    // comparison. On a tie the earlier order stays, so row by row comes before the pen orders.
    for (const std::vector<Pen>& order : orders(frame_pens(cells))) {
        auto s = search(cells, order, to);
        const int cost = start(*s, picture).cost;
        if (cost < least) {
            least = cost;
            best_order = order;
        }
    }
    std::string out;
    // An unknown visibility is treated as visible, so a run's first frame hides the cursor before
    // it draws.
    if (any && picture.visible != false && !edits_at_cursor(cells, picture, cursor_cell)) {
        out += hide_cursor;
        picture.visible = false;
    }
    // The loop left the passes of the last order tried, and its searches are gone, so the best
    // order has to be set up again before writing.
    auto s = search(cells, best_order, to);
    int col = start(*s, picture).col;
    bool wrapped = false;
    for (const auto& unit : s->units) {
        // No move is written after a wrap, which the unit's first character completes, nor when
        // the unit is entered from a column before its first cell, where the cursor already
        // stands.
        if (!wrapped && col == unit->first()) {
            put_move(picture.cursor, unit->row(), unit->first(), rules_, out);
        }
        const Choice left =
            unit->write(wrapped ? 0 : col, wrapped, pen_key(picture.pen), picture, out);
        wrapped = left.kind == Choice::Kind::exit_wrapped;
        const Unit* after = &unit == &s->units.back() ? nullptr : (&unit + 1)->get();
        // After exit_along the next unit goes on from the cursor's column; otherwise it begins at
        // its own first cell. After the last unit the value is not used.
        col = after == nullptr                        ? -1
              : left.kind == Choice::Kind::exit_along ? picture.cursor.col
                                                      : after->first();
    }
    if (picture.cursor != to) {
        put_move(picture.cursor, to.row, to.col, rules_, out);
        picture.cursor = to;
    }
    // Comes last, so the cursor appears only when it is in its place.
    if (picture.visible != f.cursor.visible) {
        out += f.cursor.visible ? show_cursor : hide_cursor;
        picture.visible = f.cursor.visible;
    }
    picture.cursor_cell = cursor_cell;
    picture.valid = true;
    return out;
}

}  // namespace

// Draws the runs one after another and gives the bytes of each frame and the totals by kind.
// `rules` is a copy that lives as long as the FrameFloor referring to it.
Floor floor_of(const std::vector<Run>& runs, platform::ColorMode mode, FloorRules rules) {
    const Sequences seq(mode, {.erase_characters = rules.erase_characters,
                               .bare_line_feed = rules.bare_line_feed,
                               .empty_parameters = rules.empty_parameters,
                               .last_column_wraps = false,
                               .holds_wrap = false,
                               .inserts_blank = false});
    FrameFloor floor(seq, rules);
    Floor total;
    for (const Run& run : runs) {
        // A fresh picture for each run makes its first frame a full drawing; later frames of the
        // run are drawn over what the one before left.
        Picture picture;
        std::vector<std::string>& frames = total.runs.emplace_back();
        for (const Frame& f : run) {
            frames.push_back(floor.frame(f, picture));
            total.bytes += classify(frames.back());
        }
    }
    return total;
}

}  // namespace kestrim::bench
