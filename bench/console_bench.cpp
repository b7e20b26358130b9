// Cost of the console's own work, on the headless devices: filling a window with text
// (wrapping and scrolling included), and opening and removing windows on a deep stack.
#include <benchmark/benchmark.h>

#include <string>

#include "kestrim/console/console.hpp"
#include "kestrim/expert/scenes.hpp"
#include "kestrim/headless/headless.hpp"

namespace {

using namespace kestrim::console;

WindowSpec full_screen(std::uint8_t attr) {
    return full_screen_window(TextAttribute{attr}, TextAttribute{attr}, "Pellard Center Cafeteria");
}

// 23 rows of 78 characters written as the story writes them: one text per row, each
// beginning with a line break, the last one scrolling the inside.
void BM_WriteFullWindow(benchmark::State& state) {
    kestrim::platform::HeadlessDevices dev;
    Console con{dev.devices()};
    con.open_window(full_screen(0x03));
    const std::string line = "\n" + std::string(77, 'x');
    for (auto _ : state) {
        for (int r = 0; r < 23; ++r) {
            con.write_text(line);
        }
        benchmark::DoNotOptimize(con.screen());
    }
    state.SetItemsProcessed(state.iterations() * 23 * 78);
}
BENCHMARK(BM_WriteFullWindow);

// Tabs and the lazy wrap on every row.
void BM_WriteWrappingText(benchmark::State& state) {
    kestrim::platform::HeadlessDevices dev;
    Console con{dev.devices()};
    con.open_window(full_screen(0x02));
    const std::string text = "\t\tThe alarm clock is buzzing and your roommate throws a pillow. ";
    for (auto _ : state) {
        for (int i = 0; i < 30; ++i) {
            con.write_text(text);
        }
        benchmark::DoNotOptimize(con.screen());
    }
    state.SetBytesProcessed(state.iterations() * 30 * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_WriteWrappingText);

// Open and remove the invalid-choice window over a stack `depth` windows deep.
void BM_OpenRemoveOnDeepStack(benchmark::State& state) {
    kestrim::platform::HeadlessDevices dev;
    Console con{dev.devices()};
    const auto depth = static_cast<int>(state.range(0));
    for (int i = 0; i < depth; ++i) {
        con.open_window(full_screen(static_cast<std::uint8_t>(1 + i % 15)));
    }
    for (auto _ : state) {
        con.open_window(kestrim::expert::invalid_choice_window);
        con.write_text(kestrim::expert::invalid_choice_text);
        con.remove_window();
    }
    state.counters["depth"] = con.depth();
}
BENCHMARK(BM_OpenRemoveOnDeepStack)->Arg(1)->Arg(6)->Arg(47);

// Open a full-screen window on top of a full stack and remove it again.
void BM_OpenRemoveFullScreen(benchmark::State& state) {
    kestrim::platform::HeadlessDevices dev;
    Console con{dev.devices()};
    for (int i = 0; i < max_windows - 1; ++i) {
        con.open_window(full_screen(0x07));
    }
    for (auto _ : state) {
        con.open_window(full_screen(0x1F));
        con.remove_window();
    }
}
BENCHMARK(BM_OpenRemoveFullScreen);

}  // namespace

BENCHMARK_MAIN();
