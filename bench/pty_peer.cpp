// ncurses in the story's place on a real terminal, for the latency through a pty: it records
// the story's frames for the keys it is given, draws the first picture, and then, for each key
// it reads, draws the frames the story showed after taking that key. Its standard input and
// output are the terminal.
//
//   pty_peer TERMINAL-TYPE KEYS
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "frames.hpp"
#include "render_peer.hpp"
#include "terminals.hpp"

namespace {

using kestrim::bench::Frame;
using kestrim::bench::Run;

// Draws the frames shown after `keys` keys were taken, from `next` on; gives the next one not
// drawn.
std::size_t draw_until(kestrim::bench::NcursesPeer& peer, const Run& run, std::size_t next,
                       std::size_t keys) {
    for (; next < run.size() && run[next].keys_taken <= keys; ++next) {
        peer.draw(run[next]);
    }
    return next;
}

}  // namespace

int main(int argc, char** argv) {
    const auto type = argc == 3 ? kestrim::bench::terminal_type(argv[1]) : std::nullopt;
    if (!type) {
        std::fprintf(stderr, "usage: pty_peer TERMINAL-TYPE KEYS\n");
        return 2;
    }
    // One key more than will be typed, so that the story is still waiting for a key after the
    // last one instead of ending at the end of its input.
    const std::string keys = std::string{argv[2]} + std::string{kestrim::bench::invalid_key};
    const Run run = kestrim::bench::record(keys);
    auto peer = kestrim::bench::NcursesPeer::open(type->peer, STDOUT_FILENO, STDIN_FILENO);
    if (!peer) {
        std::fprintf(stderr, "pty_peer: no terminfo entry for %s\n", type->peer.terminfo.c_str());
        return 1;
    }
    std::size_t taken = 0;
    std::size_t next = draw_until(*peer, run, 0, taken);
    while (next < run.size() && peer->read_key()) {
        next = draw_until(*peer, run, next, ++taken);
    }
    return 0;
}
