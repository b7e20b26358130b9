#include "kestrim/platform/renderer.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "kestrim/console/cp437.hpp"
#include "kestrim/platform/palette.hpp"

namespace kestrim::platform {
namespace {

using console::screen_cols;
using console::screen_rows;

constexpr std::size_t cell_count = static_cast<std::size_t>(screen_rows) * screen_cols;

int digits(int n) {
    int d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

void append_number(std::string& out, int n) {
    std::array<char, 12> buf{};
    std::size_t i = buf.size();
    do {
        buf[--i] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    out.append(buf.data() + i, buf.size() - i);
}

// CSI n <final>, with n left out when it is 1 (every terminal defaults it to 1).
void append_csi_count(std::string& out, int n, char final_byte) {
    out += "\x1b[";
    if (n != 1) {
        append_number(out, n);
    }
    out += final_byte;
}

std::size_t csi_count_size(int n) {
    return n == 1 ? 3 : 3 + static_cast<std::size_t>(digits(n));
}

// Cursor position, 0-based in, 1-based out, defaults left out.
void append_cup(std::string& out, int row, int col) {
    out += "\x1b[";
    if (row != 0 || col != 0) {
        append_number(out, row + 1);
    }
    if (col != 0) {
        out += ';';
        append_number(out, col + 1);
    }
    out += 'H';
}

// The glyph a byte shows, with bytes that show the same glyph folded together (0x00 and the
// space both show a blank) onto the printable ASCII one, so that a repaint does not rewrite
// what already looks right and the blank can be repeated.
const std::array<std::uint8_t, 256>& canonical_glyphs() {
    static const std::array<std::uint8_t, 256> table = [] {
        std::array<std::uint8_t, 256> t{};
        for (int b = 0; b < 256; ++b) {
            const auto byte = static_cast<std::uint8_t>(b);
            t[byte] = byte;
            for (int i = 0; i < 256; ++i) {
                // ASCII first, then the rest in order.
                const auto e = static_cast<std::uint8_t>((i + 0x20) % 256);
                if (console::cp437_to_utf8(e) == console::cp437_to_utf8(byte)) {
                    t[byte] = e;
                    break;
                }
            }
        }
        return t;
    }();
    return table;
}

// A glyph that draws nothing but its background: its foreground colour cannot be seen.
bool is_blank(std::uint8_t glyph) {
    const char32_t c = console::cp437_to_unicode(glyph);
    return c == U' ' || c == U'\u00A0';
}

bool is_space(std::uint8_t glyph) {
    return console::cp437_to_unicode(glyph) == U' ';
}

// tmux repeats only ASCII characters: after any other, REP does nothing there.
bool is_ascii(std::uint8_t glyph) {
    return glyph >= 0x20 && glyph < 0x7F;
}

// Where the cursor is taken from; an unknown column allows only absolute horizontal moves.
struct MoveFrom {
    int row = 0;
    int col = 0;
    bool row_known = false;
    bool col_known = false;
};

// The shortest way along the row to column `to`.
void append_horizontal(std::string& out, bool col_known, int from, int to) {
    std::string best;
    auto consider = [&best](std::string s) {
        if (best.empty() || s.size() < best.size()) {
            best = std::move(s);
        }
    };
    if (col_known && from == to) {
        return;
    }
    {
        std::string s = "\r";
        if (to > 0) {
            append_csi_count(s, to, 'C');
        }
        consider(std::move(s));
    }
    if (to > 0) {
        std::string s = "\x1b[";
        append_number(s, to + 1);
        s += 'G';
        consider(std::move(s));
    }
    if (col_known && to > from) {
        std::string s;
        append_csi_count(s, to - from, 'C');
        consider(std::move(s));
    }
    if (col_known && to < from) {
        consider(std::string(static_cast<std::size_t>(from - to), '\b'));
        std::string s;
        append_csi_count(s, from - to, 'D');
        consider(std::move(s));
    }
    out += best;
}

// The shortest way to (row, col): a cursor position, or relative moves, CR and line feeds.
std::string move_sequence(const MoveFrom& from, int row, int col) {
    std::string best;
    append_cup(best, row, col);
    if (!from.row_known) {
        return best;
    }
    auto consider = [&best](std::string s) {
        if (s.size() < best.size()) {
            best = std::move(s);
        }
    };
    const int dr = row - from.row;
    if (dr == 0) {
        std::string s;
        append_horizontal(s, from.col_known, from.col, col);
        consider(std::move(s));
    } else {
        if (dr > 0) {
            // CR first: a terminal that turns LF into CR LF then lands in the same place.
            std::string s = "\r";
            s.append(static_cast<std::size_t>(dr), '\n');
            append_horizontal(s, true, 0, col);
            consider(std::move(s));
        }
        std::string s;
        append_csi_count(s, dr > 0 ? dr : -dr, dr > 0 ? 'B' : 'A');
        append_horizontal(s, from.col_known, from.col, col);
        consider(std::move(s));
    }
    return best;
}

}  // namespace

Renderer::Renderer(ColorMode mode, TerminalFeatures features) : mode_(mode), features_(features) {
    for (int c = 0; c < 16; ++c) {
        std::string& fg = fg_params_[static_cast<std::size_t>(c)];
        std::string bg;
        switch (mode_) {
            case ColorMode::truecolor: {
                const Rgb rgb = cga_color(c);
                std::string v;
                append_number(v, rgb.r);
                v += ';';
                append_number(v, rgb.g);
                v += ';';
                append_number(v, rgb.b);
                fg = "38;2;" + v;
                bg = "48;2;" + v;
                break;
            }
            case ColorMode::palette256: {
                std::string v;
                append_number(v, nearest_256(c));
                fg = "38;5;" + v;
                bg = "48;5;" + v;
                break;
            }
            case ColorMode::palette16:
                append_number(fg, (c >= 8 ? 90 : 30) + ansi_index(c));
                append_number(bg, 40 + ansi_index(c));
                break;
            case ColorMode::monochrome:
                break;
        }
        if (c < 8) {
            bg_params_[static_cast<std::size_t>(c)] = bg;
        }
    }
    for (int a = 0; a < 256; ++a) {
        const Pen pen = pen_for(console::TextAttribute{static_cast<std::uint8_t>(a)});
        longest_sgr_ = std::max(longest_sgr_, static_cast<int>(sgr(std::nullopt, pen).size()));
    }
}

void Renderer::invalidate() {
    valid_ = false;
    pen_.reset();
    cursor_visible_.reset();
    cursor_ = {};
}

Renderer::Pen Renderer::pen_for(console::TextAttribute attr) const {
    Pen p;
    if (mode_ == ColorMode::monochrome) {
        // Readable without colour: a coloured background stands out as reverse video, the
        // bright colours as bold.
        p.reverse = attr.background() != 0;
        p.bold = attr.foreground() >= 8;
    } else {
        p.fg = static_cast<std::int8_t>(attr.foreground());
        p.bg = static_cast<std::int8_t>(attr.background());
    }
    p.blink = attr.blink();
    return p;
}

bool Renderer::looks_same(std::uint8_t glyph, Pen want, const Shown& shown, bool fg_visible) const {
    if (shown.glyph != glyph) {
        return false;
    }
    if (!is_blank(glyph) || fg_visible) {
        return shown.exact && shown.pen == want;
    }
    if (mode_ == ColorMode::monochrome) {
        // A reverse-video blank is drawn in the foreground colour, which bold may brighten.
        return shown.pen.reverse == want.reverse &&
               (!want.reverse || (shown.exact && shown.pen.bold == want.bold));
    }
    return shown.pen.bg == want.bg;
}

bool Renderer::can_erase_with(Pen pen) const {
    // Erased cells take the background colour but not reverse video.
    return features_.erase_characters && !pen.reverse;
}

std::size_t Renderer::Sgr::size() const {
    if (count == 0) {
        return 0;
    }
    if (count == 1 && params[0] == "0") {
        return 3;
    }
    std::size_t n = 2 + count;  // CSI, the separators and the final byte
    for (std::size_t i = 0; i < count; ++i) {
        n += params[i].size();
    }
    return n;
}

void Renderer::Sgr::append_to(std::string& out) const {
    if (count == 0) {
        return;
    }
    out += "\x1b[";
    // A lone reset needs no parameter.
    if (!(count == 1 && params[0] == "0")) {
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) {
                out += ';';
            }
            out += params[i];
        }
    }
    out += 'm';
}

Renderer::Sgr Renderer::sgr(const std::optional<Pen>& from, Pen to) const {
    if (from && *from == to) {
        return {};
    }
    // Either change what differs, or reset and set what is not the default: whichever is
    // shorter. With the pen unknown only the reset will do.
    Sgr change;
    Sgr reset;
    reset.add("0");
    if (mode_ == ColorMode::monochrome) {
        if (from && from->bold != to.bold) {
            change.add(to.bold ? "1" : "22");
        }
        if (from && from->reverse != to.reverse) {
            change.add(to.reverse ? "7" : "27");
        }
        if (to.bold) {
            reset.add("1");
        }
        if (to.reverse) {
            reset.add("7");
        }
    } else {
        const std::string_view fg = fg_params_[static_cast<std::size_t>(to.fg)];
        const std::string_view bg = bg_params_[static_cast<std::size_t>(to.bg)];
        if (from && from->fg != to.fg) {
            change.add(fg);
        }
        if (from && from->bg != to.bg) {
            change.add(bg);
        }
        reset.add(fg);
        reset.add(bg);
    }
    if (from && from->blink != to.blink) {
        change.add(to.blink ? "5" : "25");
    }
    if (to.blink) {
        reset.add("5");
    }
    if (from && change.size() <= reset.size()) {
        return change;
    }
    return reset;
}

void Renderer::render_row(int row, const Wanted* wanted, std::string& out) {
    constexpr int cols = screen_cols;
    constexpr int inf = std::numeric_limits<int>::max() / 2;

    int first = -1;
    int last = -1;
    for (int c = 0; c < cols; ++c) {
        if (wanted[c].need) {
            first = first < 0 ? c : first;
            last = c;
        }
    }
    if (first < 0) {
        return;
    }

    // The pens worth considering: the one the terminal has now (id 0, possibly unknown) and
    // the ones this row's cells want.
    std::vector<Pen> pens{pen_.value_or(Pen{})};
    const bool incoming_known = pen_.has_value();
    std::vector<int> want_id(cols);
    for (int c = 0; c < cols; ++c) {
        const auto it =
            std::find(pens.begin() + (incoming_known ? 0 : 1), pens.end(), wanted[c].pen);
        if (it == pens.end()) {
            pens.push_back(wanted[c].pen);
            want_id[static_cast<std::size_t>(c)] = static_cast<int>(pens.size()) - 1;
        } else {
            want_id[static_cast<std::size_t>(c)] = static_cast<int>(it - pens.begin());
        }
    }
    const int pen_count = static_cast<int>(pens.size());
    auto known = [&](int p) { return p != 0 || incoming_known; };
    auto pen_opt = [&](int p) -> std::optional<Pen> {
        return known(p) ? std::optional<Pen>{pens[static_cast<std::size_t>(p)]} : std::nullopt;
    };

    // fits[c][p]: cell c looks right when printed in pen p.
    std::vector<char> fits(static_cast<std::size_t>(cols * pen_count), 0);
    std::vector<char> erasable(static_cast<std::size_t>(cols * pen_count), 0);
    for (int c = 0; c < cols; ++c) {
        const Wanted& w = wanted[c];
        for (int p = 0; p < pen_count; ++p) {
            if (!known(p)) {
                continue;
            }
            const Pen pen = pens[static_cast<std::size_t>(p)];
            const auto i = static_cast<std::size_t>(c * pen_count + p);
            fits[i] = looks_same(w.glyph, w.pen, {.glyph = w.glyph, .pen = pen, .exact = true},
                                 w.fg_visible)
                          ? 1
                          : 0;
            erasable[i] = can_erase_with(pen) && is_space(w.glyph) && !w.fg_visible &&
                                  looks_same(w.glyph, w.pen,
                                             {.glyph = w.glyph, .pen = pen, .exact = false}, false)
                              ? 1
                              : 0;
        }
    }
    std::vector<int> sgr_sizes(static_cast<std::size_t>(pen_count * pen_count), -1);
    auto sgr_cost = [&](int from, int to) {
        if (from == to && known(from)) {
            return 0;
        }
        int& v = sgr_sizes[static_cast<std::size_t>(from * pen_count + to)];
        if (v < 0) {
            v = static_cast<int>(sgr(pen_opt(from), pens[static_cast<std::size_t>(to)]).size());
        }
        return v;
    };
    // Runs starting at each cell, for each pen: cells of the same glyph that look right in it,
    // and cells an erase in it would leave right.
    std::vector<int> same_run(static_cast<std::size_t>((cols + 1) * pen_count), 0);
    std::vector<int> erase_run(static_cast<std::size_t>((cols + 1) * pen_count), 0);
    for (int c = cols - 1; c >= 0; --c) {
        for (int p = 0; p < pen_count; ++p) {
            const auto i = static_cast<std::size_t>(c * pen_count + p);
            const auto after = i + static_cast<std::size_t>(pen_count);
            const bool same_next = c + 1 < cols && wanted[c + 1].glyph == wanted[c].glyph;
            same_run[i] = fits[i] == 0 ? 0 : 1 + (same_next ? same_run[after] : 0);
            erase_run[i] = erasable[i] == 0 ? 0 : 1 + erase_run[after];
        }
    }
    // The last changed cell before each column, to tell how much of a run must be covered.
    std::vector<int> last_need_before(cols + 1, -1);
    for (int c = 0; c < cols; ++c) {
        last_need_before[static_cast<std::size_t>(c + 1)] =
            wanted[c].need ? c : last_need_before[static_cast<std::size_t>(c)];
    }
    auto covered = [&](int c, int run) {
        const int l = last_need_before[static_cast<std::size_t>(c + run)];
        return l >= c ? l - c + 1 : 0;
    };
    std::vector<int> next_need(cols, cols);
    for (int c = cols - 1, next = cols; c >= 0; --c) {
        next = wanted[c].need ? c : next;
        next_need[static_cast<std::size_t>(c)] = next;
    }
    std::vector<int> next_id(cols, -1);
    for (int c = cols - 1, next = -1; c >= 0; --c) {
        if (!is_blank(wanted[c].glyph) || wanted[c].fg_visible) {
            next = want_id[static_cast<std::size_t>(c)];
        }
        next_id[static_cast<std::size_t>(c)] = next;
    }
    std::vector<int> glyph_size(cols);
    for (int c = 0; c < cols; ++c) {
        glyph_size[static_cast<std::size_t>(c)] =
            static_cast<int>(console::cp437_to_utf8(wanted[c].glyph).size());
    }

    // Cheapest cost of having covered cells [0, c) with the cursor at column c, pen p, and
    // `rep` telling whether the last thing sent was the glyph of cell c - 1.
    enum class Step : std::uint8_t { none, enter, print, repeat, jump, erase };
    struct Back {
        Step step = Step::none;
        int prev = -1;  // state index
        int arg = 0;
    };
    const int states = (cols + 1) * pen_count * 2;
    auto state = [&](int c, int p, int rep) { return (c * pen_count + p) * 2 + rep; };
    std::vector<int> cost(static_cast<std::size_t>(states), inf);
    std::vector<Back> back(static_cast<std::size_t>(states));
    auto relax = [&](int to, int value, Back how) {
        if (value < cost[static_cast<std::size_t>(to)]) {
            cost[static_cast<std::size_t>(to)] = value;
            back[static_cast<std::size_t>(to)] = how;
        }
    };

    const MoveFrom from{.row = cursor_.row,
                        .col = cursor_.col,
                        .row_known = cursor_.row_known,
                        .col_known = cursor_.col_known};
    for (int k = 0; k <= first; ++k) {
        relax(state(k, 0, 0), static_cast<int>(move_sequence(from, row, k).size()),
              {.step = Step::enter, .prev = -1, .arg = k});
    }

    int best_end = -1;
    int best_end_cost = inf;
    int best_end_erase = 0;  // cells erased at the very end, the cursor staying before them
    auto end_candidate = [&](int s, int value, int erased) {
        if (value < best_end_cost) {
            best_end_cost = value;
            best_end = s;
            best_end_erase = erased;
        }
    };

    for (int c = 0; c <= cols; ++c) {
        // A state further behind the best one at the same column than any change of colours
        // costs would do better to change its pen: dropping it keeps rows of many colours fast.
        int column_best = inf;
        for (int s = state(c, 0, 0); s < state(c + 1, 0, 0); ++s) {
            column_best = std::min(column_best, cost[static_cast<std::size_t>(s)]);
        }
        for (int p = 0; p < pen_count; ++p) {
            for (int rep = 0; rep < 2; ++rep) {
                const int s = state(c, p, rep);
                const int v = cost[static_cast<std::size_t>(s)];
                if (v >= inf || v > column_best + longest_sgr_) {
                    continue;
                }
                if (c > last) {
                    end_candidate(s, v, 0);
                    continue;
                }
                const auto fit = [&](int cell, int pen) {
                    return fits[static_cast<std::size_t>(cell * pen_count + pen)] != 0;
                };
                // Print in the pen there is, the cell's own, or (a blank) the one of the next
                // cell whose colours show, so that no change is needed there.
                const std::array<int, 3> candidates = {p, want_id[static_cast<std::size_t>(c)],
                                                       next_id[static_cast<std::size_t>(c)]};
                for (std::size_t k = 0; k < candidates.size(); ++k) {
                    const int q = candidates[k];
                    if (q < 0 || !fit(c, q) ||
                        std::find(candidates.begin(), candidates.begin() + static_cast<long>(k),
                                  q) != candidates.begin() + static_cast<long>(k)) {
                        continue;
                    }
                    relax(state(c + 1, q, 1),
                          v + sgr_cost(p, q) + glyph_size[static_cast<std::size_t>(c)],
                          {.step = Step::print, .prev = s, .arg = q});
                }
                // Repeats and erases run as far as the last changed cell of their run, or to
                // the run's end; anything shorter or in between costs as much or more.
                if (rep != 0 && features_.repeat_character && is_ascii(wanted[c - 1].glyph)) {
                    const int run = wanted[c].glyph == wanted[c - 1].glyph
                                        ? same_run[static_cast<std::size_t>(c * pen_count + p)]
                                        : 0;
                    const int covering = covered(c, run);
                    const std::array<int, 4> lengths = {covering, run, covering - 1, run - 1};
                    for (std::size_t i = 0; i < lengths.size(); ++i) {
                        const int k = lengths[i];
                        // libvterm takes a repeat that stops just short of the last column
                        // for one that filled it, and wraps the next character.
                        if (k < 1 || c + k == cols - 1 ||
                            std::find(lengths.begin(), lengths.begin() + static_cast<long>(i), k) !=
                                lengths.begin() + static_cast<long>(i)) {
                            continue;
                        }
                        relax(state(c + k, p, 1), v + static_cast<int>(csi_count_size(k)),
                              {.step = Step::repeat, .prev = s, .arg = k});
                    }
                }
                if (!wanted[c].need) {
                    // Over unchanged cells to the next changed one, or to just before it when
                    // printing the last few is cheaper than the longer move.
                    const int next = next_need[static_cast<std::size_t>(c)];
                    for (int to = std::max(c + 1, next - 2); to <= next; ++to) {
                        relax(state(to, p, 0), v + static_cast<int>(csi_count_size(to - c)),
                              {.step = Step::jump, .prev = s, .arg = to - c});
                    }
                }
                const int span = erase_run[static_cast<std::size_t>(c * pen_count + p)];
                const int covering = covered(c, span);
                const std::array<int, 2> erase_lengths = {covering, span};
                const std::size_t erase_choices = covering == 0 ? 0 : span == covering ? 1 : 2;
                for (std::size_t i = 0; i < erase_choices; ++i) {
                    const int n = erase_lengths[i];
                    const int erase = static_cast<int>(csi_count_size(n));
                    if (c + n > last) {
                        end_candidate(s, v + erase, n);
                    } else {
                        relax(state(c + n, p, 0), v + erase + static_cast<int>(csi_count_size(n)),
                              {.step = Step::erase, .prev = s, .arg = n});
                    }
                }
            }
        }
    }

    // Walk the cheapest path back, then send it forwards.
    std::vector<int> path;
    for (int s = best_end; s >= 0; s = back[static_cast<std::size_t>(s)].prev) {
        path.push_back(s);
    }
    std::reverse(path.begin(), path.end());

    int col = 0;
    int pen = 0;
    auto shown = [&](int c) -> Shown& { return shown_[static_cast<std::size_t>(row * cols + c)]; };
    auto erase_cells = [&](int n) {
        append_csi_count(out, n, 'X');
        for (int i = 0; i < n; ++i) {
            shown(col + i) = {.glyph = wanted[col + i].glyph,
                              .pen = pens[static_cast<std::size_t>(pen)],
                              .exact = false};
        }
    };
    for (const int s : path) {
        const Back& b = back[static_cast<std::size_t>(s)];
        switch (b.step) {
            case Step::enter:
                out += move_sequence(from, row, b.arg);
                col = b.arg;
                break;
            case Step::print: {
                sgr(pen_opt(pen), pens[static_cast<std::size_t>(b.arg)]).append_to(out);
                pen = b.arg;
                out += console::cp437_to_utf8(wanted[col].glyph);
                shown(col) = {.glyph = wanted[col].glyph,
                              .pen = pens[static_cast<std::size_t>(pen)],
                              .exact = true};
                ++col;
                break;
            }
            case Step::repeat:
                append_csi_count(out, b.arg, 'b');
                for (int i = 0; i < b.arg; ++i) {
                    shown(col + i) = {.glyph = wanted[col + i].glyph,
                                      .pen = pens[static_cast<std::size_t>(pen)],
                                      .exact = true};
                }
                col += b.arg;
                break;
            case Step::jump:
                append_csi_count(out, b.arg, 'C');
                col += b.arg;
                break;
            case Step::erase:
                erase_cells(b.arg);
                append_csi_count(out, b.arg, 'C');
                col += b.arg;
                break;
            case Step::none:
                break;
        }
    }
    if (best_end_erase > 0) {
        erase_cells(best_end_erase);
    }
    pen_ = pen_opt(pen);
    cursor_ = {.row = row, .col = col, .row_known = true, .col_known = col < cols};
}

std::string Renderer::frame(const console::Screen& screen, console::CursorState cursor) {
    const auto& canon = canonical_glyphs();
    const console::Position at{
        .row = console::Row{std::clamp(cursor.position.row.value, 0, screen_rows - 1)},
        .col = console::Col{std::clamp(cursor.position.col.value, 0, screen_cols - 1)}};
    const int cursor_index = at.row.value * screen_cols + at.col.value;

    std::vector<Wanted> wanted(cell_count);
    bool any = false;
    for (int r = 0; r < screen_rows; ++r) {
        for (int c = 0; c < screen_cols; ++c) {
            const int i = r * screen_cols + c;
            const console::Cell cell = screen.at({.row = console::Row{r}, .col = console::Col{c}});
            Wanted& w = wanted[static_cast<std::size_t>(i)];
            w.glyph = canon[cell.ch];
            w.pen = pen_for(cell.attr);
            w.fg_visible = cursor.visible && i == cursor_index;
            w.need = !valid_ ||
                     !looks_same(w.glyph, w.pen, shown_[static_cast<std::size_t>(i)], w.fg_visible);
            any = any || w.need;
        }
    }

    std::string out;
    if (any) {
        // Hidden while drawing, so that it does not flicker across the screen.
        if (cursor_visible_ != false) {
            out += "\x1b[?25l";
            cursor_visible_ = false;
        }
        for (int r = 0; r < screen_rows; ++r) {
            render_row(r, &wanted[static_cast<std::size_t>(r * screen_cols)], out);
        }
    }
    if (!(cursor_.row_known && cursor_.col_known && cursor_.row == at.row.value &&
          cursor_.col == at.col.value)) {
        out += move_sequence({.row = cursor_.row,
                              .col = cursor_.col,
                              .row_known = cursor_.row_known,
                              .col_known = cursor_.col_known},
                             at.row.value, at.col.value);
        cursor_ = {.row = at.row.value, .col = at.col.value, .row_known = true, .col_known = true};
    }
    if (cursor_visible_ != cursor.visible) {
        out += cursor.visible ? "\x1b[?25h" : "\x1b[?25l";
        cursor_visible_ = cursor.visible;
    }
    valid_ = true;
    return out;
}

RestoreBytes Renderer::restore_bytes(console::CursorState cursor) noexcept {
    RestoreBytes r;
    auto put = [&r](std::string_view s) {
        for (const char ch : s) {
            if (r.size < r.bytes.size()) {
                r.bytes[r.size++] = ch;
            }
        }
    };
    auto put_number = [&](int n) {
        std::array<char, 4> buf{};
        std::size_t i = buf.size();
        do {
            buf[--i] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n > 0 && i > 0);
        put({buf.data() + i, buf.size() - i});
    };
    put("\x1b[0m\x1b[");
    put_number(std::clamp(cursor.position.row.value, 0, screen_rows - 1) + 1);
    put(";");
    put_number(std::clamp(cursor.position.col.value, 0, screen_cols - 1) + 1);
    put("H\x1b[?25h");
    return r;
}

std::string Renderer::restore(console::CursorState cursor) const {
    return std::string{restore_bytes(cursor).view()};
}

}  // namespace kestrim::platform
