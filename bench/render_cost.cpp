// One renderer, ours or ncurses, over every frame of a scripted run with a number of keys at
// the first question (refused ones, each followed by one that closes the OOPS window). The
// frames are recorded before anything is drawn, and only the render_frames functions draw, so
// that callgrind --toggle-collect='*render_frames*' counts the drawing alone. Bytes go to
// /dev/null.
//
//   render_cost ours|ncurses TERMINAL-TYPE KEYS
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string_view>

#include "frames.hpp"
#include "kestrim/terminal/terminal_display.hpp"
#include "render_peer.hpp"
#include "terminals.hpp"

namespace {

using kestrim::bench::Frame;
using kestrim::bench::Run;

[[gnu::noinline]] std::size_t render_frames_ours(kestrim::platform::TerminalDisplay& display,
                                                 const Run& run) {
    for (const Frame& f : run) {
        display.present(f.screen, f.cursor);
    }
    return display.stats().bytes;
}

[[gnu::noinline]] void render_frames_ncurses(kestrim::bench::NcursesPeer& peer, const Run& run) {
    for (const Frame& f : run) {
        peer.draw(f);
    }
}

int usage() {
    std::fprintf(stderr, "usage: render_cost ours|ncurses TERMINAL-TYPE KEYS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        return usage();
    }
    const std::string_view who{argv[1]};
    const auto type = kestrim::bench::terminal_type(argv[2]);
    const std::string_view count_text{argv[3]};
    int count = 0;
    const auto parsed = std::from_chars(count_text.begin(), count_text.end(), count);
    if ((who != "ours" && who != "ncurses") || !type || parsed.ec != std::errc{} || count < 0) {
        return usage();
    }
    const Run run = kestrim::bench::record(kestrim::bench::invalid_key_script(count));
    const int out = ::open("/dev/null", O_WRONLY);
    const int in = ::open("/dev/null", O_RDONLY);
    if (who == "ours") {
        kestrim::platform::TerminalDisplay display(out, type->renderer());
        const std::size_t bytes = render_frames_ours(display, run);
        std::printf("ours: %zu frames, %zu bytes\n", run.size(), bytes);
    } else {
        auto peer = kestrim::bench::NcursesPeer::open(type->peer, out, in);
        if (!peer) {
            std::fprintf(stderr, "render_cost: no terminfo entry for %s\n",
                         type->peer.terminfo.c_str());
            return 1;
        }
        render_frames_ncurses(*peer, run);
        std::printf("ncurses: %zu frames\n", run.size());
    }
    ::close(out);
    ::close(in);
    return 0;
}
