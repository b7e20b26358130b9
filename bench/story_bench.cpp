// Whole runs of the story on headless devices. Besides time, each run reports the deepest
// window stack it reached and the most heap it held at once, which stay the same however many
// invalid keys the player presses.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <optional>
#include <string_view>

#include "kestrim/console/console.hpp"
#include "kestrim/console/listener.hpp"
#include "kestrim/expert/answer_store.hpp"
#include "kestrim/expert/story.hpp"
#include "kestrim/headless/headless.hpp"
#include "kestrim/narration/narration.hpp"

namespace {

// Heap accounting for this program only: the replaced operator new below keeps the size of
// every block in a header so that delete can take it off again. Single-threaded like the story.
struct HeapCount {
    std::size_t live = 0;
    std::size_t peak = 0;
    std::size_t allocations = 0;
};
HeapCount heap;

constexpr std::size_t header_size = alignof(std::max_align_t);

// Kept out of line: inlined into a new-expression, the compiler would take the header
// arithmetic and the free() of a block that new returned for faults.
[[gnu::noinline]] void* counted_alloc(std::size_t size) noexcept {
    void* block = std::malloc(size + header_size);
    if (block == nullptr) {
        return nullptr;
    }
    *static_cast<std::size_t*>(block) = size;
    ++heap.allocations;
    heap.live += size;
    heap.peak = std::max(heap.peak, heap.live);
    return static_cast<std::byte*>(block) + header_size;
}

[[gnu::noinline]] void counted_free(void* p) noexcept {
    if (p == nullptr) {
        return;
    }
    void* block = static_cast<std::byte*>(p) - header_size;
    heap.live -= *static_cast<std::size_t*>(block);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = counted_alloc(size)) {
        return p;
    }
    throw std::bad_alloc{};
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return counted_alloc(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return counted_alloc(size);
}
void operator delete(void* p) noexcept {
    counted_free(p);
}
void operator delete[](void* p) noexcept {
    counted_free(p);
}
void operator delete(void* p, std::size_t /*size*/) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::size_t /*size*/) noexcept {
    counted_free(p);
}
void operator delete(void* p, const std::nothrow_t& /*tag*/) noexcept {
    counted_free(p);
}
void operator delete[](void* p, const std::nothrow_t& /*tag*/) noexcept {
    counted_free(p);
}

namespace {

using kestrim::console::Console;
using kestrim::expert::AnswerStore;
using kestrim::expert::Outcome;
using kestrim::platform::HeadlessDevices;

struct RunFigures {
    int max_depth = 0;
    std::size_t peak_bytes = 0;
    std::size_t allocations = 0;
};

// Plays one whole run on keys already scripted, counting from the console's construction on.
// A listener, if given, hears the console.
RunFigures play(benchmark::State& state, HeadlessDevices& devices,
                kestrim::console::Listener* listener = nullptr) {
    RunFigures figures;
    const std::size_t before = heap.live;
    const std::size_t allocations = heap.allocations;
    heap.peak = heap.live;
    {
        kestrim::console::Devices with = devices.devices();
        with.listener = listener;
        std::optional<Console> console;
        console.emplace(with);
        devices.display.observe([&](const kestrim::console::Screen& /*screen*/,
                                    kestrim::console::CursorState /*cursor*/) {
            figures.max_depth = std::max(figures.max_depth, console->depth());
        });
        AnswerStore answers;
        if (kestrim::expert::run_story(*console, answers) != Outcome::completed) {
            state.SkipWithError("the run did not reach its ending");
        }
        benchmark::DoNotOptimize(console->screen());
        devices.display.observe(nullptr);
    }
    figures.peak_bytes = heap.peak - before;
    figures.allocations = heap.allocations - allocations;
    return figures;
}

void report(benchmark::State& state, const RunFigures& figures) {
    state.counters["max_depth"] = static_cast<double>(figures.max_depth);
    state.counters["peak_bytes"] = static_cast<double>(figures.peak_bytes);
    state.counters["allocations"] = static_cast<double>(figures.allocations);
}

// A narration's client that only counts what it is told, as cheaply as a client can.
class CountingClient final : public kestrim::narration::Narration::Client {
public:
    void tell(const kestrim::narration::Narration::Item& item) override {
        bytes_ += item.text.size();
    }
    [[nodiscard]] std::size_t bytes() const { return bytes_; }

private:
    std::size_t bytes_ = 0;
};

// From the first introductory window to the end of "SUPER TARGET", the roommate's name typed.
void BM_Playthrough(benchmark::State& state) {
    RunFigures figures;
    for (auto _ : state) {
        state.PauseTiming();
        HeadlessDevices devices;
        devices.keyboard.type("   aba").type("Pat").key('\r').key(' ');
        state.ResumeTiming();
        figures = play(state, devices);
    }
    report(state, figures);
}
BENCHMARK(BM_Playthrough)->Unit(benchmark::kMicrosecond);

// state.range(0) invalid keys at "breakfast", each closed by a key, then the answers.
void BM_InvalidKeysAtOneScene(benchmark::State& state) {
    const auto invalid = static_cast<int>(state.range(0));
    RunFigures figures;
    for (auto _ : state) {
        state.PauseTiming();
        HeadlessDevices devices;
        devices.keyboard.type("   a");
        for (int i = 0; i < invalid; ++i) {
            devices.keyboard.type("xx");
        }
        devices.keyboard.type("bb");
        state.ResumeTiming();
        figures = play(state, devices);
    }
    report(state, figures);
    state.counters["invalid_keys"] = static_cast<double>(invalid);
}
BENCHMARK(BM_InvalidKeysAtOneScene)
    ->Arg(0)
    ->Arg(1'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);

// The same with the narration listening: the time and heap that telling the story as text
// adds. The narration is made before the run, as a device is, so its records count apart.
void BM_NarratedInvalidKeysAtOneScene(benchmark::State& state) {
    const auto invalid = static_cast<int>(state.range(0));
    RunFigures figures;
    CountingClient client;
    for (auto _ : state) {
        state.PauseTiming();
        HeadlessDevices devices;
        kestrim::narration::Narration narration{client};
        devices.keyboard.type("   a");
        for (int i = 0; i < invalid; ++i) {
            devices.keyboard.type("xx");
        }
        devices.keyboard.type("bb");
        state.ResumeTiming();
        figures = play(state, devices, &narration);
    }
    report(state, figures);
    state.counters["invalid_keys"] = static_cast<double>(invalid);
    benchmark::DoNotOptimize(client.bytes());
}
BENCHMARK(BM_NarratedInvalidKeysAtOneScene)
    ->Arg(0)
    ->Arg(1'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
