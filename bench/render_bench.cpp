// Bytes and write calls the terminal receives for whole playthroughs of the story: the diffing
// renderer beside ncurses drawing the same screens, on each terminal type the program knows,
// beside the floor under its bytes, and beside full repaints. The tables are printed first; the
// timed benchmarks follow. Exits with 1 when a frame took more than one write, or when the
// floor came out above the renderer.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "floor.hpp"
#include "frames.hpp"
#include "kestrim/codec/renderer.hpp"
#include "kestrim/codec/terminal_profile.hpp"
#include "kestrim/console/cp437.hpp"
#include "kestrim/narration/narration.hpp"
#include "kestrim/terminal/plain_output.hpp"
#include "kestrim/terminal/terminal_display.hpp"
#include "terminals.hpp"
#include "write_counter.hpp"

namespace {

using kestrim::bench::Frame;
using kestrim::bench::Run;
using kestrim::bench::TerminalType;
using kestrim::platform::ColorMode;
using kestrim::platform::Renderer;
using kestrim::platform::TerminalDisplay;
using kestrim::platform::TerminalFeatures;

struct Playthrough {
    std::string name;
    std::vector<Run> runs;          // each run starts on a terminal that shows something else
    std::vector<std::string> keys;  // each run's
};

std::vector<Playthrough> playthroughs() {
    // The path that asks for the roommate's name, with one invalid key; then all eight paths.
    const std::string start = std::string{kestrim::bench::invalid_key_script(0)} + "q ";
    Playthrough one{.name = "one path (aba, OOPS, name)", .runs = {}, .keys = {}};
    one.keys.push_back(start + "abaPat\r ");
    Playthrough all{.name = "all eight paths (OOPS each)", .runs = {}, .keys = {}};
    for (const char* path : {"aaa", "aab", "aba", "abb", "baa", "bab", "bba", "bbb"}) {
        all.keys.push_back(start + path + (std::string_view{path} == "aba" ? "Pat\r " : ""));
    }
    for (Playthrough* p : {&one, &all}) {
        for (const std::string& keys : p->keys) {
            p->runs.push_back(kestrim::bench::record(keys));
        }
    }
    return {std::move(one), std::move(all)};
}

struct Count {
    std::size_t frames = 0;  // frames presented
    std::size_t sent = 0;    // frames that had bytes to send
    std::size_t writes = 0;
    std::size_t bytes = 0;
    std::size_t largest = 0;

    void add_frame(kestrim::bench::WriteCounter::Taken t) {
        ++frames;
        sent += t.bytes > 0 ? 1 : 0;
        writes += t.writes;
        bytes += t.bytes;
        largest = std::max(largest, t.bytes);
    }
    [[nodiscard]] double writes_per_frame() const {
        return sent == 0 ? 0.0 : static_cast<double>(writes) / static_cast<double>(sent);
    }
};

using MakeRenderer = std::function<Renderer()>;

// Through the real display, counting the write calls that reach the descriptor.
Count through_display(const Playthrough& p, const MakeRenderer& make, bool full_repaint) {
    Count n;
    for (const Run& run : p.runs) {
        kestrim::bench::WriteCounter sink;
        TerminalDisplay display(sink.fd(), make());
        for (const Frame& f : run) {
            if (full_repaint) {
                display.invalidate();
            }
            display.present(f.screen, f.cursor);
            n.add_frame(sink.take());
        }
    }
    return n;
}

// Every cell every time, colours set in full whenever they change, a line break per row.
std::string naive_frame(const Frame& f) {
    using kestrim::console::Col;
    using kestrim::console::Row;
    using kestrim::platform::nearest_256;
    std::string out = "\x1b[?25l\x1b[H";
    int last = -1;
    for (int r = 0; r < kestrim::console::screen_rows; ++r) {
        for (int c = 0; c < kestrim::console::screen_cols; ++c) {
            const auto cell = f.screen.at({.row = Row{r}, .col = Col{c}});
            if (cell.attr.value != last) {
                last = cell.attr.value;
                out += "\x1b[0;38;5;" + std::to_string(nearest_256(cell.attr.foreground())) +
                       ";48;5;" + std::to_string(nearest_256(cell.attr.background())) +
                       (cell.attr.blink() ? ";5m" : "m");
            }
            out += kestrim::console::cp437_to_utf8(cell.ch);
        }
        if (r + 1 < kestrim::console::screen_rows) {
            out += "\r\n";
        }
    }
    out += "\x1b[" + std::to_string(f.cursor.position.row.value + 1) + ";" +
           std::to_string(f.cursor.position.col.value + 1) + "H";
    out += f.cursor.visible ? "\x1b[?25h" : "";
    return out;
}

Count naive_full_repaint(const Playthrough& p) {
    Count n;
    for (const Run& run : p.runs) {
        for (const Frame& f : run) {
            n.add_frame({.writes = 1, .bytes = naive_frame(f).size()});
        }
    }
    return n;
}

// ncurses on the same frames; nothing when it cannot be had.
std::optional<Count> through_ncurses([[maybe_unused]] const Playthrough& p,
                                     [[maybe_unused]] const TerminalType& t) {
#ifdef KESTRIM_BENCH_NCURSES
    Count n;
    for (const Run& run : p.runs) {
        kestrim::bench::WriteCounter sink;
        const int in = ::open("/dev/null", O_RDONLY);
        auto peer = kestrim::bench::NcursesPeer::open(t.peer, sink.fd(), in);
        ::close(in);
        if (!peer) {
            return std::nullopt;
        }
        (void)sink.take();
        for (const Frame& f : run) {
            peer->draw(f);
            n.add_frame(sink.take());
        }
    }
    return n;
#else
    return std::nullopt;
#endif
}

std::string writes_text(const Count& n) {
    std::array<char, 48> buf{};
    std::snprintf(buf.data(), buf.size(), "%.2f (%zu/%zu)", n.writes_per_frame(), n.writes, n.sent);
    return buf.data();
}

double ratio(std::size_t ours, std::size_t theirs) {
    return theirs == 0 ? 0.0 : static_cast<double>(ours) / static_cast<double>(theirs);
}

// One terminal type's row: both sides' bytes and writes, their ratio and the goal for it.
Count print_type_row(const Playthrough& p, const TerminalType& t, bool strict_goal) {
    const MakeRenderer as_built = [&t] { return t.renderer(); };
    const Count ours = through_display(p, as_built, false);
    std::printf("  %-15s %8zu  %-15s", t.name.c_str(), ours.bytes, writes_text(ours).c_str());
    const std::optional<Count> peer = through_ncurses(p, t);
    if (!peer) {
        std::printf("  ncurses n/a (not built, or no terminfo entry for %s)\n",
                    t.peer.terminfo.c_str());
        return ours;
    }
    const double r = ratio(ours.bytes, peer->bytes);
    const double goal = strict_goal ? 0.80 : 1.00;
    const bool met = strict_goal ? r <= goal : r < goal;
    std::printf("  %8zu  %-15s  %5.2fx  %s %.2fx %s\n", peer->bytes, writes_text(*peer).c_str(), r,
                strict_goal ? "<=" : "< ", goal, met ? "met" : "NOT MET");
    return ours;
}

void print_variant(const char* what, const Count& n, std::size_t base) {
    const auto diff = static_cast<long long>(n.bytes) - static_cast<long long>(base);
    std::printf("  %-44s %8zu B  %+lld B (%+.1f%%) against the renderer as built\n", what, n.bytes,
                diff, 100.0 * static_cast<double>(diff) / static_cast<double>(base));
}

// The bytes of the same keys told as plain lines (KESTRIM_PLAIN=1 on a terminal, where the
// name is echoed as it is typed), through the real output.
std::size_t plain_bytes(const Playthrough& p) {
    std::size_t bytes = 0;
    for (const std::string& keys : p.keys) {
        kestrim::bench::WriteCounter sink;
        kestrim::platform::PlainOutput lines(sink.fd(), -1, true);
        kestrim::narration::Narration narration{lines};
        kestrim::platform::HeadlessDevices dev;
        dev.keyboard.type(keys);
        kestrim::console::Devices devices = dev.devices();
        devices.listener = &narration;
        (void)kestrim::app::run_program(devices);
        bytes += lines.bytes();
    }
    return bytes;
}

// Beside the picture as built, whose bytes hold the story's words too, and beside a full
// repaint per frame, which is what a reader of the screen is shown at each wait.
void print_plain_row(const Playthrough& p, std::size_t picture, std::size_t repainted) {
    constexpr double goal = 0.10;
    const std::size_t plain = plain_bytes(p);
    const double r = ratio(plain, picture);
    std::printf("  %-44s %8zu B  %5.3fx the picture's bytes  <= %.2fx %s\n",
                "plain lines (KESTRIM_PLAIN=1)", plain, r, goal, r <= goal ? "met" : "NOT MET");
    const double full = ratio(plain, repainted);
    std::printf("  %-44s %8s    %5.3fx a full repaint's     <= %.2fx %s\n", "", "", full, goal,
                full <= goal ? "met" : "NOT MET");
}

void print_context(const Playthrough& p, const TerminalType& xterm, std::size_t base) {
    const ColorMode mode = xterm.profile().color_mode;
    const MakeRenderer without_erase = [mode] { return Renderer{mode, TerminalFeatures{}}; };
    print_variant("without erasing characters (ECH)", through_display(p, without_erase, false),
                  base);
    // The repeat sequence garbles urxvt and GNU screen. EL would erase past the picture on a
    // terminal wider than 80 columns, and the renderer is not told the width.
    std::printf("  %-44s n/a (dropped: urxvt and GNU screen do not know it)\n",
                "REP: the repeat sequence");
    kestrim::bench::FloorRules with_el = xterm.floor_rules();
    with_el.erase_line = true;
    print_variant("the floor with EL (exactly 80 columns wide)",
                  {.bytes = kestrim::bench::floor_of(p.runs, mode, with_el).total()}, base);
    const MakeRenderer as_built = [&xterm] { return xterm.renderer(); };
    const Count repainted = through_display(p, as_built, true);
    print_variant("full repaint per frame, same renderer", repainted, base);
    print_variant("naive full repaint (every cell, 256 colours)", naive_full_repaint(p), base);
    print_plain_row(p, base, repainted.bytes);
}

// The same terminal under a locale that is not UTF-8 (the story's text is ASCII, so ASCII and
// Latin-1 send the same): each box character one byte instead of three, with the switches of
// the terminal's line drawing, or without them where the entry has none.
void print_charsets(const Playthrough& p, const TerminalType& xterm, std::size_t base) {
    auto in_ascii = [&](const char* what, bool line_drawing) {
        kestrim::platform::Environment env = xterm.environment;
        env.codeset = "ANSI_X3.4-1968";
        if (!line_drawing && env.terminfo) {
            env.terminfo->smacs.clear();
        }
        const kestrim::platform::TextEncoding encoding =
            kestrim::platform::choose_profile(env).encoding;
        const kestrim::platform::TerminalProfile as_built = xterm.profile();
        const MakeRenderer make = [&] {
            return Renderer{as_built.color_mode, as_built.features, encoding};
        };
        print_variant(what, through_display(p, make, false), base);
    };
    in_ascii("in ASCII, boxes by the entry's line drawing", true);
    in_ascii("in ASCII, boxes of + - | (no line drawing)", false);
}

// The renderer's bytes of a playthrough, sorted by what they do.
kestrim::bench::ByteKinds ours_by_kind(const Playthrough& p, const TerminalType& t) {
    kestrim::bench::ByteKinds k;
    for (const Run& run : p.runs) {
        Renderer r = t.renderer();
        for (const Frame& f : run) {
            k += kestrim::bench::classify(r.frame(f.screen, f.cursor));
        }
    }
    return k;
}

// One terminal type's row against the floor: both totals, their ratio beside its goal, and
// how far ours is over the floor in each kind of byte. False when the floor is above ours,
// which a floor cannot be: the benchmark is broken.
bool print_floor_row(const Playthrough& p, const TerminalType& t) {
    constexpr double goal = 1.10;
    const kestrim::bench::ByteKinds ours = ours_by_kind(p, t);
    const kestrim::bench::ByteKinds floor =
        kestrim::bench::floor_of(p.runs, t.profile().color_mode, t.floor_rules());
    const double r = ratio(ours.total(), floor.total());
    auto over = [](std::size_t a, std::size_t b) {
        return static_cast<long long>(a) - static_cast<long long>(b);
    };
    std::printf("  %-15s %8zu  %8zu  %5.2fx  <= %.2fx %-7s  %+6lld %+6lld %+6lld %+6lld %+6lld\n",
                t.name.c_str(), ours.total(), floor.total(), r, goal, r <= goal ? "met" : "NOT MET",
                over(ours.text, floor.text), over(ours.colour, floor.colour),
                over(ours.moves, floor.moves), over(ours.erase, floor.erase),
                over(ours.cursor, floor.cursor));
    if (ours.total() < floor.total()) {
        std::printf("  %-15s THE FLOOR IS ABOVE THE RENDERER: it is not the least there is\n", "");
        return false;
    }
    return true;
}

// What the tables found wrong with the benchmark or the renderer.
struct Checks {
    bool one_write_each = true;  // every frame of ours went out in one write
    bool floor_below = true;     // the floor was below the renderer everywhere
};

// One playthrough's tables.
void print_playthrough(const Playthrough& p, const std::vector<TerminalType>& types,
                       Checks& checks) {
    std::size_t frames = 0;
    for (const Run& run : p.runs) {
        frames += run.size();
    }
    std::printf("\n%s: %zu runs, %zu frames\n", p.name.c_str(), p.runs.size(), frames);
    std::printf("  %-15s %8s  %-15s  %8s  %-15s  %6s  %s\n", "terminal", "ours B", "writes/frame",
                "ncurses", "writes/frame", "ratio", "goal");
    std::size_t xterm_bytes = 0;
    for (const TerminalType& t : types) {
        const Count ours = print_type_row(p, t, t.name == "xterm-256color");
        checks.one_write_each = checks.one_write_each && ours.writes == ours.sent;
        xterm_bytes = &t == &types.front() ? ours.bytes : xterm_bytes;
    }
    std::printf("  %-15s %8s  %8s  %6s  %-15s  %s\n", "", "ours B", "floor B", "ratio", "goal",
                "ours over the floor: text colour  moves  erase cursor");
    for (const TerminalType& t : types) {
        checks.floor_below = print_floor_row(p, t) && checks.floor_below;
    }
    std::printf("On xterm-256color:\n");
    print_context(p, types.front(), xterm_bytes);
    print_charsets(p, types.front(), xterm_bytes);
}

bool print_tables(const std::vector<Playthrough>& all) {
    const std::vector<TerminalType> types = kestrim::bench::terminal_types();
    Checks checks;
    std::printf(
        "Bytes to the terminal, the renderer beside ncurses 6 (newterm on each type's terminfo,\n"
        "the terminal's default colours, colour set up only where colour is drawn), both given\n"
        "the story's frames as they are. Writes per frame: write calls per frame that had bytes.\n"
        "Set-up bytes of ncurses (before its first frame) are not counted. Then the renderer\n"
        "beside the floor: the least the terminal's own sequences allow (every changed cell\n"
        "written or erased, each row entered by its cheapest move, colour changes counted from\n"
        "below, the cursor hidden while drawing), and where the bytes over it go.\n");
    for (const Playthrough& p : all) {
        print_playthrough(p, types, checks);
    }
    std::printf("\nNotes:\n");
    for (const TerminalType& t : types) {
        if (!t.note.empty()) {
            std::printf("  %-15s %s\n", t.name.c_str(), t.note.c_str());
        }
    }
    std::printf("  %s\n\n", checks.one_write_each ? "every frame of ours went out in one write"
                                                  : "SOME FRAMES OF OURS TOOK MORE THAN ONE WRITE");
    std::fflush(stdout);
    return checks.one_write_each && checks.floor_below;
}

// Time to render a whole playthrough, bytes built but not written.
void BM_DiffRenderer(benchmark::State& state, const Playthrough* p, bool full_repaint) {
    const TerminalType xterm = kestrim::bench::terminal_types().front();
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const Run& run : p->runs) {
            Renderer r = xterm.renderer();
            for (const Frame& f : run) {
                if (full_repaint) {
                    r.invalidate();
                }
                bytes += r.frame(f.screen, f.cursor).size();
            }
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

#ifdef KESTRIM_BENCH_NCURSES
// Time for ncurses to draw a whole playthrough into /dev/null, its set-up left out.
void BM_Ncurses(benchmark::State& state, const Playthrough* p) {
    const TerminalType xterm = kestrim::bench::terminal_types().front();
    const int null_out = ::open("/dev/null", O_WRONLY);
    const int null_in = ::open("/dev/null", O_RDONLY);
    for (auto _ : state) {
        for (const Run& run : p->runs) {
            state.PauseTiming();
            auto peer = kestrim::bench::NcursesPeer::open(xterm.peer, null_out, null_in);
            state.ResumeTiming();
            for (const Frame& f : run) {
                peer->draw(f);
            }
            state.PauseTiming();
            peer.reset();
            state.ResumeTiming();
        }
    }
    ::close(null_out);
    ::close(null_in);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    static const std::vector<Playthrough> all = playthroughs();
    const bool ok = print_tables(all);
    for (const Playthrough& p : all) {
        benchmark::RegisterBenchmark(("diff/" + p.name).c_str(), BM_DiffRenderer, &p, false);
        benchmark::RegisterBenchmark(("full_repaint/" + p.name).c_str(), BM_DiffRenderer, &p, true);
#ifdef KESTRIM_BENCH_NCURSES
        benchmark::RegisterBenchmark(("ncurses/" + p.name).c_str(), BM_Ncurses, &p);
#endif
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return ok ? 0 : 1;
}
