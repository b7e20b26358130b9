// Kept apart from the rest of the benchmarks because curses.h defines macros (move, refresh,
// clear, ...) that clash with C++.
#include "render_peer.hpp"

#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "kestrim/codec/palette.hpp"
#include "kestrim/console/cga_palette.hpp"
#include "kestrim/console/cp437.hpp"

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>
#include <ncursesw/term.h>

namespace kestrim::bench {

// What ncurses is given for each attribute byte and each glyph byte, worked out once: the
// peer's per-frame work is putting cells on its screen and refreshing, as the renderer's is
// turning cells into bytes.
struct NcursesPeer::State {
    SCREEN* screen = nullptr;
    std::FILE* out = nullptr;
    std::FILE* in = nullptr;
    std::array<attr_t, 256> attrs{};
    std::array<int, 256> pairs{};
    std::array<wchar_t, 256> glyphs{};

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    State(State&&) = delete;
    State& operator=(State&&) = delete;
    ~State() {
        if (screen != nullptr) {
            endwin();
            delscreen(screen);
        }
        if (out != nullptr) {
            std::fclose(out);
        }
        if (in != nullptr) {
            std::fclose(in);
        }
    }
};

namespace {

int rgb_of(int pc_color) {
    return console::packed(console::cga_color(pc_color));
}

// The pair and the attributes of each PC attribute byte on this terminal.
void choose_colours(NcursesPeer::State& s, PeerColours colours) {
    for (int a = 0; a < 256; ++a) {
        const console::TextAttribute t{static_cast<std::uint8_t>(a)};
        const int fg = t.foreground();
        const int bg = t.background();
        attr_t attr = t.blink() ? A_BLINK : A_NORMAL;
        int pair = 1 + fg * 8 + bg;
        switch (colours) {
            case PeerColours::direct_rgb:
                init_extended_pair(pair, rgb_of(fg), rgb_of(bg));
                break;
            case PeerColours::palette256:
                init_extended_pair(pair, platform::nearest_256(fg), platform::nearest_256(bg));
                break;
            case PeerColours::ansi8_bold: {
                // Pair 0 is the terminal's own colours and the description allows 64 pairs:
                // black on black, which the story never draws, is drawn grey on black.
                const int ink = (fg & 7) == 0 && bg == 0 ? 7 : fg & 7;
                pair = ink * 8 + bg;
                init_extended_pair(pair, platform::ansi_index(ink), platform::ansi_index(bg));
                attr |= fg >= 8 ? A_BOLD : A_NORMAL;
                break;
            }
            case PeerColours::attributes_only:
                pair = 0;
                attr |= (bg != 0 ? A_REVERSE : A_NORMAL) | (fg >= 8 ? A_BOLD : A_NORMAL);
                break;
        }
        s.attrs[static_cast<std::size_t>(a)] = attr;
        s.pairs[static_cast<std::size_t>(a)] = pair;
        s.glyphs[static_cast<std::size_t>(a)] =
            static_cast<wchar_t>(console::cp437_to_unicode(static_cast<std::uint8_t>(a)));
    }
}

}  // namespace

bool entry_lists(const std::string& terminal, const char* name) {
    TERMINAL* const outer = cur_term;
    int error = 0;
    if (setupterm(terminal.c_str(), STDOUT_FILENO, &error) != OK) {
        return false;
    }
    const char* const value = tigetstr(name);
    const bool listed = value != nullptr && value != reinterpret_cast<char*>(-1);
    del_curterm(cur_term);
    set_curterm(outer);
    return listed;
}

NcursesPeer::NcursesPeer(std::unique_ptr<State> state) : state_(std::move(state)) {}
NcursesPeer::~NcursesPeer() = default;

std::unique_ptr<NcursesPeer> NcursesPeer::open(const PeerTerminal& terminal, int out_fd,
                                               int in_fd) {
    std::setlocale(LC_ALL, "C.UTF-8");
    // The picture is 25 rows; most terminal descriptions say 24.
    setenv("LINES", "25", 1);
    setenv("COLUMNS", "80", 1);
    auto s = std::make_unique<State>();
    s->out = fdopen(dup(out_fd), "w");
    s->in = fdopen(dup(in_fd), "r");
    if (s->out == nullptr || s->in == nullptr) {
        return nullptr;
    }
    s->screen = newterm(terminal.terminfo.c_str(), s->out, s->in);
    if (s->screen == nullptr) {
        return nullptr;
    }
    set_term(s->screen);
    // As a program drawing on this terminal would: colour set up only where colour is drawn,
    // and the terminal's own colours kept for pair 0, so that ncurses may erase and reset to
    // them.
    if (terminal.colours != PeerColours::attributes_only) {
        start_color();
        use_default_colors();
    }
    noecho();
    raw();
    nonl();
    keypad(stdscr, FALSE);
    typeahead(-1);
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    idlok(stdscr, TRUE);
    choose_colours(*s, terminal.colours);
    // Set-up bytes go out now, so that the first frame counts only its own.
    std::fflush(s->out);
    return std::unique_ptr<NcursesPeer>(new NcursesPeer(std::move(s)));
}

[[gnu::noinline]] void NcursesPeer::put_cells(const Frame& frame) {
    const State& s = *state_;
    for (int r = 0; r < console::screen_rows; ++r) {
        for (int c = 0; c < console::screen_cols; ++c) {
            const console::Cell cell =
                frame.screen.at({.row = console::Row{r}, .col = console::Col{c}});
            const std::array<wchar_t, 2> text = {s.glyphs[cell.ch], L'\0'};
            const int pair = s.pairs[cell.attr.value];
            cchar_t cc{};
            setcchar(&cc, text.data(), s.attrs[cell.attr.value], static_cast<short>(pair), nullptr);
            // The bottom-right cell cannot move the cursor on: ERR, but it is drawn.
            (void)mvadd_wch(r, c, &cc);
        }
    }
}

[[gnu::noinline]] void NcursesPeer::show(console::CursorState cursor) {
    curs_set(cursor.visible ? 1 : 0);
    move(cursor.position.row.value, cursor.position.col.value);
    refresh();
}

std::optional<int> NcursesPeer::read_key() {
    const int key = getch();
    if (key == ERR) {
        return std::nullopt;
    }
    return key;
}

}  // namespace kestrim::bench
