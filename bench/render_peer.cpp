// The benchmark's peer: ncurses drawing the story's frames. Kept apart from the rest of the
// benchmark because curses.h defines macros (move, refresh, clear, ...) that clash with C++.
#include "render_peer.hpp"

#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "kestrim/console/cp437.hpp"
#include "kestrim/platform/renderer.hpp"

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace kestrim::bench {
namespace {

std::size_t size_of(std::FILE* f) {
    std::fflush(f);
    struct stat st {};
    fstat(fileno(f), &st);
    return static_cast<std::size_t>(st.st_size);
}

}  // namespace

PeerBytes ncurses_bytes(const std::vector<Frame>& frames) {
    PeerBytes result;
    std::setlocale(LC_ALL, "C.UTF-8");
    // The picture is 25 rows; the terminal description says 24.
    setenv("LINES", "25", 1);
    setenv("COLUMNS", "80", 1);
    std::FILE* out = std::tmpfile();
    std::FILE* in = std::fopen("/dev/null", "r");
    SCREEN* screen = newterm("xterm-256color", out, in);
    if (screen == nullptr) {
        std::fclose(out);
        std::fclose(in);
        return result;
    }
    set_term(screen);
    start_color();
    noecho();
    raw();
    nonl();
    typeahead(-1);
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    idlok(stdscr, TRUE);

    std::map<std::pair<int, int>, short> pairs;
    auto pair_for = [&pairs](int fg, int bg) {
        const auto key = std::pair{fg, bg};
        if (const auto it = pairs.find(key); it != pairs.end()) {
            return it->second;
        }
        const auto n = static_cast<short>(pairs.size() + 1);
        init_pair(n, static_cast<short>(platform::nearest_256(fg)),
                  static_cast<short>(platform::nearest_256(bg)));
        pairs.emplace(key, n);
        return n;
    };
    result.setup = size_of(out);

    std::size_t before = result.setup;
    for (const Frame& f : frames) {
        for (int r = 0; r < console::screen_rows; ++r) {
            for (int c = 0; c < console::screen_cols; ++c) {
                const console::Cell cell =
                    f.screen.at({.row = console::Row{r}, .col = console::Col{c}});
                const short pair = pair_for(cell.attr.foreground(), cell.attr.background());
                const std::array<wchar_t, 2> text = {
                    static_cast<wchar_t>(console::cp437_to_unicode(cell.ch)), L'\0'};
                cchar_t cc{};
                setcchar(&cc, text.data(), cell.attr.blink() ? A_BLINK : A_NORMAL, pair, nullptr);
                // The bottom-right cell cannot move the cursor on: ERR, but it is drawn.
                (void)mvadd_wch(r, c, &cc);
            }
        }
        curs_set(f.cursor.visible ? 1 : 0);
        move(f.cursor.position.row.value, f.cursor.position.col.value);
        refresh();
        const std::size_t now = size_of(out);
        result.frames.push_back(now - before);
        before = now;
    }
    endwin();
    delscreen(screen);
    std::fclose(out);
    std::fclose(in);
    return result;
}

}  // namespace kestrim::bench
