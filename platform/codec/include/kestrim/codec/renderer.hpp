#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrim/codec/palette.hpp"
#include "kestrim/codec/render_emit.hpp"
#include "kestrim/codec/render_plan.hpp"
#include "kestrim/codec/sequences.hpp"
#include "kestrim/codec/terminal_size.hpp"
#include "kestrim/console/screen.hpp"
#include "kestrim/console/types.hpp"

namespace kestrim::platform {

// The bytes that leave the terminal usable: line drawing off, colours reset, the cursor placed
// and shown. Fixed size and built without allocating, so that a signal handler can write a
// copy made earlier.
struct RestoreBytes {
    std::array<char, 48> bytes{};
    std::size_t size = 0;
    [[nodiscard]] std::string_view view() const { return {bytes.data(), size}; }
};

// Turns console frames into terminal output. It keeps a picture of what the terminal shows, so
// a frame writes only the cells and colours that changed, and takes the cheapest way there
// (cursor moves, rewriting a few unchanged cells, erases and repeats where the terminal has
// them). Rows the frame left as they were cost a comparison and nothing more. The picture is
// the terminal's rows 1-25 and columns 1-80. Glyphs are written in the encoding's character
// set, and a frame leaves the terminal's line drawing off. Pure: no I/O.
//
// A frame is drawn row by row, or pen by pen (all the cells of one colour, then the next:
// fewer colour changes, more moves), whichever its plans count fewer bytes for. The cursor is
// hidden while a frame draws, so that it does not wander over the screen, except where the
// frame only writes next to it on its row, as a terminal echoes what is typed.
//
// Anything else written to the terminal in between (a notice, a shell after a stop) makes the
// picture wrong: call invalidate() before the next frame.
class Renderer {
public:
    explicit Renderer(ColorMode mode, TerminalFeatures features = {},
                      const TextEncoding& encoding = {});

    // The bytes that bring the terminal from the last frame to this one, cursor included; empty
    // when the terminal already shows it.
    [[nodiscard]] std::string frame(const console::Screen& screen, console::CursorState cursor);

    // The next frame repaints every cell (the first frame, after a resize or a stop).
    void invalidate();

    // The terminal window's size, as far as it is known: where it is exactly as wide as the
    // picture, EL erases to the row's end and the last column wraps to the next row.
    void set_window(std::optional<TerminalSize> size) { sequences_.set_window(size); }
    // The terminal has said which characters it repeats (REP) correctly: later frames may
    // repeat them.
    void allow_repeat(Repeats repeats) { sequences_.set_repeat(repeats); }

    // Line drawing off, colours reset and the cursor shown at `cursor`: what leaves the
    // terminal usable.
    [[nodiscard]] RestoreBytes restore_bytes(console::CursorState cursor) const noexcept;

    // What turns the terminal's line drawing off (empty where it is never turned on): what
    // must come before other text once a frame has been cut short.
    [[nodiscard]] std::string_view line_drawing_off() const {
        return sequences_.line_drawing_off();
    }

    // A run of cells in a row, from the first to the last.
    struct Span {
        int first = 0;
        int last = 0;
    };

private:
    static constexpr std::size_t most_pens = 8;  // a frame of more is drawn row by row

    // A way through the frame: row by row (no pens), or the pens' cells one pen after another.
    struct Order {
        std::array<Pen, most_pens> pens{};
        std::size_t count = 0;
    };
    // Room for more kinds of cell than a frame drawn pen by pen can have: up to most_pens
    // pens that show, and eight colours of blank.
    static constexpr std::size_t most_kinds = 24;
    // The kinds of cell a frame draws, in the order first met: one for each pen whose colours
    // show, one for each colour of blank. The cells of a kind are alike: the same pens fit
    // them.
    struct Kinds {
        std::array<CellWish, most_kinds> first{};  // the first cell of each kind
        std::size_t count = 0;
        std::size_t last = 0;   // the kind of the cell before
        bool too_many = false;  // more than most_kinds: the frame is drawn row by row
    };
    // The cells of each kind in a row.
    struct RowKinds {
        std::uint32_t present = 0;  // bit k: kind k
        std::array<CellSet, most_kinds> cells{};
    };
    // The cells of each pass of the order being drawn in a row.
    struct RowPasses {
        std::uint32_t present = 0;  // bit p: pass p
        std::array<CellSet, most_pens> cells{};
    };
    // The plans of a way through the frame, kept as they were measured so that the cheapest
    // is written without being planned again: each row's steps, in the order drawn.
    struct Drawing {
        struct Row {
            int row = 0;
            std::size_t end = 0;  // one past its last step in `steps`
        };
        std::vector<Step> steps;
        std::vector<Row> rows;
        void clear() {
            steps.clear();
            rows.clear();
        }
    };

    // The cells of row `row` that changed since the last frame, or that the cursor moved onto
    // or off (`cursor_cell` counts over the whole screen; -1 for none): all when the picture is
    // not known, none when the row is as it was.
    [[nodiscard]] std::optional<Span> changed_span(const console::Screen& screen, int row,
                                                   int cursor_cell) const;
    // The pen bits that the cells of a row from `from` to its end all show, where they are
    // all blanks an erase in them leaves right; the cursor stands at `cursor_col` of it.
    [[nodiscard]] std::optional<std::uint32_t> blank_tail(std::span<const console::Cell> cells,
                                                          int from, int cursor_col) const;
    // Fills the cells `run` of wishes_[row] in, all of them `cell` (under the visible cursor
    // when `under_cursor`), and counts those up to `hi` that the terminal does not show right
    // among the cells to draw, the last column's as the `corner` allows.
    void wish_run(RowWish& wish, int row, console::Cell cell, bool under_cursor, Span run, int hi,
                  Sequences::Corner corner);
    // Fills wishes_[row] with what row `row` of `screen` wants, the cursor showing the
    // foreground of cell `cursor_cell` (counted over the whole screen; -1 for none). False when
    // the terminal shows the row right already.
    [[nodiscard]] bool wish_for(const console::Screen& screen, int row, int cursor_cell);
    // The frame writes only next to the cursor, which stays visible on its row.
    [[nodiscard]] bool edits_at_cursor(int cursor_cell) const;
    // The kind of a cell to draw, counted in kinds_ when it is the first of its kind.
    [[nodiscard]] std::size_t kind_of(const CellWish& w);
    // The pens of the cells to draw, in the order they first come, for drawing pen by pen;
    // none when there are more than most_pens.
    [[nodiscard]] Order pens_in_order() const;
    // Gives each row the cells of each pass of `order`.
    void assign_passes(const Order& order);
    // The frame's rows drawn in `order` into `out`, and the cursor moved to `to`; the picture
    // brought up to date when `record`, and each row's steps kept in `keep` unless it is
    // null. Passes stop once `out` holds `give_up` bytes. Gives the bytes in `out`.
    std::size_t draw(const Order& order, const TerminalCursor& to, ByteSink& out, bool record,
                     std::size_t give_up, Drawing* keep);
    // The rows of one pass of `order`, from the terminal's `state` on, until `out` holds
    // `give_up` bytes.
    void draw_pass(const Order& order, std::size_t pass, TerminalState& state, ByteSink& out,
                   bool record, std::size_t give_up, Drawing* keep);
    // The kept plans of `drawing` written into `out`, the picture brought up to date.
    void write(const Drawing& drawing, const TerminalCursor& to, ByteSink& out);
    // Line drawing off and the cursor moved to `to`: how every frame ends.
    void end_frame(TerminalState& state, const TerminalCursor& to, ByteSink& out) const;
    // The frame written into `out` in the cheapest of the orders there are, by their plans'
    // bytes.
    void draw_cheapest(const TerminalCursor& to, ByteSink& out);

    Sequences sequences_;
    TerminalPicture picture_;
    std::array<RowWish, console::screen_rows> wishes_{};      // the frame's rows to draw
    std::array<bool, console::screen_rows> drawn_{};          // which rows of wishes_ have cells
    Kinds kinds_;                                             // of the frame's cells to draw
    std::array<RowKinds, console::screen_rows> row_kinds_{};  // the rows' cells of each kind
    std::array<RowPasses, console::screen_rows> passes_{};    // the rows' passes in the order
    RowPlan plan_;                                            // the row being planned
    Drawing trial_;                                           // the order being measured
    Drawing best_;                                            // the cheapest order so far
    console::Screen last_;                                    // the frame the picture shows
    int last_cursor_cell_ = -1;  // the cell under its visible cursor, or -1
    std::optional<bool> cursor_visible_;
    bool valid_ = false;
};

}  // namespace kestrim::platform
