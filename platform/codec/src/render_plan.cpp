#include "kestrim/codec/render_plan.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kestrim::platform {
namespace {

// Unchanged cells are printed over only this close to a changed one: a move over more costs
// less than printing them.
constexpr int print_through = 5;

// The pass over one row (see plan_row), with what it has decided so far.
class RowPlanner {
public:
    RowPlanner(const RowWish& wish, std::optional<Pen> pen) : wish_(wish), pen_(pen) {}

    RowPlan run();

private:
    [[nodiscard]] const CellWish& cell(int c) const {
        return wish_.cells[static_cast<std::size_t>(c)];
    }
    // The cell still needs writing: it changed, and no erase made it right.
    [[nodiscard]] bool needs(int c) const {
        const CellWish& w = cell(c);
        return w.need && !(c < erased_until_ && w.erasable && w.shown_pen_bits() == erased_bits_);
    }
    void set_pen(Pen q) {
        if (pen_ != q) {
            plan_.add({.kind = Step::Kind::pen, .value = q.bits});
            pen_ = q;
        }
    }
    // The pen there is, else the one of the next cell whose colours show, else the cell's own.
    [[nodiscard]] Pen pen_for(int c) const;
    // Over cells [c, next) that need nothing: printed when that is cheaper and needs no colour
    // change, else moved over.
    void pass_gap(int c, int next);
    // Erases from the blank at c as far as the last blank of its colours that the erase can
    // reach (passing changed cells, which are printed over it afterwards) when that saves
    // more than the erase costs. The cursor stays at c.
    bool erase_ahead(int c);

    const RowWish& wish_;
    std::optional<Pen> pen_;
    int erased_until_ = 0;
    std::uint32_t erased_bits_ = 0;
    RowPlan plan_;
};

Pen RowPlanner::pen_for(int c) const {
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

void RowPlanner::pass_gap(int c, int next) {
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

bool RowPlanner::erase_ahead(int c) {
    const std::uint32_t bits = cell(c).shown_pen_bits();
    auto erasable = [&](int i) { return cell(i).erasable && cell(i).shown_pen_bits() == bits; };
    // One past the last blank the erase can take: it stops before an unchanged cell it would
    // spoil.
    int end = c + 1;
    for (int i = c + 1; i <= wish_.last && (erasable(i) || cell(i).need); ++i) {
        end = erasable(i) ? i + 1 : end;
    }
    // Without the erase, the run at c is printed and each later one costs the cheaper of
    // printing it and erasing it alone (and moving over it); after the erase each costs only a
    // move over it, or nothing at the row's end.
    int without = 0;
    int with = Sequences::count_size(end - c);
    for (int i = c; i < end;) {
        if (!erasable(i)) {
            ++i;
            continue;
        }
        const int from = i;
        while (i < end && erasable(i)) {
            ++i;
        }
        const int run = i - from;
        const int move = Sequences::count_size(run);
        const bool at_end = i == end && end > wish_.last;
        without += from == c ? run : std::min(run, at_end ? move : 2 * move);
        with += at_end ? 0 : std::min(run, move);
    }
    if (with >= without) {
        return false;
    }
    set_pen(pen_for(c));
    plan_.add({.kind = Step::Kind::erase, .value = static_cast<std::uint8_t>(end - c)});
    erased_until_ = end;
    erased_bits_ = bits;
    return true;
}

RowPlan RowPlanner::run() {
    plan_.add({.kind = Step::Kind::enter, .value = static_cast<std::uint8_t>(wish_.first)});
    for (int c = wish_.first; c <= wish_.last;) {
        if (!needs(c)) {
            int next = c + 1;
            while (next <= wish_.last && !needs(next)) {
                ++next;
            }
            if (next > wish_.last) {
                break;
            }
            pass_gap(c, next);
            c = next;
            continue;
        }
        if (cell(c).erasable && c >= erased_until_ && erase_ahead(c)) {
            continue;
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

RowPlan plan_row(const RowWish& wish, std::optional<Pen> pen) {
    assert(wish.first >= 0);
    return RowPlanner(wish, pen).run();
}

}  // namespace kestrim::platform
