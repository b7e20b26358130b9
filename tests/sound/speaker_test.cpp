// The speakers in real time. ALSA is pointed at a configuration of its own, whose "default"
// device is the file plugin over a null device: it records every sample written, with no
// sound card, and no sound server can take the stream over.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestrim/platform/speakers.hpp"
#include "kestrim/platform/square_wave.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kestrim::console::Ticks;
using kestrim::platform::make_silent_speaker;
using kestrim::platform::make_speaker;
using kestrim::platform::SquareWave;

constexpr unsigned rate = 48000;
constexpr double pc_ticks_per_second = 18.2065;

struct Note {
    std::uint16_t frequency;
    int ticks;
};
constexpr std::array<Note, 6> jingle{
    {{523, 13}, {523, 9}, {587, 9}, {523, 13}, {659, 9}, {698, 9}}};

// A return later than this after the deadline counts as late. Loose, for a loaded two-core
// machine running the suite in parallel; the recorded samples check each length to 1 ms.
constexpr auto late_bound = std::chrono::milliseconds{200};

// A scratch folder, and ALSA's configuration path pointed into it while the object lives.
class AlsaConfig {
public:
    AlsaConfig() {
        std::string pattern = (fs::temp_directory_path() / "kestrim-sound-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "no scratch folder";
        }
        dir_ = pattern;
        if (const char* old = std::getenv("ALSA_CONFIG_PATH")) {
            saved_ = old;
        }
    }
    // Makes `pcm` the whole configuration's "default" device.
    void set_default(const std::string& pcm) const {
        const fs::path conf = dir_ / "asound.conf";
        std::ofstream(conf) << "pcm.!default " << pcm << "\n";
        setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    }
    AlsaConfig(const AlsaConfig&) = delete;
    AlsaConfig& operator=(const AlsaConfig&) = delete;
    ~AlsaConfig() {
        if (saved_) {
            setenv("ALSA_CONFIG_PATH", saved_->c_str(), 1);
        } else {
            unsetenv("ALSA_CONFIG_PATH");
        }
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    [[nodiscard]] const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
    std::optional<std::string> saved_;
};

std::string file_plugin(const fs::path& raw) {
    return R"({ type file slave.pcm { type null } file ")" + raw.string() + R"(" format "raw" })";
}

std::vector<std::int16_t> read_samples(const fs::path& raw) {
    std::ifstream in(raw, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto lo = static_cast<unsigned char>(bytes[2 * i]);
        const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    }
    return samples;
}

// A note as heard in the recording: the first and last samples above half the peak level.
// Within a note only the edges of the square dip below it, for a sample or two; between
// notes the fades make a dip of a few milliseconds.
struct HeardNote {
    std::size_t first_loud = 0;
    std::size_t last_loud = 0;
};

std::vector<HeardNote> find_notes(const std::vector<std::int16_t>& s) {
    int peak = 0;
    for (const std::int16_t v : s) {
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    const std::size_t min_gap = rate / 1000;
    std::vector<HeardNote> notes;
    std::size_t quiet = min_gap;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (2 * std::abs(static_cast<int>(s[i])) <= peak) {
            ++quiet;
            continue;
        }
        if (quiet >= min_gap) {
            notes.push_back({i, i});
        }
        notes.back().last_loud = i;
        quiet = 0;
    }
    return notes;
}

// The times, in samples, at which the wave crosses zero upwards within [from, to).
std::vector<double> rising_crossings(const std::vector<std::int16_t>& s, std::size_t from,
                                     std::size_t to) {
    std::vector<double> times;
    for (std::size_t i = from + 1; i < to; ++i) {
        const double a = s[i - 1];
        const double b = s[i];
        if (a < 0 && b >= 0) {
            times.push_back(static_cast<double>(i - 1) + a / (a - b));
        }
    }
    return times;
}

double frequency_of(const std::vector<double>& crossings) {
    return static_cast<double>(crossings.size() - 1) * rate /
           (crossings.back() - crossings.front());
}

double ms_of_ticks(int ticks) {
    return ticks * 1000.0 / pc_ticks_per_second;
}
double ms_of_frames(double frames) {
    return frames * 1000.0 / rate;
}

// Plays one tone, and gives how long after its deadline (from the call) it returned.
std::chrono::duration<double, std::milli> lateness(kestrim::console::Speaker& speaker,
                                                   const Note& note) {
    const auto start = Clock::now();
    speaker.tone(note.frequency, Ticks{note.ticks});
    const auto end = Clock::now();
    return end - start - std::chrono::duration<double, std::milli>(ms_of_ticks(note.ticks));
}

// Standard error sent into a file while the object lives.
class StderrCapture {
public:
    explicit StderrCapture(fs::path file) : file_(std::move(file)) {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    ~StderrCapture() { restore(); }

    std::string finish() {
        restore();
        std::ifstream in(file_);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }
    fs::path file_;
    int saved_ = -1;
};

// The whole tune through ALSA, recorded: six notes back to back, each at its frequency and
// of its length, the phase running on across them, and each call returning at its deadline.
TEST(AlsaSpeaker, PlaysTheJingleWithoutGapsAndReturnsAtEachDeadline) {
    if (!kestrim::platform::sound_built_in()) {
        GTEST_SKIP() << "built without ALSA";
    }
    const AlsaConfig config;
    const fs::path raw = config.dir() / "tune.raw";
    config.set_default(file_plugin(raw));

    std::vector<double> late_ms;
    {
        StderrCapture err(config.dir() / "stderr");
        const auto speaker = make_speaker();
        for (const Note& note : jingle) {
            late_ms.push_back(lateness(*speaker, note).count());
        }
        EXPECT_EQ(err.finish(), "");
    }

    for (std::size_t k = 0; k < late_ms.size(); ++k) {
        EXPECT_GE(late_ms[k], 0.0) << "note " << k + 1 << " returned before its deadline";
        EXPECT_LT(late_ms[k], static_cast<double>(late_bound.count()))
            << "note " << k + 1 << " returned late";
    }

    const std::vector<std::int16_t> s = read_samples(raw);
    const std::vector<HeardNote> heard = find_notes(s);
    ASSERT_EQ(heard.size(), jingle.size());
    const auto fade = static_cast<double>(SquareWave(rate).fade_frames());
    std::vector<std::vector<double>> crossings;
    for (std::size_t k = 0; k < heard.size(); ++k) {
        SCOPED_TRACE("note " + std::to_string(k + 1));
        // Onset to onset. The last note has no onset after it: its loud span, plus the two
        // halves of its fades that lie below half level.
        const double frames =
            k + 1 < heard.size()
                ? static_cast<double>(heard[k + 1].first_loud - heard[k].first_loud)
                : static_cast<double>(heard[k].last_loud + 1 - heard[k].first_loud) + fade;
        EXPECT_NEAR(ms_of_frames(frames), ms_of_ticks(jingle[k].ticks), 1.0);

        crossings.push_back(rising_crossings(s, heard[k].first_loud, heard[k].last_loud));
        ASSERT_GT(crossings.back().size(), 100U);
        EXPECT_NEAR(frequency_of(crossings.back()), jingle[k].frequency, 1.0);
    }

    // Notes 1 and 2 are both 523 Hz: the second continues the first's grid of periods.
    const double period = static_cast<double>(rate) / 523.0;
    const double drift = std::remainder(crossings[1].front() - crossings[0].back(), period);
    EXPECT_LT(std::abs(drift), 0.05 * period);
}

// No device: the same time passes, in silence, and nothing lands on the screen.
TEST(AlsaSpeaker, FallsBackToSilenceInTheSameTimeWithoutAMessage) {
    struct Case {
        const char* what;
        const char* device;
        std::string pcm_default;
    };
    const std::array<Case, 2> cases{{
        {"unknown device name", "kestrim-no-such-device", "{ type null }"},
        {"sound card missing", "default", "{ type hw card 31 }"},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const AlsaConfig config;
        config.set_default(c.pcm_default);
        StderrCapture err(config.dir() / "stderr");
        const auto speaker = make_speaker(c.device);
        for (const Note& note : {Note{523, 1}, Note{659, 2}}) {
            const double late = lateness(*speaker, note).count();
            EXPECT_GE(late, 0.0);
            EXPECT_LT(late, static_cast<double>(late_bound.count()));
        }
        EXPECT_EQ(err.finish(), "");
    }
}

std::atomic<int> signals_seen{0};
void count_signal(int /*sig*/) {
    signals_seen.fetch_add(1);
}

// A signal arriving mid-tone (a break request comes as one) interrupts the sleep, which must
// go on to the deadline: the tone plays to its end.
TEST(SilentSpeaker, KeepsTimeThroughASignal) {
    struct sigaction action {};
    struct sigaction old {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the sleep does see EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
    signals_seen = 0;

    const auto speaker = make_silent_speaker();
    const pthread_t sleeper = pthread_self();
    std::thread interrupter([sleeper] {
        std::this_thread::sleep_for(std::chrono::milliseconds{40});
        pthread_kill(sleeper, SIGUSR1);
    });
    const double late = lateness(*speaker, Note{523, 3}).count();
    interrupter.join();
    sigaction(SIGUSR1, &old, nullptr);

    EXPECT_EQ(signals_seen.load(), 1);
    EXPECT_GE(late, 0.0);
    EXPECT_LT(late, static_cast<double>(late_bound.count()));
}

}  // namespace
