// The speakers in real time. ALSA is pointed at a configuration of its own, whose "default"
// device leads to a recording: ALSA's file plugin over a null device (every sample written,
// with no sound card), or a sound server of a desktop started here with a null sink whose
// monitor is recorded. The same analysis of the tune holds for every route.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestrim/sound/speakers.hpp"
#include "kestrim/sound/square_wave.hpp"
#include "sound_routes.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kestrim::console::Hertz;
using kestrim::console::Ticks;
using kestrim::platform::DeviceState;
using kestrim::platform::make_device_speaker;
using kestrim::platform::make_silent_speaker;
using kestrim::platform::SquareWave;
using kestrim::sound_test::AlsaConfig;
using kestrim::sound_test::Recording;
using kestrim::sound_test::Route;

constexpr double pc_ticks_per_second = kestrim::console::ticks_per_second;

struct Note {
    kestrim::console::Hertz frequency;
    int ticks;
};
constexpr std::array<Note, 6> jingle{{{Hertz{523}, 13},
                                      {Hertz{523}, 9},
                                      {Hertz{587}, 9},
                                      {Hertz{523}, 13},
                                      {Hertz{659}, 9},
                                      {Hertz{698}, 9}}};

// A return later than this after the deadline counts as late. Loose, for a loaded two-core
// machine running the suite in parallel; the recorded samples check each length to a
// millisecond or two.
constexpr auto late_bound = std::chrono::milliseconds{200};
// How long a device may take to open here.
constexpr auto open_bound = std::chrono::seconds{5};

double ms_of_ticks(int ticks) {
    return ticks * 1000.0 / pc_ticks_per_second;
}

// Plays the notes back to back and gives how long after its deadline each call returned, the
// deadlines counting on from the first call, or from `waited` after it: the tune lasts the sum
// of its ticks.
std::vector<double> play_tune(kestrim::console::Speaker& speaker, const std::vector<Note>& notes,
                              std::chrono::milliseconds waited = {}) {
    std::vector<double> late_ms;
    const auto start = Clock::now() + waited;
    int ticks = 0;
    for (const Note& note : notes) {
        speaker.tone(note.frequency, Ticks{note.ticks});
        ticks += note.ticks;
        const std::chrono::duration<double, std::milli> since = Clock::now() - start;
        late_ms.push_back(since.count() - ms_of_ticks(ticks));
    }
    return late_ms;
}

void expect_on_time(const std::vector<double>& late_ms) {
    for (std::size_t k = 0; k < late_ms.size(); ++k) {
        EXPECT_GE(late_ms[k], 0.0) << "note " << k + 1 << " returned before its deadline";
        EXPECT_LT(late_ms[k], static_cast<double>(late_bound.count()))
            << "note " << k + 1 << " returned late";
    }
}

// A note as heard in the recording: the first and last samples above half the peak level.
// Within a note only the edges of the square dip below it, for a sample or two; between
// notes the fades make a dip of a few milliseconds.
struct HeardNote {
    std::size_t first_loud = 0;
    std::size_t last_loud = 0;
};

std::vector<HeardNote> find_notes(const Recording& rec) {
    int peak = 0;
    for (const std::int16_t v : rec.samples) {
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    const std::size_t min_gap = rec.rate / 1000;
    std::vector<HeardNote> notes;
    std::size_t quiet = min_gap;
    for (std::size_t i = 0; i < rec.samples.size(); ++i) {
        if (2 * std::abs(static_cast<int>(rec.samples[i])) <= peak) {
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

double frequency_of(const std::vector<double>& crossings, unsigned rate) {
    return static_cast<double>(crossings.size() - 1) * rate /
           (crossings.back() - crossings.front());
}

// The largest departure of one period from the mean, as a share of it: samples lost or
// repeated inside a note shift a crossing.
double worst_period_error(const std::vector<double>& crossings) {
    const double mean =
        (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
    double worst = 0.0;
    for (std::size_t i = 1; i < crossings.size(); ++i) {
        worst = std::max(worst, std::abs(crossings[i] - crossings[i - 1] - mean) / mean);
    }
    return worst;
}

// The whole tune in the recording: six notes back to back, each at its frequency within
// 1 Hz, onset to onset as long as its ticks within `tolerance_ms` (the first note whole), no
// gap or glitch inside a note, and the phase running on across notes.
void expect_jingle(const Recording& rec, double tolerance_ms) {
    ASSERT_GT(rec.rate, 0U);
    const std::vector<HeardNote> heard = find_notes(rec);
    ASSERT_EQ(heard.size(), jingle.size());
    const auto fade = static_cast<double>(SquareWave(rec.rate).fade_frames());
    const auto ms_of_frames = [&rec](double frames) { return frames * 1000.0 / rec.rate; };
    std::vector<std::vector<double>> crossings;
    for (std::size_t k = 0; k < heard.size(); ++k) {
        SCOPED_TRACE("note " + std::to_string(k + 1));
        // Onset to onset. The last note has no onset after it: its loud span, plus the two
        // halves of its fades that lie below half level.
        const double frames =
            k + 1 < heard.size()
                ? static_cast<double>(heard[k + 1].first_loud - heard[k].first_loud)
                : static_cast<double>(heard[k].last_loud + 1 - heard[k].first_loud) + fade;
        EXPECT_NEAR(ms_of_frames(frames), ms_of_ticks(jingle[k].ticks), tolerance_ms);

        crossings.push_back(rising_crossings(rec.samples, heard[k].first_loud, heard[k].last_loud));
        ASSERT_GT(crossings.back().size(), 100U);
        EXPECT_NEAR(frequency_of(crossings.back(), rec.rate), jingle[k].frequency.value, 1.0);
        EXPECT_LT(worst_period_error(crossings.back()), 0.02);
    }

    // Notes 1 and 2 are both 523 Hz: the second continues the first's grid of periods.
    const double period = static_cast<double>(rec.rate) / 523.0;
    const double drift = std::remainder(crossings[1].front() - crossings[0].back(), period);
    EXPECT_LT(std::abs(drift), 0.05 * period);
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

class SpeakerRoute : public testing::TestWithParam<Route> {};

// The whole tune through ALSA's "default" device on each route, recorded, with every call
// returning at its deadline and nothing printed.
TEST_P(SpeakerRoute, PlaysTheJingleWholeAndOnTime) {
    if (!kestrim::platform::sound_built_in()) {
        GTEST_SKIP() << "built without ALSA";
    }
    if (const auto missing = kestrim::sound_test::route_missing(GetParam())) {
        GTEST_SKIP() << *missing;
    }
    const AlsaConfig config;
    std::string why;
    const auto route = kestrim::sound_test::open_route(GetParam(), config, why);
    ASSERT_TRUE(route) << why;
    {
        StderrCapture err(config.dir() / "stderr");
        const auto speaker = make_device_speaker("default");
        ASSERT_EQ(speaker->wait_opened(Clock::now() + open_bound), DeviceState::ready);
        // Only now: a server changes its sink's latency for a new stream, and a recording of
        // the monitor that is already running loses a stretch at that moment.
        ASSERT_TRUE(route->start_recording(why)) << why;
        expect_on_time(play_tune(*speaker, {jingle.begin(), jingle.end()}));
        EXPECT_EQ(err.finish(), "");
    }
    const std::optional<Recording> rec = route->finish_recording(why);
    ASSERT_TRUE(rec) << why;
    // The file plugin has every sample where it was written; a server's clock adds a little.
    expect_jingle(*rec, GetParam() == Route::file_plugin ? 1.0 : 2.0);
}

INSTANTIATE_TEST_SUITE_P(Alsa, SpeakerRoute,
                         testing::Values(Route::file_plugin, Route::pulseaudio,
                                         Route::pipewire_pulse, Route::pipewire_alsa),
                         [](const testing::TestParamInfo<Route>& param) {
                             return std::string(kestrim::sound_test::route_name(param.param));
                         });

class FrozenServer : public testing::TestWithParam<Route> {};

// A sound server stopped (SIGSTOP) once the device is open, so that calls into the sound
// library wait for it: the tune still keeps its time, and the speaker goes within its bounded
// end instead of waiting for the server to close the stream.
TEST_P(FrozenServer, HoldsNeitherTheTuneNorTheEnd) {
    if (!kestrim::platform::sound_built_in()) {
        GTEST_SKIP() << "built without ALSA";
    }
    if (const auto missing = kestrim::sound_test::route_missing(GetParam())) {
        GTEST_SKIP() << *missing;
    }
    const AlsaConfig config;
    std::string why;
    const auto route = kestrim::sound_test::open_route(GetParam(), config, why);
    ASSERT_TRUE(route) << why;
    auto speaker = make_device_speaker("default");
    ASSERT_EQ(speaker->wait_opened(Clock::now() + open_bound), DeviceState::ready);
    route->freeze(true);
    const std::vector<double> late =
        play_tune(*speaker, {Note{Hertz{523}, 2}, Note{Hertz{659}, 2}});
    const auto before = Clock::now();
    speaker.reset();
    const auto end_took = Clock::now() - before;
    route->freeze(false);
    expect_on_time(late);
    EXPECT_LT(end_took, kestrim::platform::close_wait + kestrim::platform::cut_wait + late_bound);
}

INSTANTIATE_TEST_SUITE_P(Alsa, FrozenServer,
                         testing::Values(Route::pulseaudio, Route::pipewire_pulse),
                         [](const testing::TestParamInfo<Route>& param) {
                             return std::string(kestrim::sound_test::route_name(param.param));
                         });

// A recorder on the sink's monitor, as level meters and recorders on a desktop have, through
// many tunes, each on a speaker of its own (opened, played, closed, as one run of the story
// does): the server is still there at the end, and the recording holds every tune. The sink
// has the stream's own format, so the server hands the stream's own blocks to the monitor.
TEST(AlsaSpeaker, AWatchedSinkOutlivesManyTunes) {
    if (!kestrim::platform::sound_built_in()) {
        GTEST_SKIP() << "built without ALSA";
    }
    if (const auto missing = kestrim::sound_test::route_missing(Route::pulseaudio)) {
        GTEST_SKIP() << *missing;
    }
    constexpr int tunes = 20;
    const std::vector<Note> tune{{Hertz{523}, 1}, {Hertz{659}, 1}};
    const AlsaConfig config;
    std::string why;
    const auto route = kestrim::sound_test::open_route(Route::pulseaudio, config, why);
    ASSERT_TRUE(route) << why;
    ASSERT_TRUE(route->start_recording(why)) << why;
    for (int k = 0; k < tunes && route->servers_running(); ++k) {
        const auto speaker = make_device_speaker("default");
        ASSERT_EQ(speaker->wait_opened(Clock::now() + open_bound), DeviceState::ready)
            << "tune " << k + 1;
        static_cast<void>(play_tune(*speaker, tune));
    }
    EXPECT_TRUE(route->servers_running()) << "the sound server has gone";
    const std::optional<Recording> rec = route->finish_recording(why);
    ASSERT_TRUE(rec) << why;
    EXPECT_EQ(find_notes(*rec).size(), tunes * tune.size());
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
        const auto speaker = make_device_speaker(c.device);
        EXPECT_EQ(speaker->wait_opened(Clock::now() + open_bound), DeviceState::failed);
        expect_on_time(play_tune(*speaker, {Note{Hertz{523}, 1}, Note{Hertz{659}, 2}}));
        EXPECT_EQ(err.finish(), "");
    }
}

// A server that takes the connection and never answers: the device is still opening when the
// tune comes. Its first note waits for the opening as long as it may, then the tune passes in
// silence on time from there, and the speaker goes without waiting for the opening to end.
TEST(AlsaSpeaker, PlaysSilentlyOnTimeWhileTheDeviceIsStillOpening) {
    if (!kestrim::platform::sound_built_in()) {
        GTEST_SKIP() << "built without ALSA";
    }
    if (const auto missing = kestrim::sound_test::route_missing(Route::pulseaudio)) {
        GTEST_SKIP() << *missing;
    }
    const AlsaConfig config;
    const fs::path socket_path = config.dir() / "mute";
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    config.set_default(R"({ type pulse server "unix:)" + socket_path.string() + R"(" })");
    auto speaker = make_device_speaker("default");
    EXPECT_EQ(speaker->wait_opened(Clock::now() + std::chrono::milliseconds{100}),
              DeviceState::opening);
    expect_on_time(play_tune(*speaker, {Note{Hertz{523}, 2}, Note{Hertz{659}, 2}},
                             kestrim::platform::first_note_wait));
    const auto before = Clock::now();
    speaker.reset();
    EXPECT_LT(Clock::now() - before, late_bound);
    // The opening fails once the server goes.
    close(listener);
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
    const std::vector<double> late = play_tune(*speaker, {Note{Hertz{523}, 3}});
    interrupter.join();
    sigaction(SIGUSR1, &old, nullptr);

    EXPECT_EQ(signals_seen.load(), 1);
    expect_on_time(late);
}

}  // namespace
