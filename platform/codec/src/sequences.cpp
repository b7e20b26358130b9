/*
 * Turns cursor moves and colour changes into terminal escape sequences, taking the shortest of the
 * spellings it considers. The constructor works out the tables for a colour mode and text
 * encoding: colour parameters, a pen for each attribute, glyph forms and what a blank shows. Moves
 * and pen changes are first priced in bytes and then written, and a sink that merely counts gets
 * the price alone, so each size calculation must agree with the code that writes its bytes.
 * set_window() records how the right edge behaves, which corner() and after_writing() then rely
 * on.
 */
#include "kestrim/codec/sequences.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrim/codec/palette.hpp"
#include "kestrim/console/cga_palette.hpp"
#include "kestrim/console/cp437.hpp"
#include "kestrim/console/types.hpp"

namespace kestrim::platform {
namespace {

// A cursor move as chosen: how the row is reached, then how the column is.
struct Move {
    // line_feeds begins with a carriage return and so leaves the cursor in column 0;
    // bare_line_feeds keeps the column. position sets the column as well, so its horizontal part
    // is stay.
    enum class Vertical : std::uint8_t { stay, position, line_feeds, bare_line_feeds, up, down };
    enum class Horizontal : std::uint8_t { stay, carriage_return, forward, backspaces, back };
    Vertical vertical = Vertical::position;
    Horizontal horizontal = Horizontal::stay;
    int size = 0;  // bytes
};

// The horizontal part of a move: the shortest way along the row to `to`.
struct Horizontal {
    Move::Horizontal kind = Move::Horizontal::stay;
    int size = 0;
};

// The carriage return is the starting candidate because it works from an unknown column; the
// relative moves need col_known. From column 10 to 8 it costs 1 + 4 bytes, CSI 2 D costs 4 and two
// backspaces cost 2, so the backspaces win.
Horizontal horizontal(bool col_known, int from, int to) {
    if (col_known && from == to) {
        return {};
    }
    Horizontal best{.kind = Move::Horizontal::carriage_return,
                    .size = 1 + (to > 0 ? Sequences::count_size(to) : 0)};
    auto consider = [&best](Move::Horizontal kind, int size) {
        // A tie keeps the earlier candidate: from column 20 to 16, four backspaces and the 4 bytes
        // of CSI 4 D cost the same, and the backspaces stay.
        if (size < best.size) {
            best = {.kind = kind, .size = size};
        }
    };
    if (col_known && to > from) {
        consider(Move::Horizontal::forward, Sequences::count_size(to - from));
    }
    if (col_known && to < from) {
        consider(Move::Horizontal::backspaces, from - to);
        consider(Move::Horizontal::back, Sequences::count_size(from - to));
    }
    return best;
}

// Must write exactly the bytes that horizontal() priced. The carriage return case does not read
// `from`, which may be stale when the column is unknown.
void put_horizontal(Move::Horizontal kind, int from, int to, ByteSink& out) {
    switch (kind) {
        case Move::Horizontal::stay:
            break;
        case Move::Horizontal::carriage_return:
            out.put('\r');
            if (to > 0) {
                Sequences::put_count(to, 'C', out);
            }
            break;
        case Move::Horizontal::forward:
            Sequences::put_count(to - from, 'C', out);
            break;
        case Move::Horizontal::backspaces:
            out.put(static_cast<std::size_t>(from - to), '\b');
            break;
        case Move::Horizontal::back:
            Sequences::put_count(from - to, 'D', out);
            break;
    }
}

// Cursor position, 0-based in, 1-based out, defaults left out: a row of 1 as an empty
// parameter where the terminal takes one.
int position_size(int row, int col, bool empty_parameters) {
    if (row == 0 && col == 0) {
        return 3;
    }
    // Row 0, column 9 is CSI ;10H with empty parameters, 3 + 0 + 1 + 2 = 6 bytes, and CSI 1;10H
    // without them, 7 bytes.
    const int row_size = row == 0 && empty_parameters ? 0 : decimal_size(row + 1);
    // A column of 0 drops its separator too, so row 4, column 0 is CSI 5H, 4 bytes.
    return 3 + row_size + (col != 0 ? 1 + decimal_size(col + 1) : 0);
}

void put_position(int row, int col, bool empty_parameters, ByteSink& out) {
    out.put("\x1b[");
    if (row != 0 || col != 0) {
        if (row != 0 || !empty_parameters) {
            out.put(decimal(row + 1).view());
        }
    }
    if (col != 0) {
        out.put(';');
        out.put(decimal(col + 1).view());
    }
    out.put('H');
}

}  // namespace

// Line drawing is dropped for UTF-8, which makes the line drawing methods below write nothing
// there.
Sequences::Sequences(ColorMode mode, TerminalFeatures features, const TextEncoding& encoding)
    : mode_(mode),
      features_(features),
      line_drawing_(encoding.charset != Charset::utf8 ? encoding.line_drawing : std::nullopt),
      glyphs_(glyphs_for(encoding)) {
    // Nothing here checks the length: Param::text must have room for the longest value, which with
    // three-digit components is 38;2;255;255;255, 5 + 11 = 16 characters.
    auto set = [](Param& p, std::string_view prefix, std::string_view value) {
        std::copy(prefix.begin(), prefix.end(), p.text.begin());
        std::copy(value.begin(), value.end(), p.text.begin() + static_cast<long>(prefix.size()));
        p.size = prefix.size() + value.size();
    };
    for (int c = 0; c < 16; ++c) {
        Param& fg = fg_[static_cast<std::size_t>(c)];
        Param bg;
        switch (mode_) {
            case ColorMode::truecolor: {
                const console::Rgb rgb = console::cga_color(c);
                std::string v{decimal(rgb.r).view()};
                v += ';';
                v += decimal(rgb.g).view();
                v += ';';
                v += decimal(rgb.b).view();
                set(fg, "38;2;", v);
                set(bg, "48;2;", v);
                break;
            }
            case ColorMode::palette256:
                set(fg, "38;5;", decimal(nearest_256(c)).view());
                set(bg, "48;5;", decimal(nearest_256(c)).view());
                break;
            // CGA numbers blue 1 and red 4, ANSI the other way round, hence the mapping of the low
            // three bits. Bright foregrounds take the 90 block instead of bold: colour 12 gives 90
            // + ansi_index(4).
            case ColorMode::palette16:
                set(fg, "", decimal((c >= 8 ? 90 : 30) + ansi_index(c & 7)).view());
                set(bg, "", decimal(40 + ansi_index(c & 7)).view());
                break;
            // The parameters stay as they were built, since change() and reset() do not read them
            // in this mode.
            case ColorMode::monochrome:
                break;
        }
        // Backgrounds exist for the first eight colours alone, because the top bit of an attribute
        // is blink; the bg built for 8 to 15 is dropped.
        if (c < 8) {
            bg_[static_cast<std::size_t>(c)] = bg;
        }
    }
    // In the colour modes the attribute byte is the pen unchanged. In monochrome many attributes
    // share a pen: 0x1F, bright white on blue, becomes 0x08 | 0x10 = 0x18, bold and reverse.
    for (int a = 0; a < 256; ++a) {
        const console::TextAttribute attr{static_cast<std::uint8_t>(a)};
        std::uint8_t bits = attr.value;
        if (mode_ == ColorMode::monochrome) {
            // Readable without colour: a coloured background stands out as reverse video, the
            // bright colours as bold.
            bits = static_cast<std::uint8_t>((attr.blink() ? 0x80 : 0) |
                                             (attr.foreground() >= 8 ? 0x08 : 0) |
                                             (attr.background() != 0 ? 0x10 : 0));
        }
        pens_[static_cast<std::size_t>(a)] = Pen{bits};
    }
    const bool mono = mode_ == ColorMode::monochrome;
    for (int b = 0; b < 256; ++b) {
        const Pen to{static_cast<std::uint8_t>(b)};
        // The pen bits that can be seen on a blank cell: the background in colour, reverse in
        // monochrome, and bold as well once reversed, since the cell is then filled with the
        // foreground. Pens that differ in other bits may share a blank.
        const std::uint32_t shows = !mono ? 0x70 : to.reverse() ? 0x18 : 0x10;
        // Without the foreground, an erased cell (whose pen is known only in part) will do,
        // except a reverse-video blank, which is drawn in its foreground colour.
        const bool exact = mono && to.reverse();
        blank_shows_[to.bits] = (shows << 8U) | (exact ? Look::exact_bit : 0U);
    }
    // Has to come after glyphs_ is filled, which the initialiser list has done.
    byte_wishes_ = make_byte_wishes(glyphs_, features_.erase_characters);
}

std::array<CellWish, 256> Sequences::make_byte_wishes(const std::array<Glyph, 256>& glyphs,
                                                      bool erase_characters) {
    std::array<CellWish, 256> table{};
    for (std::size_t b = 0; b < table.size(); ++b) {
        const Glyph& g = glyphs[b];
        const GlyphForm& form = g.form;
        // The wish is made with a default pen, so one entry serves a byte whatever its attribute.
        // An erase may stand in for a glyph that both looks blank and is sent as a plain space. In
        // line drawing an ASCII byte stands for another shape, so such glyphs count as neither
        // ascii nor repeatable.
        table[b] = {.want = Look::printed(g.canonical, Pen{}),
                    .mask = g.blank ? blank_mask : exact_mask,
                    .bytes = form.size,
                    .erasable = erase_characters && g.blank && g.space,
                    .need = false,
                    .pass = 0,
                    .ascii = form.size == 1 && static_cast<unsigned char>(form.bytes[0]) < 0x80 &&
                             form.drawing != GlyphForm::Drawing::on,
                    .repeatable = form.drawing != GlyphForm::Drawing::on};
    }
    return table;
}

std::array<Sequences::Glyph, 256> Sequences::make_glyphs(const TextEncoding& encoding) {
    std::array<Glyph, 256> table{};
    // Each byte by its form, then by its place in the order bytes fold in (ASCII first): the
    // first of each form is the one the others fold onto.
    std::array<std::uint64_t, 256> keyed{};
    for (std::size_t b = 0; b < table.size(); ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        Glyph& g = table[b];
        g.form = glyph_form(byte, encoding);
        g.blank = console::cp437_blank(byte);
        g.space = g.form.view() == " ";
        // The drawing state leads the key, so equal bytes sent in different states do not fold
        // together. The whole form has to fit in 48 bits, as it is shifted up by 16 below.
        auto form = static_cast<std::uint64_t>(g.form.drawing);
        for (const char ch : g.form.view()) {
            form = (form << 8U) | static_cast<unsigned char>(ch);
        }
        // Rotates the order so that 0x20 gets place 0 and 0x00 gets 0xE0. If both are sent as a
        // space, 0x20 sorts first and becomes the canonical byte of the two.
        const std::uint64_t place = (b + 0x100U - 0x20U) % 0x100U;
        keyed[b] = (form << 16U) | (place << 8U) | b;
    }
    std::sort(keyed.begin(), keyed.end());
    // No shifted key can equal all ones, because its top 16 bits are zero, so the first key always
    // opens a group.
    std::uint64_t form_of_first = ~std::uint64_t{0};
    std::uint8_t first = 0;
    for (const std::uint64_t k : keyed) {
        const auto byte = static_cast<std::uint8_t>(k & 0xFFU);
        if (k >> 16U != form_of_first) {
            form_of_first = k >> 16U;
            first = byte;
        }
        table[byte].canonical = first;
    }
    return table;
}

std::array<Sequences::Glyph, 256> Sequences::glyphs_for(const TextEncoding& encoding) {
    if (encoding.charset == Charset::utf8) {
        // Built from the first UTF-8 encoding passed and reused for later ones, so the UTF-8 glyph
        // forms must not depend on any other field of `encoding`.
        static const std::array<Glyph, 256> utf8 = make_glyphs(encoding);  // the usual one
        return utf8;
    }
    return make_glyphs(encoding);
}

void Sequences::switch_line_drawing(bool on, ByteSink& out) const {
    if (line_drawing_) {
        out.put(on ? line_drawing_->on : line_drawing_->off);
    }
}

// Enables the line drawing set and then leaves it switched off, so the text that follows starts in
// the ordinary set.
void Sequences::put_line_drawing_reset(ByteSink& out) const {
    if (line_drawing_) {
        out.put(line_drawing_->enable);
        out.put(line_drawing_->off);
    }
}

std::string_view Sequences::line_drawing_off() const {
    return line_drawing_ ? std::string_view{line_drawing_->off} : std::string_view{};
}

// Each parameter is followed by either a separator or the final m, so count covers both. For 0, 91
// and 44 that is 2 + 3 + 5 = 10 bytes, or 9 when the leading 0 may be left empty.
int Sequences::SgrList::size() const {
    if (count == 0) {
        return 0;
    }
    if (count == 1 && params[0] == "0") {
        return 3;  // a lone reset needs no parameter
    }
    const int dropped = empty_default && params[0] == "0" ? 1 : 0;
    return 2 + static_cast<int>(count) + chars - dropped;  // CSI, the separators, the final
}

void Sequences::SgrList::put(ByteSink& out) const {
    // An empty list must write nothing at all, because CSI m without parameters is a reset.
    if (count == 0) {
        return;
    }
    out.put("\x1b[");
    if (!(count == 1 && params[0] == "0")) {
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) {
                out.put(';');
            }
            // Leaves out the 0 but keeps the separator after it, giving CSI ;91;44m; size()
            // subtracts one byte for this.
            if (i > 0 || !empty_default || params[0] != "0") {
                out.put(params[i]);
            }
        }
    }
    out.put('m');
}

// Lists what differs and nothing else, so `from` must be the pen the terminal really has; a wrong
// one leaves stale attributes on.
Sequences::SgrList Sequences::change(Pen from, Pen to) const {
    SgrList list;
    if (mode_ == ColorMode::monochrome) {
        if (from.bold() != to.bold()) {
            list.add(to.bold() ? "1" : "22");
        }
        if (from.reverse() != to.reverse()) {
            list.add(to.reverse() ? "7" : "27");
        }
    } else {
        // Brightness is part of the foreground parameter, so no bold is sent in the colour modes.
        if (from.fg() != to.fg()) {
            list.add(fg_[static_cast<std::size_t>(to.fg())].view());
        }
        if (from.bg() != to.bg()) {
            list.add(bg_[static_cast<std::size_t>(to.bg())].view());
        }
    }
    if (from.blink() != to.blink()) {
        list.add(to.blink() ? "5" : "25");
    }
    return list;
}

Sequences::SgrList Sequences::reset(Pen to) const {
    SgrList list;
    list.empty_default = features_.empty_parameters;
    list.add("0");
    if (mode_ == ColorMode::monochrome) {
        if (to.bold()) {
            list.add("1");
        }
        if (to.reverse()) {
            list.add("7");
        }
    } else {
        // Both colours are set even for a plain pen, since after a reset the terminal shows its
        // own default colours, which need not be those of the palette.
        list.add(fg_[static_cast<std::size_t>(to.fg())].view());
        list.add(bg_[static_cast<std::size_t>(to.bg())].view());
    }
    if (to.blink()) {
        list.add("5");
    }
    return list;
}

// Either change what differs, or reset and set what is not the default: whichever is shorter.
// With the pen unknown only the reset will do.
Sequences::SgrList Sequences::sgr(std::optional<Pen> from, Pen to) const {
    if (from && *from == to) {
        return {};
    }
    SgrList r = reset(to);
    if (from) {
        SgrList c = change(*from, to);
        // A tie goes to the change. In monochrome, going from bold, reverse and blink to plain
        // costs 2 + 3 + 6 = 11 bytes as 22;27;25, against 3 for a lone reset, so the reset wins.
        if (c.size() <= r.size()) {
            return c;
        }
    }
    return r;
}

void Sequences::put_sgr(std::optional<Pen> from, Pen to, ByteSink& out) const {
    const SgrList list = sgr(from, to);
    // A counting sink takes the computed size without any bytes being formed; the assertion below
    // holds the writing path to the same number.
    if (!out.writes()) {
        out.count(static_cast<std::size_t>(list.size()));
        return;
    }
    [[maybe_unused]] const std::size_t before = out.size();
    list.put(out);
    assert(out.size() - before == static_cast<std::size_t>(list.size()));
}

namespace {

// The shortest way from the cursor to (row, col).
Move shortest_move(const TerminalCursor& from, int row, int col, TerminalFeatures features) {
    // Absolute positioning is the starting candidate because it needs no knowledge of the cursor.
    // The others replace it when strictly shorter, and each of them needs the current row.
    Move best{.vertical = Move::Vertical::position,
              .horizontal = Move::Horizontal::stay,
              .size = position_size(row, col, features.empty_parameters)};
    if (!from.row_known) {
        return best;
    }
    auto consider = [&best](Move::Vertical v, Horizontal h, int vertical_size) {
        if (vertical_size + h.size < best.size) {
            best = {.vertical = v, .horizontal = h.kind, .size = vertical_size + h.size};
        }
    };
    // Along the row from where the cursor is: the same after any vertical move but CR LF.
    const Horizontal along = horizontal(from.col_known, from.col, col);
    const int dr = row - from.row;
    if (dr == 0) {
        consider(Move::Vertical::stay, along, 0);
        return best;
    }
    // From row 3, column 10 to row 4, column 0, CR LF costs 2 bytes against 4 for CSI 5H. The
    // carriage return also makes column 0 certain, so this way works with the column unknown.
    if (dr > 0) {
        // CR first: a terminal that turns LF into CR LF then lands in the same place.
        consider(Move::Vertical::line_feeds, horizontal(true, 0, col), 1 + dr);
        if (features.bare_line_feed) {
            consider(Move::Vertical::bare_line_feeds, along, dr);
        }
    }
    // dr is not 0 here, so the count is at least 1.
    consider(dr > 0 ? Move::Vertical::down : Move::Vertical::up, along,
             Sequences::count_size(dr > 0 ? dr : -dr));
    return best;
}

// The bytes of move `m` from the cursor to (row, col).
void put_chosen(const Move& m, const TerminalCursor& from, int row, int col, bool empty_parameters,
                ByteSink& out) {
    int from_col = from.col;
    switch (m.vertical) {
        case Move::Vertical::stay:
            break;
        case Move::Vertical::position:
            put_position(row, col, empty_parameters, out);
            // The position has already set the column, so no horizontal part may follow.
            return;
        case Move::Vertical::line_feeds:
            out.put('\r');
            out.put(static_cast<std::size_t>(row - from.row), '\n');
            // The horizontal part was chosen from column 0. With the old column kept, a move from
            // column 30 to 5 would ask for 5 - 30 columns forward instead of 5.
            from_col = 0;
            break;
        case Move::Vertical::bare_line_feeds:
            out.put(static_cast<std::size_t>(row - from.row), '\n');
            break;
        case Move::Vertical::up:
            Sequences::put_count(from.row - row, 'A', out);
            break;
        case Move::Vertical::down:
            Sequences::put_count(row - from.row, 'B', out);
            break;
    }
    put_horizontal(m.horizontal, from_col, col, out);
}

}  // namespace

void Sequences::put_move(const TerminalCursor& from, int row, int col, bool then_prints,
                         ByteSink& out) const {
    // While the wrap is held the cursor has not yet left the old row, so the move may be skipped
    // only if a character is printed next. Anything else, such as a final cursor placement, needs
    // the real move.
    if (from.wrap_held && then_prints && row == from.row + 1 && col == 0) {
        return;  // the next character takes the wrap
    }
    const Move m = shortest_move(from, row, col, features_);
    if (!out.writes()) {
        out.count(static_cast<std::size_t>(m.size));
        return;
    }
    [[maybe_unused]] const std::size_t before = out.size();
    put_chosen(m, from, row, col, features_.empty_parameters, out);
    assert(out.size() - before == static_cast<std::size_t>(m.size));
}

// Expects n of at least 1, as the moves here ensure: terminals read a count of 0 as 1. A count of
// 1 is left out, so n = 1 takes 3 bytes and n = 12 takes 5.
void Sequences::put_count(int n, char final_byte, ByteSink& out) {
    if (!out.writes()) {
        out.count(static_cast<std::size_t>(count_size(n)));
        return;
    }
    out.put("\x1b[");
    if (n != 1) {
        out.put(decimal(n).view());
    }
    out.put(final_byte);
}

// Call again whenever the window changes size. An absent size gives an unknown edge and no rows
// below.
void Sequences::set_window(std::optional<TerminalSize> size) {
    rows_below_ = size && size->rows > console::screen_rows;
    const bool exact = size && size->cols == console::screen_cols;
    if (size && size->cols > console::screen_cols) {
        edge_ = RightEdge::open;
    } else if (exact && features_.last_column_wraps) {
        edge_ = features_.holds_wrap ? RightEdge::holds : RightEdge::wraps;
    } else {
        // Not known, too narrow to draw on, or a last column that keeps the cursor (or whose
        // entry does not say).
        edge_ = RightEdge::unknown;
    }
}

// On a terminal that wraps at once, printing the bottom right cell of a window with no rows below
// would scroll the picture. The cell is then inserted or left out; with a row to spare, or any
// other edge, it is printed.
Sequences::Corner Sequences::corner() const {
    if (edge_ != RightEdge::wraps || rows_below_) {
        return Corner::printed;
    }
    return features_.inserts_blank ? Corner::inserted : Corner::left_out;
}

// `end` is the column just past the last one written, so a value short of the screen's width is
// exactly where the cursor stands.
TerminalCursor Sequences::after_writing(int row, int end) const {
    if (end < console::screen_cols) {
        return {.row = row, .col = end, .row_known = true, .col_known = true, .wrap_held = false};
    }
    switch (edge_) {
        case RightEdge::open:
            return {
                .row = row, .col = end, .row_known = true, .col_known = true, .wrap_held = false};
        // The column is marked unknown so that horizontal() falls back on a carriage return rather
        // than counting from the edge, while wrap_held lets put_move() skip a move to the start of
        // the next row.
        case RightEdge::holds:
            return {
                .row = row, .col = end, .row_known = true, .col_known = false, .wrap_held = true};
        // Filling row 3 up to the edge leaves the cursor at row 4, column 0.
        case RightEdge::wraps:
            return {
                .row = row + 1, .col = 0, .row_known = true, .col_known = true, .wrap_held = false};
        case RightEdge::unknown:
            break;
    }
    return {.row = row, .col = end, .row_known = true, .col_known = false, .wrap_held = false};
}

}  // namespace kestrim::platform
