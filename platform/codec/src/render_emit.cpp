#include "kestrim/codec/render_emit.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <span>

namespace kestrim::platform {
namespace {

// Whether a character is written right after step `i`, colour changes aside.
bool prints_next(std::span<const Step> steps, std::size_t i) {
    for (std::size_t j = i + 1; j < steps.size(); ++j) {
        if (steps[j].kind != Step::Kind::pen) {
            return steps[j].kind == Step::Kind::print;
        }
    }
    return false;
}

// One row's steps as they go: the column the cursor is at, and what they write.
class RowWriter {
public:
    RowWriter(const RowWish& wish, int row, const Sequences& seq, TerminalState& state,
              ByteSink& out, std::span<Look> cells)
        : wish_(wish),
          row_(row),
          seq_(seq),
          state_(state),
          out_(out),
          cells_(cells),
          col_(state.cursor.col) {}

    void write(std::span<const Step> steps, std::size_t i);
    void finish() {
        if (entered_) {
            state_.cursor = seq_.after_writing(row_, col_);
        }
    }

private:
    void set(int c, Look look) {
        if (!cells_.empty()) {
            cells_[static_cast<std::size_t>(c)] = look;
        }
    }
    void print_glyph(std::uint8_t glyph) {
        seq_.put_glyph(glyph, state_.drawing_lines, out_);
        set(col_++, Look::printed(glyph, *state_.pen));
    }
    void erase(int n) {
        if (!cells_.empty()) {
            std::fill_n(cells_.begin() + col_, n, Look::erased(*state_.pen));
        }
    }
    [[nodiscard]] std::uint8_t glyph(int c) const {
        return wish_.cells[static_cast<std::size_t>(c)].glyph();
    }
    void corner();

    const RowWish& wish_;
    int row_;
    const Sequences& seq_;
    TerminalState& state_;
    ByteSink& out_;
    std::span<Look> cells_;
    int col_;
    bool entered_ = false;  // the cursor is in the row, at col_
};

void RowWriter::write(std::span<const Step> steps, std::size_t i) {
    const Step step = steps[i];
    const int n = step.value;
    switch (step.kind) {
        case Step::Kind::enter:
            finish();
            seq_.put_move(state_.cursor, row_, n, prints_next(steps, i), out_);
            col_ = n;
            entered_ = true;
            break;
        case Step::Kind::pen:
            seq_.put_sgr(state_.pen, Pen{step.value}, out_);
            state_.pen = Pen{step.value};
            break;
        case Step::Kind::print:
            assert(state_.pen.has_value());
            for (int k = 0; k < n; ++k) {
                print_glyph(glyph(col_));
            }
            break;
        case Step::Kind::repeat: {
            const std::uint8_t repeated = glyph(col_ - 1);
            Sequences::put_count(n, 'b', out_);
            if (!cells_.empty()) {
                std::fill_n(cells_.begin() + col_, n, Look::printed(repeated, *state_.pen));
            }
            col_ += n;
            break;
        }
        case Step::Kind::skip:
            Sequences::put_count(n, 'C', out_);
            col_ += n;
            break;
        case Step::Kind::erase:
            assert(state_.pen.has_value());
            Sequences::put_count(n, 'X', out_);
            erase(n);
            break;
        case Step::Kind::erase_line:
            assert(state_.pen.has_value());
            out_.put("\x1b[K");
            erase(row_cells - col_);
            break;
        case Step::Kind::corner:
            corner();
            break;
    }
}

// The last cell's character written in the cell before, which the blank inserted there pushes
// into the last cell; the cell before shows the inserted blank (in a colour that terminals do
// not agree on) until it is printed again.
void RowWriter::corner() {
    assert(state_.pen.has_value() && col_ == row_cells - 2);
    print_glyph(glyph(row_cells - 1));
    out_.put('\b');
    out_.put("\x1b[@");
    col_ = row_cells - 2;
    set(row_cells - 1, Look::printed(glyph(row_cells - 1), *state_.pen));
    set(col_, Look{});
}

}  // namespace

void emit_row(std::span<const Step> steps, const RowWish& wish, int row, const Sequences& seq,
              TerminalState& state, ByteSink& out, std::span<Look> cells) {
    RowWriter writer(wish, row, seq, state, out, cells);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        writer.write(steps, i);
    }
    writer.finish();
}

}  // namespace kestrim::platform
