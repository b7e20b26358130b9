// Bytes and write calls the terminal receives for whole playthroughs of the story: the diffing
// renderer beside ncurses drawing the same screens, on each terminal type the program knows;
// beside the floor (floor.hpp) on a window exactly 80 columns wide and on one wider, and with
// REP where the terminal announces it; beside full repaints; and the bytes a letter typed at
// the name costs. The tables are printed first; the timed benchmarks follow. Exits with 1 when
// a frame took more than one write, when the floor came out above the renderer without REP, or
// when a frame of the floor's or of ours did not replay through libvterm to the story's
// screen.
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
#ifdef KESTRIM_BENCH_VTERM
#include "virtual_terminal.hpp"
#endif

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
    const kestrim::platform::TerminalProfile profile = xterm.profile();
    const MakeRenderer without_erase = [&profile] {
        TerminalFeatures f = profile.features;
        f.erase_characters = false;
        Renderer r{profile.color_mode, f};
        r.set_window(kestrim::bench::exact_window);
        return r;
    };
    print_variant("without erasing characters (ECH)", through_display(p, without_erase, false),
                  base);
    const MakeRenderer wider = [&xterm] { return xterm.renderer(kestrim::bench::wider_window); };
    print_variant("on a window one column wider (no EL, no wrap)", through_display(p, wider, false),
                  base);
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
            Renderer r{as_built.color_mode, as_built.features, encoding};
            r.set_window(kestrim::bench::exact_window);
            return r;
        };
        print_variant(what, through_display(p, make, false), base);
    };
    in_ascii("in ASCII, boxes by the entry's line drawing", true);
    in_ascii("in ASCII, boxes of + - | (no line drawing)", false);
}

// The renderer's bytes of a playthrough on a window of `window`'s size, frame by frame and run
// by run; with `repeat`, REP from each run's second frame on, as the program has it once the
// terminal's answer to the first frame's question has come.
std::vector<std::vector<std::string>> ours_frames(const Playthrough& p, const TerminalType& t,
                                                  kestrim::platform::TerminalSize window,
                                                  bool repeat) {
    std::vector<std::vector<std::string>> out;
    for (const Run& run : p.runs) {
        Renderer r = t.renderer(window);
        std::vector<std::string>& frames = out.emplace_back();
        for (const Frame& f : run) {
            frames.push_back(r.frame(f.screen, f.cursor));
            if (repeat) {
                r.allow_repeat(t.repeats);
            }
        }
    }
    return out;
}

kestrim::bench::ByteKinds by_kind(const std::vector<std::vector<std::string>>& runs) {
    kestrim::bench::ByteKinds k;
    for (const auto& run : runs) {
        for (const std::string& frame : run) {
            k += kestrim::bench::classify(frame);
        }
    }
    return k;
}

// Whether every frame's bytes, replayed into a terminal emulator of that window's size, show
// the frame; the first fault is printed.
bool replays([[maybe_unused]] const Playthrough& p,
             [[maybe_unused]] const std::vector<std::vector<std::string>>& bytes,
             [[maybe_unused]] ColorMode mode,
             [[maybe_unused]] kestrim::platform::TerminalSize window,
             [[maybe_unused]] const char* who) {
#ifdef KESTRIM_BENCH_VTERM
    const kestrim::emulated::ScreenChecker checker(mode);
    for (std::size_t r = 0; r < p.runs.size(); ++r) {
        kestrim::emulated::VirtualTerminal vt(window.rows, window.cols);
        for (std::size_t i = 0; i < p.runs[r].size(); ++i) {
            const Frame& f = p.runs[r][i];
            vt.feed(bytes[r][i]);
            const std::string faults = checker.faults(vt, f.screen, f.cursor);
            if (!faults.empty()) {
                std::printf("  %s: run %zu frame %zu DOES NOT SHOW THE FRAME: %s\n", who, r, i,
                            faults.c_str());
                return false;
            }
        }
    }
#endif
    return true;
}

// What the tables found wrong with the benchmark or the renderer.
struct Checks {
    bool one_write_each = true;  // every frame of ours went out in one write
    bool floor_below = true;     // the floor was below the renderer without REP everywhere
    bool replayed = true;        // the floor's frames and ours all showed the story's screens
};

std::string over(std::size_t a, std::size_t b) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%+lld",
                  static_cast<long long>(a) - static_cast<long long>(b));
    return text.data();
}

// One terminal type's row against the honest floor at one window width: both totals, their
// ratio beside its goal, and how far ours is over the floor in each kind of byte. The floor
// above ours (without REP) means the floor's search is not the least there is: the benchmark
// is broken.
void print_floor_row(const Playthrough& p, const TerminalType& t,
                     kestrim::platform::TerminalSize window, Checks& checks) {
    constexpr double goal = 1.03;
    const ColorMode mode = t.profile().color_mode;
    const auto ours_bytes = ours_frames(p, t, window, false);
    const kestrim::bench::Floor floor =
        kestrim::bench::floor_of(p.runs, mode, t.floor_rules(window));
    const kestrim::bench::ByteKinds ours = by_kind(ours_bytes);
    const double r = ratio(ours.total(), floor.bytes.total());
    std::printf(
        "  %-15s %3d  %8zu  %8zu  %5.3fx  <= %.2fx %-7s  %6s %6s %6s %6s %6s\n", t.name.c_str(),
        window.cols, ours.total(), floor.bytes.total(), r, goal, r <= goal ? "met" : "NOT MET",
        over(ours.text, floor.bytes.text).c_str(), over(ours.colour, floor.bytes.colour).c_str(),
        over(ours.moves, floor.bytes.moves).c_str(), over(ours.erase, floor.bytes.erase).c_str(),
        over(ours.cursor, floor.bytes.cursor).c_str());
    checks.replayed = replays(p, floor.runs, mode, window, "the floor") &&
                      replays(p, ours_bytes, mode, window, "ours") && checks.replayed;
    if (ours.total() < floor.bytes.total()) {
        std::printf("  %-15s THE FLOOR IS ABOVE THE RENDERER: it is not the least there is\n", "");
        checks.floor_below = false;
    }
    if (t.repeats == kestrim::platform::Repeats::none) {
        return;
    }
    constexpr double repeat_goal = 0.75;
    const auto repeating = ours_frames(p, t, window, true);
    const std::size_t with_rep = by_kind(repeating).total();
    const double rr = ratio(with_rep, floor.bytes.total());
    std::printf("  %-15s %3d  %8zu  %8s  %5.3fx  <= %.2fx %-7s  with REP from the second frame\n",
                "", window.cols, with_rep, "", rr, repeat_goal,
                rr <= repeat_goal ? "met" : "NOT MET");
    checks.replayed = replays(p, repeating, mode, window, "ours with REP") && checks.replayed;
}

// The first frame of a run (the Welcome window on a terminal that showed something else), on
// xterm-256color, at both widths.
void print_welcome(const Playthrough& p, const TerminalType& xterm) {
    constexpr std::size_t goal = 1400;
    for (const kestrim::platform::TerminalSize window :
         {kestrim::bench::exact_window, kestrim::bench::wider_window}) {
        Renderer r = xterm.renderer(window);
        const Frame& first = p.runs.front().front();
        const std::size_t ours = r.frame(first.screen, first.cursor).size();
        const kestrim::bench::Floor floor = kestrim::bench::floor_of(
            {Run{first}}, xterm.profile().color_mode, xterm.floor_rules(window));
        std::printf("  Welcome frame, %d columns: ours %zu B, floor %zu B, goal <= %zu B: %s\n",
                    window.cols, ours, floor.bytes.total(), goal, ours <= goal ? "met" : "NOT MET");
    }
}

// The bytes a letter typed at the end of the roommate's name costs, on each terminal type: the
// letter and, where the cell the cursor moves on to shows an erase's colours, a blank put there.
void print_name_line(const std::vector<TerminalType>& types) {
    constexpr std::size_t goal = 4;
    constexpr std::string_view to_the_name = "   aba";
    constexpr std::string_view letters = "Patricia Smithson";
    const Run run = kestrim::bench::record(std::string{to_the_name} + std::string{letters});
    std::printf(
        "\nThe name line: bytes a letter typed at its end costs (%zu letters, 80 columns)\n",
        letters.size());
    for (const TerminalType& t : types) {
        Renderer r = t.renderer();
        std::size_t most = 0;
        std::size_t total = 0;
        std::size_t letters_seen = 0;
        for (const Frame& f : run) {
            const std::size_t bytes = r.frame(f.screen, f.cursor).size();
            // The frame each letter brings; the last one (the input's end) is the story's.
            if (f.keys_taken == to_the_name.size() + letters_seen + 1 &&
                letters_seen < letters.size()) {
                ++letters_seen;
                most = std::max(most, bytes);
                total += bytes;
            }
        }
        std::printf("  %-15s at most %zu B, %.2f B a letter  goal <= %zu B: %s\n", t.name.c_str(),
                    most, static_cast<double>(total) / static_cast<double>(letters.size()), goal,
                    most <= goal ? "met" : "NOT MET");
    }
}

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
    std::printf("  %-15s %3s  %8s  %8s  %6s  %-15s %s\n", "", "cols", "ours B", "floor B", "ratio",
                "goal", "ours over the floor: text colour moves  erase cursor");
    for (const TerminalType& t : types) {
        for (const kestrim::platform::TerminalSize window :
             {kestrim::bench::exact_window, kestrim::bench::wider_window}) {
            print_floor_row(p, t, window, checks);
        }
    }
    std::printf("On xterm-256color:\n");
    print_welcome(p, types.front());
    print_context(p, types.front(), xterm_bytes);
    print_charsets(p, types.front(), xterm_bytes);
}

bool print_tables(const std::vector<Playthrough>& all) {
    const std::vector<TerminalType> types = kestrim::bench::terminal_types();
    Checks checks;
    std::printf(
        "Bytes to the terminal, the renderer beside ncurses 6 (newterm on each type's terminfo,\n"
        "the terminal's default colours, colour set up only where colour is drawn), both given\n"
        "the story's frames as they are, on a window of 80x25. Writes per frame: write calls\n"
        "per frame that had bytes. Set-up bytes of ncurses (before its first frame) are not\n"
        "counted. Then the renderer on a window exactly 80 columns wide and on one 81 wide,\n"
        "beside the floor: the fewest bytes a thorough search finds with the terminal's own\n"
        "sequences and no REP (row by row or pen by pen in every order of the pens, every\n"
        "choice of pen, print, ECH with bce and EL at 80 columns at every cell, each row left\n"
        "by its cheapest move or by the wrap the last column holds at 80 columns, LF keeping\n"
        "the column, empty parameters; the cursor hidden while drawing), every frame of it\n"
        "replayed through libvterm; where the terminal announces REP, the renderer with REP\n"
        "beside the same floor.\n");
    for (const Playthrough& p : all) {
        print_playthrough(p, types, checks);
    }
    print_name_line(types);
    std::printf("\nNotes:\n");
    for (const TerminalType& t : types) {
        if (!t.note.empty()) {
            std::printf("  %-15s %s\n", t.name.c_str(), t.note.c_str());
        }
    }
    std::printf("  %s\n", checks.one_write_each ? "every frame of ours went out in one write"
                                                : "SOME FRAMES OF OURS TOOK MORE THAN ONE WRITE");
#ifdef KESTRIM_BENCH_VTERM
    std::printf("  %s\n\n", checks.replayed
                                ? "every frame of the floor's and of ours replayed through libvterm"
                                : "SOME FRAMES DID NOT REPLAY TO THE STORY'S SCREEN");
#else
    std::printf("  libvterm not found: the floor's frames were not replayed\n\n");
#endif
    std::fflush(stdout);
    return checks.one_write_each && checks.floor_below && checks.replayed;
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
