#include "kestrim/codec/render_plan.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kestrim::platform {
namespace {

// Unchanged cells are printed over only this close to a changed one: a move over more costs
// less than printing them.
constexpr int print_through = 5;

// EL, CSI K.
constexpr int erase_line_size = 3;

// A repeat ends this far short of the row's end: terminals disagree on where the cursor is
// after a repeat that reaches the last column, or the one before it.
constexpr int repeat_margin = 2;

// The pass over one row (see plan_row), with what it has decided so far.
class RowPlanner {
public:
    RowPlanner(const RowWish& wish, std::optional<Pen> pen, const RowRules& rules, RowPlan& plan);

    void run();

private:
    [[nodiscard]] const CellWish& cell(int c) const {
        return wish_.cells[static_cast<std::size_t>(c)];
    }
    // A later pass draws the cell: what this one leaves there does not matter.
    [[nodiscard]] bool free(int c) const { return rules_.later.has(c); }
    // The cell still needs writing: it is ours, and no erase made it right.
    [[nodiscard]] bool needs(int c) const { return needing_.has(c); }
    void set_pen(Pen q) {
        if (pen_ != q) {
            plan_.add({.kind = Step::Kind::pen, .value = q.bits});
            pen_ = q;
        }
    }
    // The pen there is, else the pass's, else the one of the next cell whose colours show,
    // else the cell's own.
    [[nodiscard]] Pen pen_for(int c) const;
    // Over cells [c, next) that need nothing: printed when that is cheaper and needs no colour
    // change, else moved over.
    void pass_gap(int c, int next);
    // Erases from the blank at c as far as the last blank of its colours that the erase can
    // reach (passing changed cells, which are printed over it afterwards) when that saves
    // more than the erase costs. The cursor stays at c.
    bool erase_ahead(int c);
    // Sets reach_ to how far an erase of the blank at c may go, unless it holds that already.
    void find_reach(int c);
    // Moves reach_'s first run on to the run of blanks that holds c.
    void reach_run_of(int c);
    // What a run of blanks [from, to) after the first adds, without the erase and with it.
    struct Costs {
        int without = 0;
        int with = 0;
    };
    [[nodiscard]] Costs later_run(int from, int to) const;
    // Whether an erase that reaches `end` may run on to the row's end: every cell after it is
    // a blank of its colours, or a later pass's.
    [[nodiscard]] bool may_erase_to_edge(int end, std::uint32_t bits) const;
    // Prints the cell at c, and repeats its character over the run of the same that follows
    // where that is shorter; gives the column after.
    int print_from(int c);
    // How many cells after c a repeat of its character may write: the same character follows
    // there, up to the last that needs writing.
    [[nodiscard]] int repeat_run(int c) const;
    // What printing a run of `run` blanks costs, by repeats where the terminal has them.
    [[nodiscard]] int print_size(int run) const {
        return rules_.repeat != Repeats::none && run > 1
                   ? std::min(run, 1 + Sequences::count_size(run - 1))
                   : run;
    }
    // The last cell, by the corner step, and the cell before it again.
    void add_corner();
    // Where the row is entered: at its first cell, or where the cursor stands a few cells
    // before it when printing the cells between costs less than the move.
    [[nodiscard]] int entry() const;

    const RowWish& wish_;
    const RowRules& rules_;
    std::optional<Pen> pen_;
    int first_ = -1;  // the first and last cells of this pass
    int last_ = -1;
    bool corner_ = false;  // the last cell is this pass's, written by the corner step
    int erased_until_ = 0;
    CellSet needing_;  // the cells that still need writing
    // How far an erase may go from the blanks of one colour, and what it saves, as worked out
    // for a blank before: a blank it was not worth erasing from is followed by more of the
    // same, and each would look as far again. What the scan found holds for every blank of
    // those colours before where it stopped.
    struct Reach {
        std::uint32_t bits = 0;
        CellSet blanks;        // the blanks of those colours
        int stop = -1;         // the cell the scan stopped at: none of these from here on
        int end = 0;           // one past the last blank of the colours before `stop`
        bool to_edge = false;  // the erase may run to the row's end
        int first_end = 0;     // one past the run of blanks that holds the latest one asked for
        Costs later;           // the runs after that one, up to `end`
    } reach_;
    RowPlan& plan_;
};

RowPlanner::RowPlanner(const RowWish& wish, std::optional<Pen> pen, const RowRules& rules,
                       RowPlan& plan)
    : wish_(wish),
      rules_(rules),
      pen_(pen),
      first_(rules.ours.next(0)),
      last_(rules.ours.last_to(row_cells - 1)),
      needing_(rules.ours),
      plan_(plan) {
    plan_.clear();
    if (rules.corner_inserted && last_ == row_cells - 1) {
        corner_ = true;
        last_ = rules.ours.last_to(row_cells - 2);
        first_ = last_ < 0 ? -1 : first_;
    }
}

Pen RowPlanner::pen_for(int c) const {
    const CellWish& w = cell(c);
    if (pen_ && w.fits(*pen_)) {
        return *pen_;
    }
    if (rules_.pass_pen && w.fits(*rules_.pass_pen)) {
        return *rules_.pass_pen;
    }
    const int end = std::min(wish_.end, c + RowWish::look_ahead);
    for (int i = c; i < end; ++i) {
        if (cell(i).shows_foreground()) {
            return w.fits(cell(i).pen()) ? cell(i).pen() : w.pen();
        }
    }
    return w.pen();
}

void RowPlanner::pass_gap(int c, int next) {
    int printed = 0;
    bool fits = pen_.has_value() && next - c <= print_through;
    for (int i = c; fits && i < next; ++i) {
        fits = free(i) || cell(i).fits(*pen_);
        printed += cell(i).bytes;
    }
    const auto n = static_cast<std::uint8_t>(next - c);
    if (fits && printed < Sequences::count_size(next - c)) {
        plan_.add({.kind = Step::Kind::print, .value = n});
    } else {
        plan_.add({.kind = Step::Kind::skip, .value = n});
    }
}

bool RowPlanner::may_erase_to_edge(int end, std::uint32_t bits) const {
    if (!rules_.erase_to_edge) {
        return false;
    }
    // Every cell after it is a blank of its colours, or a later pass's, or ours.
    const CellSet spoilt =
        CellSet::span(end, wish_.end).without(wish_.blanks_in(bits) | rules_.later | rules_.ours);
    return spoilt.empty() && (wish_.end == row_cells || wish_.blank_tail == bits);
}

void RowPlanner::find_reach(int c) {
    const std::uint32_t bits = cell(c).shown_pen_bits();
    if (bits == reach_.bits && c < reach_.stop) {
        reach_run_of(c);
        return;
    }
    const CellSet blanks = wish_.blanks_in(bits);
    // One past the last blank the erase can take: it stops before a cell it would spoil, one
    // that is neither ours (printed afterwards) nor a later pass's.
    const int stop = std::min(last_ + 1, (blanks | rules_.ours | rules_.later).next_outside(c + 1));
    const int end = std::max(c, blanks.last_to(stop - 1)) + 1;
    reach_ = {.bits = bits,
              .blanks = blanks,
              .stop = stop,
              .end = end,
              .to_edge = stop > last_ && may_erase_to_edge(last_ + 1, bits),
              .first_end = std::min(end, blanks.next_outside(c)),
              .later = {}};
    for (int from = blanks.next(reach_.first_end); from < end;) {
        const int to = std::min(end, blanks.next_outside(from));
        const Costs run = later_run(from, to);
        reach_.later.without += run.without;
        reach_.later.with += run.with;
        from = blanks.next(to);
    }
}

void RowPlanner::reach_run_of(int c) {
    while (reach_.first_end <= c) {
        const int from = reach_.blanks.next(reach_.first_end);
        const int to = std::min(reach_.end, reach_.blanks.next_outside(from));
        const Costs run = later_run(from, to);
        reach_.later.without -= run.without;
        reach_.later.with -= run.with;
        reach_.first_end = to;
    }
}

RowPlanner::Costs RowPlanner::later_run(int from, int to) const {
    // Without the erase, each run after the first costs the cheaper of printing it and erasing
    // it alone (and moving over it); after the erase it costs only a move over it, or nothing
    // at the row's end.
    const int run = to - from;
    const int move = Sequences::count_size(run);
    const bool at_end = to == reach_.end && reach_.end > last_;
    return {.without = std::min(print_size(run), at_end ? move : 2 * move),
            .with = at_end ? 0 : std::min(run, move)};
}

bool RowPlanner::erase_ahead(int c) {
    find_reach(c);
    const int end = reach_.end;
    // Without the erase, the run at c is printed; with it, it costs as a later run would.
    const int run = reach_.first_end - c;
    const bool at_end = reach_.first_end == end && end > last_;
    const int erase_size = Sequences::count_size(end - c);
    const int without = print_size(run) + reach_.later.without;
    const int with = (reach_.to_edge ? std::min(erase_size, erase_line_size) : erase_size) +
                     (at_end ? 0 : std::min(run, Sequences::count_size(run))) + reach_.later.with;
    if (with >= without) {
        return false;
    }
    set_pen(pen_for(c));
    if (reach_.to_edge && erase_line_size <= erase_size) {
        plan_.add({.kind = Step::Kind::erase_line, .value = 0});
        erased_until_ = row_cells;
    } else {
        plan_.add({.kind = Step::Kind::erase, .value = static_cast<std::uint8_t>(end - c)});
        erased_until_ = end;
    }
    needing_ = needing_.without(CellSet::span(0, erased_until_) & reach_.blanks);
    return true;
}

int RowPlanner::print_from(int c) {
    set_pen(pen_for(c));
    if (rules_.repeat == Repeats::none) {
        // The cells after it that need writing and fit the pen, where no erase could start,
        // are printed with it: each would be on its own.
        int next = c + 1;
        while (next <= last_ && needs(next) && cell(next).fits(*pen_) &&
               !(cell(next).erasable && next >= erased_until_)) {
            ++next;
        }
        plan_.add({.kind = Step::Kind::print, .value = static_cast<std::uint8_t>(next - c)});
        return next;
    }
    plan_.add({.kind = Step::Kind::print, .value = 1});
    const int run = repeat_run(c);
    if (run == 0 || Sequences::count_size(run) >= run * cell(c).bytes) {
        return c + 1;
    }
    plan_.add({.kind = Step::Kind::repeat, .value = static_cast<std::uint8_t>(run)});
    return c + 1 + run;
}

int RowPlanner::repeat_run(int c) const {
    const CellWish& w = cell(c);
    if (rules_.repeat == Repeats::none || !w.repeatable ||
        (rules_.repeat == Repeats::ascii && !w.ascii)) {
        return 0;
    }
    const std::uint8_t glyph = cell(c).glyph();
    const Pen pen = pen_.value_or(pen_for(c));
    int last_needed = c;
    for (int i = c + 1; i <= std::min(last_, row_cells - 1 - repeat_margin) &&
                        cell(i).glyph() == glyph && (free(i) || cell(i).fits(pen));
         ++i) {
        last_needed = needs(i) ? i : last_needed;
    }
    return last_needed - c;
}

void RowPlanner::add_corner() {
    constexpr int last = row_cells - 1;
    plan_.add({.kind = Step::Kind::enter, .value = last - 1});
    set_pen(pen_for(last));
    plan_.add({.kind = Step::Kind::corner, .value = 0});
    set_pen(pen_for(last - 1));
    plan_.add({.kind = Step::Kind::print, .value = 1});
}

int RowPlanner::entry() const {
    const int from = rules_.cursor_col;
    if (!pen_ || from < wish_.begin || from >= first_ || first_ - from > print_through) {
        return first_;
    }
    int printed = 0;
    for (int i = from; i < first_; ++i) {
        if (!free(i) && !cell(i).fits(*pen_)) {
            return first_;
        }
        printed += cell(i).bytes;
    }
    return printed < Sequences::count_size(first_ - from) ? from : first_;
}

void RowPlanner::run() {
    if (first_ >= 0) {
        const int start = entry();
        plan_.add({.kind = Step::Kind::enter, .value = static_cast<std::uint8_t>(start)});
        if (start < first_) {
            plan_.add(
                {.kind = Step::Kind::print, .value = static_cast<std::uint8_t>(first_ - start)});
        }
    }
    for (int c = first_; c >= 0 && c <= last_;) {
        if (!needs(c)) {
            const int next = needing_.next(c + 1);
            if (next > last_) {
                break;
            }
            pass_gap(c, next);
            c = next;
            continue;
        }
        if (cell(c).erasable && c >= erased_until_ && erase_ahead(c)) {
            continue;
        }
        c = print_from(c);
    }
    if (corner_) {
        add_corner();
    }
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

void plan_row(const RowWish& wish, std::optional<Pen> pen, const RowRules& rules, RowPlan& plan) {
    assert(!rules.ours.empty());
    RowPlanner(wish, pen, rules, plan).run();
}

}  // namespace kestrim::platform
