// Bytes the terminal receives for whole playthroughs of the story, side by side: the diffing
// renderer, the same renderer repainting every frame in full, a naive full repaint, and ncurses
// drawing the same frames. Also checks that the display sends each frame in one write. The byte
// table is printed first; the timed benchmarks follow.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "kestrim/console/console.hpp"
#include "kestrim/console/cp437.hpp"
#include "kestrim/platform/headless.hpp"
#include "kestrim/platform/renderer.hpp"
#include "kestrim/platform/terminal_display.hpp"
#include "render_peer.hpp"
#include "run.hpp"

namespace {

using kestrim::bench::Frame;
using kestrim::console::CursorState;
using kestrim::console::Screen;
using kestrim::platform::ColorMode;
using kestrim::platform::Renderer;
using kestrim::platform::TerminalDisplay;
using kestrim::platform::TerminalFeatures;

// What TERM=xterm-256color (and tmux) gets.
constexpr TerminalFeatures xterm_features{.erase_characters = true};

using Run = std::vector<Frame>;

struct Playthrough {
    std::string name;
    std::vector<Run> runs;  // each run starts on a terminal that shows something else
    bool synthetic = false;
};

Run record(std::string_view keys) {
    kestrim::platform::HeadlessDevices dev;
    dev.keyboard.type(keys);
    Run frames;
    dev.display.observe([&frames](const Screen& s, CursorState c) {
        frames.push_back({.screen = s, .cursor = c});
    });
    (void)kestrim::app::run_program(dev.devices());
    return frames;
}

// Until the story runs, frames much like its own: three full-screen framed windows with text,
// a scene, the invalid-key window opened and removed, more scenes and an ending with tones.
Run synthetic_run() {
    kestrim::platform::HeadlessDevices dev;
    dev.keyboard.type("xxxq abaa");
    Run frames;
    dev.display.observe([&frames](const Screen& s, CursorState c) {
        frames.push_back({.screen = s, .cursor = c});
    });
    using kestrim::console::Col;
    using kestrim::console::Row;
    using kestrim::console::TextAttribute;
    kestrim::console::Console con(dev.devices());
    auto full = [&con](std::uint8_t text, std::uint8_t frame, std::string_view header) {
        con.open_window({.number = 1,
                         .text = TextAttribute{text},
                         .frame = TextAttribute{frame},
                         .header = header,
                         .top = Row{0},
                         .left = Col{0},
                         .height = 25,
                         .width = 80});
    };
    const std::string_view text =
        "\nIt is the first morning of camp. The dorm is quiet except for the hum of the\n"
        "fans, and somewhere down the hall a door bangs. You have an hour before class.\n\n"
        "Would you rather: a. get up and shower\nor b. sleep a little longer\n";
    const std::array<std::uint8_t, 6> colours = {0x1F, 0x2E, 0x3F, 0x4E, 0x5F, 0x70};
    for (std::size_t i = 0; i < colours.size(); ++i) {
        full(colours[i], static_cast<std::uint8_t>(colours[i] ^ 0x01), "KESTRIM");
        con.write_text(text);
        (void)con.read_key();
        if (i == 3) {
            con.open_window({.number = 2,
                             .text = TextAttribute{0x4F},
                             .frame = TextAttribute{0x4F},
                             .header = "OOPS!!!!!",
                             .top = Row{5},
                             .left = Col{22},
                             .height = 13,
                             .width = 38});
            con.write_text("\n\n   Press a or b.");
            (void)con.read_key();
            con.remove_window();
            (void)con.read_key();
        }
    }
    for (int n = 0; n < 6; ++n) {
        con.play_tone(30, static_cast<std::uint16_t>(262 + 40 * n));
    }
    con.finish();
    return frames;
}

std::vector<Playthrough> playthroughs() {
    // The path that asks for the roommate's name, with one invalid key; then all eight paths.
    const std::string_view intro = "xxx";
    const std::string_view oops = "q ";
    std::vector<Playthrough> out;
    Playthrough one{.name = "one path (aba, OOPS, name)", .runs = {}, .synthetic = false};
    one.runs.push_back(record(std::string{intro} + std::string{oops} + "abaPat\r "));
    Playthrough all{.name = "all eight paths (OOPS each)", .runs = {}, .synthetic = false};
    for (const char* path : {"aaa", "aab", "aba", "abb", "baa", "bab", "bba", "bbb"}) {
        std::string keys = std::string{intro} + std::string{oops} + path;
        if (std::string_view{path} == "aba") {
            keys += "Pat\r ";
        }
        all.runs.push_back(record(keys));
    }
    if (one.runs.front().size() < 5) {
        // The story is not there yet.
        Playthrough s{.name = "synthetic playthrough", .runs = {}, .synthetic = true};
        s.runs.push_back(synthetic_run());
        return {s};
    }
    out.push_back(std::move(one));
    out.push_back(std::move(all));
    return out;
}

struct Count {
    std::size_t frames = 0;  // frames presented
    std::size_t sent = 0;    // frames that had bytes to send
    std::size_t writes = 0;
    std::size_t bytes = 0;
    std::size_t largest = 0;
};

// Through the real display, into /dev/null, counting its writes.
Count through_display(const Playthrough& p, ColorMode mode, TerminalFeatures features,
                      bool full_repaint) {
    Count n;
    for (const Run& run : p.runs) {
        const int fd = ::open("/dev/null", O_WRONLY);
        TerminalDisplay display(fd, Renderer{mode, features});
        std::size_t before = 0;
        for (const Frame& f : run) {
            if (full_repaint) {
                display.invalidate();
            }
            display.present(f.screen, f.cursor);
            n.largest = std::max(n.largest, display.stats().bytes - before);
            before = display.stats().bytes;
        }
        n.frames += run.size();
        n.sent += display.stats().frames;
        n.writes += display.stats().writes;
        n.bytes += display.stats().bytes;
        ::close(fd);
    }
    return n;
}

// Every cell every time, colours set in full whenever they change, a line break per row.
Count naive_full_repaint(const Playthrough& p) {
    Count n;
    for (const Run& run : p.runs) {
        for (const Frame& f : run) {
            std::string out = "\x1b[?25l\x1b[H";
            int last = -1;
            for (int r = 0; r < kestrim::console::screen_rows; ++r) {
                for (int c = 0; c < kestrim::console::screen_cols; ++c) {
                    const auto cell = f.screen.at(
                        {.row = kestrim::console::Row{r}, .col = kestrim::console::Col{c}});
                    if (cell.attr.value != last) {
                        last = cell.attr.value;
                        out +=
                            "\x1b[0;38;5;" +
                            std::to_string(kestrim::platform::nearest_256(cell.attr.foreground())) +
                            ";48;5;" +
                            std::to_string(kestrim::platform::nearest_256(cell.attr.background())) +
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
            ++n.frames;
            ++n.sent;
            ++n.writes;
            n.bytes += out.size();
            n.largest = std::max(n.largest, out.size());
        }
    }
    return n;
}

#ifdef KESTRIM_BENCH_NCURSES
Count ncurses_peer(const Playthrough& p) {
    Count n;
    for (const Run& run : p.runs) {
        const kestrim::bench::PeerBytes b = kestrim::bench::ncurses_bytes(run);
        for (const std::size_t size : b.frames) {
            ++n.frames;
            n.sent += size > 0 ? 1 : 0;
            n.bytes += size;
            n.largest = std::max(n.largest, size);
        }
    }
    return n;
}
#endif

void print_row(const char* what, const Count& n, bool counts_writes) {
    std::printf("  %-44s %8zu B  %7.1f B/frame  largest %5zu B", what, n.bytes,
                n.frames == 0 ? 0.0 : static_cast<double>(n.bytes) / static_cast<double>(n.frames),
                n.largest);
    if (counts_writes) {
        std::printf("  %zu writes for %zu frames with bytes%s", n.writes, n.sent,
                    n.writes == n.sent ? " (one each)" : " (NOT one each)");
    }
    std::printf("\n");
}

void print_table(const std::vector<Playthrough>& all) {
    std::printf("Bytes sent to the terminal (TERM=xterm-256color unless noted)\n");
    for (const Playthrough& p : all) {
        std::size_t frames = 0;
        for (const Run& run : p.runs) {
            frames += run.size();
        }
        std::printf("%s: %zu runs, %zu frames%s\n", p.name.c_str(), p.runs.size(), frames,
                    p.synthetic ? " (the story does not run yet)" : "");
        print_row("diff renderer, 256 colours",
                  through_display(p, ColorMode::palette256, xterm_features, false), true);
        print_row("full repaint per frame, same renderer",
                  through_display(p, ColorMode::palette256, xterm_features, true), true);
        print_row("naive full repaint (every cell)", naive_full_repaint(p), false);
#ifdef KESTRIM_BENCH_NCURSES
        print_row("ncurses 6 (newterm, 256-colour pairs)", ncurses_peer(p), false);
#else
        std::printf("  ncurses: not built (libncurses-dev not found)\n");
#endif
        print_row("diff renderer, truecolor",
                  through_display(p, ColorMode::truecolor, xterm_features, false), true);
        print_row("diff renderer, 16 colours",
                  through_display(p, ColorMode::palette16, xterm_features, false), true);
        print_row("diff renderer, NO_COLOR",
                  through_display(p, ColorMode::monochrome, xterm_features, false), true);
        print_row("diff renderer, 256, no ECH/REP (TERM=screen)",
                  through_display(p, ColorMode::palette256, TerminalFeatures{}, false), true);
    }
    std::printf("\n");
    std::fflush(stdout);
}

// Time to render a whole playthrough, bytes built but not written.
void BM_DiffRenderer(benchmark::State& state, const Playthrough* p, bool full_repaint) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const Run& run : p->runs) {
            Renderer r{ColorMode::palette256, xterm_features};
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

}  // namespace

int main(int argc, char** argv) {
    static const std::vector<Playthrough> all = playthroughs();
    print_table(all);
    for (const Playthrough& p : all) {
        benchmark::RegisterBenchmark(("diff/" + p.name).c_str(), BM_DiffRenderer, &p, false);
        benchmark::RegisterBenchmark(("full_repaint/" + p.name).c_str(), BM_DiffRenderer, &p, true);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
