// How far each tone's return lands after its deadline, for the silent speaker and for the
// ALSA speaker on the file plugin (over a null device, so no sound card is needed and no
// sound server takes the stream). The time per iteration is the tone itself; the figures
// that matter are the lateness counters, in microseconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kestrim/console/console.hpp"
#include "kestrim/expert/endings.hpp"
#include "kestrim/platform/speakers.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kestrim::console::Console;
using kestrim::console::Speaker;
using kestrim::console::Ticks;

enum class Kind { silent, alsa_file };

std::unique_ptr<Speaker> speaker_of(Kind kind) {
    return kind == Kind::silent ? kestrim::platform::make_silent_speaker()
                                : kestrim::platform::make_speaker();
}

struct Note {
    std::uint16_t frequency;
    int ticks;
};

// A note of the story's tune as the speaker gets it: its duration cut to whole ticks.
Note note_of(const kestrim::expert::JingleNote& n) {
    return {.frequency = n.frequency, .ticks = Console::ticks_for(n.duration).count};
}

double late_us(Speaker& speaker, const Note& note) {
    const auto start = Clock::now();
    speaker.tone(note.frequency, Ticks{note.ticks});
    const auto late = Clock::now() - start - kestrim::console::ticks_to_duration(Ticks{note.ticks});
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

// One-tick tones (55 ms) one after another; the first also opens the device.
void BM_ToneReturn(benchmark::State& state, Kind kind) {
    const auto speaker = speaker_of(kind);
    std::vector<double> late;
    for (auto _ : state) {
        late.push_back(late_us(*speaker, Note{523, 1}));
    }
    report(state, late);
}

// The six notes of the jingle on a fresh speaker, and how far the whole tune strays from its
// length in ticks.
void BM_JingleReturn(benchmark::State& state, Kind kind) {
    std::vector<Note> tune;
    int tune_ticks = 0;
    for (const kestrim::expert::JingleNote& n : kestrim::expert::jingle_notes) {
        tune.push_back(note_of(n));
        tune_ticks += tune.back().ticks;
    }
    std::vector<double> late;
    double tune_error_us = 0.0;
    for (auto _ : state) {
        const auto speaker = speaker_of(kind);
        const auto start = Clock::now();
        for (const Note& note : tune) {
            late.push_back(late_us(*speaker, note));
        }
        const auto error =
            Clock::now() - start - kestrim::console::ticks_to_duration(Ticks{tune_ticks});
        tune_error_us =
            std::max(tune_error_us, std::chrono::duration<double, std::micro>(error).count());
    }
    report(state, late);
    state.counters["tune_late_us"] = tune_error_us;
}

BENCHMARK_CAPTURE(BM_ToneReturn, silent, Kind::silent)
    ->Iterations(40)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToneReturn, alsa_file, Kind::alsa_file)
    ->Iterations(40)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JingleReturn, silent, Kind::silent)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JingleReturn, alsa_file, Kind::alsa_file)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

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

int main(int argc, char** argv) {
    const FilePluginConfig config;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::AddCustomContext("sound", kestrim::platform::sound_built_in()
                                             ? "ALSA file plugin over a null device"
                                             : "built without ALSA: both speakers are silent");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
