#include "kestrim/platform/render_plan.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "kestrim/platform/table.hpp"

namespace kestrim::platform {
namespace {

constexpr int cols = row_cells;
constexpr int unreachable = 1 << 28;
// Unchanged cells are printed over only this close to a changed one: a move over more costs
// less than printing them.
constexpr int print_through = RowWish::lead;

// What the planners look ahead for, found once per row from its right end.
struct RowIndex {
    std::array<int, cols + 1> next_need{};         // the first changed cell from c on, or cols
    std::array<int, cols + 1> last_need_before{};  // the last changed cell before c, or -1
    std::array<int, cols + 1> erase_run{};         // cells from c on that one erase leaves right
    std::array<std::optional<Pen>, cols + 1> next_shown{};  // the pen of the next cell whose
                                                            // foreground shows
};

RowIndex index_row(const RowWish& wish) {
    RowIndex x;
    const auto end = static_cast<std::size_t>(wish.end);
    x.next_need[end] = cols;
    for (int c = wish.end - 1; c >= wish.begin; --c) {
        const auto i = static_cast<std::size_t>(c);
        const CellWish& w = wish.cells[i];
        x.next_need[i] = w.need ? c : x.next_need[i + 1];
        x.next_shown[i] = w.shows_foreground() ? std::optional<Pen>{w.pen()} : x.next_shown[i + 1];
        const bool same_next = c + 1 < wish.end && wish.cells[i + 1].erasable &&
                               wish.cells[i + 1].shown_pen_bits() == w.shown_pen_bits();
        x.erase_run[i] = w.erasable ? 1 + (same_next ? x.erase_run[i + 1] : 0) : 0;
    }
    x.last_need_before[static_cast<std::size_t>(wish.begin)] = -1;
    for (int c = wish.begin; c < wish.end; ++c) {
        const auto i = static_cast<std::size_t>(c);
        x.last_need_before[i + 1] = wish.cells[i].need ? c : x.last_need_before[i];
    }
    return x;
}

// How many cells from c an erase must clear to take in every changed cell of a run of `run`.
int covering(const RowIndex& x, int c, int run) {
    const int end = c + run;
    const int l = x.last_need_before[static_cast<std::size_t>(end)];
    return l >= c ? l - c + 1 : 0;
}

// The pens worth printing cell c in, coming with `pen`: the one there is, the cell's own, and
// (for a blank) the one of the next cell whose colours show, so that no change is needed there.
struct Candidates {
    std::array<Pen, 3> pens{};
    int count = 0;
    void add(Pen p) {
        if (std::find(pens.begin(), pens.begin() + count, p) == pens.begin() + count) {
            pens[static_cast<std::size_t>(count++)] = p;
        }
    }
};

Candidates candidates(const RowIndex& x, const CellWish& w, int c, std::optional<Pen> pen) {
    Candidates out;
    if (pen && w.fits(*pen)) {
        out.add(*pen);
    }
    out.add(w.pen());
    if (const std::optional<Pen> next = x.next_shown[static_cast<std::size_t>(c)];
        next && w.fits(*next)) {
        out.add(*next);
    }
    return out;
}

// The full search: the cheapest way over the row, as a shortest path through states (column
// reached, pen there). A column keeps only its few cheapest pens; rows of many colours would
// otherwise cost a state per pen and column.
class Search {
public:
    Search(const RowWish& wish, const RowStart& start, const Sequences& seq)
        : wish_(wish), start_(start), seq_(seq), x_(index_row(wish)) {}

    RowPlan run();

private:
    enum class How : std::uint8_t { enter, print, jump, erase };
    struct Node {
        int cost = unreachable;
        Pen pen;
        bool known = false;
        How how = How::enter;
        std::uint8_t erased = 0;  // cells an erase cleared on the way here
        std::uint8_t from_col = 0;
        std::uint8_t from_slot = 0;
    };
    struct End {
        int cost = unreachable;
        int col = 0;
        int slot = 0;
        int erased = 0;  // cells erased in `pen` at the very end, the cursor staying before them
        Pen pen;
    };
    static constexpr int slots = 6;

    void relax(int col, Node node);
    void expand(int c, int slot);
    void finish(int c, int slot, int cost, int erased, Pen pen);
    [[nodiscard]] RowPlan trace() const;

    const RowWish& wish_;
    const RowStart& start_;
    const Sequences& seq_;
    RowIndex x_;
    Table<Node, cols + 1, slots> nodes_;
    std::array<int, cols + 1> count_{};
    End end_;
};

void Search::relax(int col, Node node) {
    const std::span<Node, slots> column = nodes_.row(col);
    int& n = count_[static_cast<std::size_t>(col)];
    for (int i = 0; i < n; ++i) {
        Node& other = column[static_cast<std::size_t>(i)];
        if (other.known == node.known && other.pen == node.pen) {
            if (node.cost < other.cost) {
                other = node;
            }
            return;
        }
    }
    if (n < slots) {
        column[static_cast<std::size_t>(n++)] = node;
        return;
    }
    Node* worst = &*std::max_element(column.begin(), column.end(),
                                     [](const Node& a, const Node& b) { return a.cost < b.cost; });
    if (node.cost < worst->cost) {
        *worst = node;
    }
}

void Search::finish(int c, int slot, int cost, int erased, Pen pen) {
    if (cost < end_.cost) {
        end_ = {.cost = cost, .col = c, .slot = slot, .erased = erased, .pen = pen};
    }
}

void Search::expand(int c, int slot) {
    const Node& at = nodes_.at(c, slot);
    const std::optional<Pen> pen = at.known ? std::optional<Pen>{at.pen} : std::nullopt;
    if (c > wish_.last) {
        finish(c, slot, at.cost, 0, at.pen);
        return;
    }
    const CellWish& w = wish_.cells[static_cast<std::size_t>(c)];
    const int next = x_.next_need[static_cast<std::size_t>(c)];
    const auto from_col = static_cast<std::uint8_t>(c);
    const auto from_slot = static_cast<std::uint8_t>(slot);
    const Candidates pens = candidates(x_, w, c, pen);
    for (int i = 0; i < pens.count; ++i) {
        const Pen q = pens.pens[static_cast<std::size_t>(i)];
        if (w.need || next - c <= print_through) {
            relax(c + 1, {.cost = at.cost + seq_.sgr_size(pen, q) + w.bytes,
                          .pen = q,
                          .known = true,
                          .how = How::print,
                          .from_col = from_col,
                          .from_slot = from_slot});
        }
        if (!w.erasable) {
            continue;
        }
        // An erase runs as far as the last changed cell of its run, or to the run's end;
        // anything shorter or in between costs as much or more.
        const int run = x_.erase_run[static_cast<std::size_t>(c)];
        const int cover = covering(x_, c, run);
        if (cover == 0) {
            continue;
        }
        for (const int n : {cover, run}) {
            const int cost = at.cost + seq_.sgr_size(pen, q) + Sequences::count_size(n);
            if (c + n > wish_.last) {
                finish(c, slot, cost, n, q);
            } else {
                relax(c + n, {.cost = cost + Sequences::count_size(n),
                              .pen = q,
                              .known = true,
                              .how = How::erase,
                              .erased = static_cast<std::uint8_t>(n),
                              .from_col = from_col,
                              .from_slot = from_slot});
            }
            if (run == cover) {
                break;
            }
        }
    }
    if (!w.need) {
        relax(next, {.cost = at.cost + Sequences::count_size(next - c),
                     .pen = at.pen,
                     .known = at.known,
                     .how = How::jump,
                     .from_col = from_col,
                     .from_slot = from_slot});
    }
}

RowPlan Search::run() {
    const int lo = std::max(wish_.begin, wish_.first - print_through);
    for (int k = lo; k <= wish_.first; ++k) {
        relax(k, {.cost = Sequences::move(start_.cursor, start_.row, k).size,
                  .pen = start_.pen.value_or(Pen{}),
                  .known = start_.pen.has_value(),
                  .how = How::enter});
    }
    for (int c = lo; c <= wish_.last + 1; ++c) {
        const int n = count_[static_cast<std::size_t>(c)];
        int best = unreachable;
        for (int s = 0; s < n; ++s) {
            best = std::min(best, nodes_.at(c, s).cost);
        }
        // A state further behind the best one here than any change of colours costs would do
        // better to change its pen.
        for (int s = 0; s < n; ++s) {
            if (nodes_.at(c, s).cost <= best + seq_.longest_sgr()) {
                expand(c, s);
            }
        }
    }
    return trace();
}

RowPlan Search::trace() const {
    // Walk the cheapest path back, then give it forwards.
    std::array<std::pair<int, int>, cols + 2> path{};
    std::size_t length = 0;
    for (int c = end_.col, s = end_.slot;;) {
        path[length++] = {c, s};
        const Node& n = nodes_.at(c, s);
        if (n.how == How::enter) {
            break;
        }
        c = n.from_col;
        s = n.from_slot;
    }
    RowPlan plan;
    std::optional<Pen> pen = start_.pen;
    auto set_pen = [&](Pen q) {
        if (pen != q) {
            plan.add({.kind = Step::Kind::pen, .value = q.bits});
            pen = q;
        }
    };
    for (std::size_t i = length; i-- > 0;) {
        const auto [c, s] = path[i];
        const Node& n = nodes_.at(c, s);
        switch (n.how) {
            case How::enter:
                plan.add({.kind = Step::Kind::enter, .value = static_cast<std::uint8_t>(c)});
                break;
            case How::print:
                set_pen(n.pen);
                plan.add({.kind = Step::Kind::print, .value = 1});
                break;
            case How::jump:
                plan.add(
                    {.kind = Step::Kind::skip, .value = static_cast<std::uint8_t>(c - n.from_col)});
                break;
            case How::erase:
                set_pen(n.pen);
                plan.add({.kind = Step::Kind::erase, .value = n.erased});
                plan.add({.kind = Step::Kind::skip, .value = n.erased});
                break;
        }
    }
    if (end_.erased > 0) {
        set_pen(end_.pen);
        plan.add({.kind = Step::Kind::erase, .value = static_cast<std::uint8_t>(end_.erased)});
    }
    return plan;
}

// The greedy pass: from the first changed cell on, the cheaper of printing and moving over
// each gap, the cheaper of printing and erasing each run of blanks, and for each cell the pen
// there is when it will do. It looks ahead only as far as each choice needs, and no further
// than the row's last change (or, for a blank's pen, a few cells past it).
class Greedy {
public:
    Greedy(const RowWish& wish, const RowStart& start) : wish_(wish), pen_(start.pen) {}

    RowPlan run();

private:
    [[nodiscard]] const CellWish& cell(int c) const {
        return wish_.cells[static_cast<std::size_t>(c)];
    }
    void set_pen(Pen q) {
        if (pen_ != q) {
            plan_.add({.kind = Step::Kind::pen, .value = q.bits});
            pen_ = q;
        }
    }
    // The pen there is, else the one of the next cell whose colours show, else the cell's own.
    [[nodiscard]] Pen pen_for(int c) const;
    // Over unchanged cells [c, next): printed when that is cheaper and needs no colour change.
    void pass_gap(int c, int next);
    // Erases a run of blanks from c when that beats printing it; the cells taken, or 0.
    int erase_from(int c);

    const RowWish& wish_;
    std::optional<Pen> pen_;
    RowPlan plan_;
};

Pen Greedy::pen_for(int c) const {
    const CellWish& w = cell(c);
    if (pen_ && w.fits(*pen_)) {
        return *pen_;
    }
    const int end = std::min(wish_.end, c + RowWish::look_ahead);
    for (int i = c; i < end; ++i) {
        if (cell(i).shows_foreground()) {
            return w.fits(cell(i).pen()) ? cell(i).pen() : w.pen();
        }
    }
    return w.pen();
}

void Greedy::pass_gap(int c, int next) {
    int printed = 0;
    bool fits = pen_.has_value() && next - c <= print_through;
    for (int i = c; fits && i < next; ++i) {
        fits = cell(i).fits(*pen_);
        printed += cell(i).bytes;
    }
    const auto n = static_cast<std::uint8_t>(next - c);
    if (fits && printed < Sequences::count_size(next - c)) {
        plan_.add({.kind = Step::Kind::print, .value = n});
    } else {
        plan_.add({.kind = Step::Kind::skip, .value = n});
    }
}

int Greedy::erase_from(int c) {
    // As far as the last changed cell of the run.
    const std::uint32_t shows = cell(c).shown_pen_bits();
    int last_need = c;
    for (int i = c + 1; i <= wish_.last && cell(i).erasable && cell(i).shown_pen_bits() == shows;
         ++i) {
        last_need = cell(i).need ? i : last_need;
    }
    const int n = last_need - c + 1;
    const bool at_end = last_need == wish_.last;
    const int erase = Sequences::count_size(n) + (at_end ? 0 : Sequences::count_size(n));
    if (erase >= n) {
        return 0;
    }
    set_pen(pen_for(c));
    plan_.add({.kind = Step::Kind::erase, .value = static_cast<std::uint8_t>(n)});
    if (!at_end) {
        plan_.add({.kind = Step::Kind::skip, .value = static_cast<std::uint8_t>(n)});
    }
    return n;
}

RowPlan Greedy::run() {
    plan_.add({.kind = Step::Kind::enter, .value = static_cast<std::uint8_t>(wish_.first)});
    for (int c = wish_.first; c <= wish_.last;) {
        const CellWish& w = cell(c);
        if (!w.need) {
            int next = c + 1;
            while (!cell(next).need) {
                ++next;
            }
            pass_gap(c, next);
            c = next;
            continue;
        }
        if (w.erasable) {
            if (const int n = erase_from(c); n > 0) {
                c += n;
                continue;
            }
        }
        set_pen(pen_for(c));
        plan_.add({.kind = Step::Kind::print, .value = 1});
        ++c;
    }
    return plan_;
}

}  // namespace

void RowPlan::add(Step step) {
    // Prints in a row are one step.
    if (step.kind == Step::Kind::print && size_ > 0 &&
        steps_[size_ - 1].kind == Step::Kind::print) {
        steps_[size_ - 1].value = static_cast<std::uint8_t>(steps_[size_ - 1].value + step.value);
        return;
    }
    assert(size_ < steps_.size());
    steps_[size_++] = step;
}

RowPlan plan_row(const RowWish& wish, const RowStart& start, const Sequences& seq,
                 Planning planning) {
    assert(wish.first >= 0);
    if (planning == Planning::greedy) {
        return Greedy(wish, start).run();
    }
    return Search(wish, start, seq).run();
}

}  // namespace kestrim::platform
