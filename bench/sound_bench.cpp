// How far each tone's return lands after its deadline, and how far a whole tune strays from
// its length in ticks, for the silent speaker and for the ALSA speaker on the file plugin
// (over a null device, so no sound card is needed and no sound server takes the stream), or
// with --sound=default on the machine's own device; and how long the device takes to open
// from start-up. The time per iteration is the tone or tune itself; the figures that matter
// are the counters, each beside its goal.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrim/console/console.hpp"
#include "kestrim/expert/endings.hpp"
#include "kestrim/sound/speakers.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kestrim::console::Console;
using kestrim::console::Speaker;
using kestrim::console::Ticks;

enum class Kind { silent, alsa };

std::unique_ptr<Speaker> speaker_of(Kind kind) {
    if (kind == Kind::silent) {
        return kestrim::platform::make_silent_speaker();
    }
    return kestrim::platform::make_device_speaker("default");
}

// The device opens in the background; a tune that comes first would be silent.
void wait_ready(Speaker& speaker) {
    if (auto* device = dynamic_cast<kestrim::platform::DeviceSpeaker*>(&speaker)) {
        static_cast<void>(device->wait_opened(Clock::now() + std::chrono::seconds{5}));
    }
}

struct Note {
    kestrim::console::Hertz frequency;
    Ticks ticks;
};

// A note of the story's tune as the speaker gets it: its duration cut to whole ticks.
Note note_of(const kestrim::expert::JingleNote& n) {
    return {.frequency = n.frequency, .ticks = Console::ticks_for(n.duration)};
}

// How long after its call plus its length a tone returned: negative once the deadlines chain,
// by what the caller took between the notes.
double late_us(Speaker& speaker, const Note& note) {
    const auto start = Clock::now();
    speaker.tone(note.frequency, note.ticks);
    const auto late = Clock::now() - start - kestrim::console::ticks_to_duration(note.ticks);
    return std::chrono::duration<double, std::micro>(late).count();
}

void report(benchmark::State& state, const std::vector<double>& late) {
    double sum = 0.0;
    for (const double v : late) {
        sum += v;
    }
    state.counters["mean_late_us"] = sum / static_cast<double>(late.size());
    state.counters["max_late_us"] = *std::max_element(late.begin(), late.end());
    state.counters["min_late_us"] = *std::min_element(late.begin(), late.end());
}

// One-tick tones (55 ms) one after another, back to back: each returns at its chained
// deadline, so the lateness stays that of the wake-up and does not add up.
void BM_ToneReturn(benchmark::State& state, Kind kind) {
    const auto speaker = speaker_of(kind);
    wait_ready(*speaker);
    std::vector<double> late;
    for (auto _ : state) {
        late.push_back(
            late_us(*speaker, Note{.frequency = kestrim::console::Hertz{523}, .ticks = Ticks{1}}));
    }
    report(state, late);
}

// The tune on a fresh speaker whose device is open, the first `notes` notes back to back:
// how far the whole tune strays from its length in ticks (62 for the six notes, 53 for the
// five-note ending), worst over the iterations, beside the goal of a millisecond.
void BM_JingleReturn(benchmark::State& state, Kind kind, std::size_t notes) {
    std::vector<Note> tune;
    int tune_ticks = 0;
    for (std::size_t k = 0; k < notes; ++k) {
        tune.push_back(note_of(kestrim::expert::jingle_notes.at(k)));
        tune_ticks += tune.back().ticks.count;
    }
    double tune_error_us = 0.0;
    for (auto _ : state) {
        const auto speaker = speaker_of(kind);
        state.PauseTiming();
        wait_ready(*speaker);
        state.ResumeTiming();
        const auto start = Clock::now();
        for (const Note& note : tune) {
            speaker->tone(note.frequency, note.ticks);
        }
        const auto error =
            Clock::now() - start - kestrim::console::ticks_to_duration(Ticks{tune_ticks});
        tune_error_us =
            std::max(tune_error_us, std::chrono::duration<double, std::micro>(error).count());
    }
    state.counters["ticks"] = tune_ticks;
    state.counters["tune_late_us"] = tune_error_us;
    state.counters["goal_us"] = 1000;
}

// From the speaker's construction (at start-up) to its device being open: the construction
// alone must not hold up the first frame, and the device should be ready long before the
// first tune (the story's first tune comes after several scenes).
void BM_DeviceReady(benchmark::State& state) {
    double construct_us = 0.0;
    double ready_ms = 0.0;
    int failed = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto speaker = kestrim::platform::make_device_speaker("default");
        const auto built = Clock::now();
        if (speaker->wait_opened(Clock::now() + std::chrono::seconds{5}) !=
            kestrim::platform::DeviceState::ready) {
            ++failed;
        }
        const auto ready = Clock::now();
        construct_us = std::max(construct_us,
                                std::chrono::duration<double, std::micro>(built - start).count());
        ready_ms =
            std::max(ready_ms, std::chrono::duration<double, std::milli>(ready - start).count());
    }
    state.counters["construct_us"] = construct_us;
    state.counters["construct_goal_us"] = 1000;
    state.counters["ready_ms"] = ready_ms;
    state.counters["ready_goal_ms"] = 500;
    state.counters["not_ready"] = failed;
}

BENCHMARK_CAPTURE(BM_ToneReturn, silent, Kind::silent)
    ->Iterations(40)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToneReturn, alsa, Kind::alsa)
    ->Iterations(40)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JingleReturn, silent_62_ticks, Kind::silent, 6)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JingleReturn, silent_53_ticks, Kind::silent, 5)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JingleReturn, alsa_62_ticks, Kind::alsa, 6)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JingleReturn, alsa_53_ticks, Kind::alsa, 5)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceReady)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

// ALSA's configuration for the run: "default" is the file plugin writing to /dev/null.
class FilePluginConfig {
public:
    FilePluginConfig() {
        std::string pattern = (fs::temp_directory_path() / "kestrim-sound-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            dir_ = pattern;
            const fs::path conf = dir_ / "asound.conf";
            std::ofstream(conf) << "pcm.!default { type file slave.pcm { type null } "
                                   "file \"/dev/null\" format \"raw\" }\n";
            setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
        }
    }
    FilePluginConfig(const FilePluginConfig&) = delete;
    FilePluginConfig& operator=(const FilePluginConfig&) = delete;
    ~FilePluginConfig() {
        if (!dir_.empty()) {
            std::error_code ignored;
            fs::remove_all(dir_, ignored);
        }
    }

private:
    fs::path dir_;
};

}  // namespace

// With --sound=default the ALSA speaker plays on this machine's own "default" device (on a
// desktop, its sound server) instead of the file plugin.
int main(int argc, char** argv) {
    bool own_default = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--sound=default") {
            own_default = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    std::optional<FilePluginConfig> config;
    if (!own_default) {
        config.emplace();
    }
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    benchmark::AddCustomContext("sound", !kestrim::platform::sound_built_in()
                                             ? "built without ALSA: both speakers are silent"
                                         : own_default ? "ALSA's default device of this machine"
                                                       : "ALSA file plugin over a null device");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
