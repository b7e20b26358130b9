#include "kestrim/sound/square_wave.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace {

using kestrim::console::Hertz;
using kestrim::platform::SquareWave;

constexpr unsigned rate = 48000;
constexpr double peak = SquareWave::amplitude * 32767.0;

// Power of the sinusoid at `frequency` in `x` (Goertzel), as a fraction of full power.
double power_at(const std::vector<double>& x, double frequency) {
    const double w = 2.0 * std::numbers::pi * frequency / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (const double v : x) {
        const double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double re = s1 - s2 * std::cos(w);
    const double im = s2 * std::sin(w);
    const auto n = static_cast<double>(x.size());
    return 2.0 * (re * re + im * im) / (n * n);
}

// Share of the power of `x` that lies off the square wave's harmonics: what a naive square
// folds back from above half the sample rate. `x` holds a whole number of periods.
double inharmonic_share(const std::vector<double>& x, int frequency) {
    double total = 0.0;
    for (const double v : x) {
        total += v * v;
    }
    total /= static_cast<double>(x.size());
    double harmonics = 0.0;
    for (int k = 1; k * frequency < static_cast<int>(rate / 2); k += 2) {
        harmonics += power_at(x, k * frequency);
    }
    return (total - harmonics) / total;
}

// One second of a steady note, fades cut off.
std::vector<double> steady_second(int frequency) {
    SquareWave wave(rate);
    std::vector<std::int16_t> samples;
    const std::size_t fade = wave.fade_frames();
    wave.note(Hertz{static_cast<std::uint16_t>(frequency)}, rate + 2 * fade, samples);
    return {samples.begin() + static_cast<std::ptrdiff_t>(fade),
            samples.end() - static_cast<std::ptrdiff_t>(fade)};
}

class TuneFrequency : public testing::TestWithParam<int> {};

// A naive square at these frequencies puts about -20 dB of its power on inharmonic aliases;
// the band-limited one stays below -30 dB.
TEST_P(TuneFrequency, AliasesStayFarBelowTheTone) {
    const double share = inharmonic_share(steady_second(GetParam()), GetParam());
    EXPECT_LT(10.0 * std::log10(share), -30.0);
}

// The first and last samples of a note are near silence and the level rises smoothly, so
// neither edge clicks; in between the note is at full level.
TEST_P(TuneFrequency, NoteFadesInAndOutAtItsEdges) {
    SquareWave wave(rate);
    std::vector<std::int16_t> s;
    const std::size_t frames = 23728;  // 9 ticks
    wave.note(Hertz{static_cast<std::uint16_t>(GetParam())}, frames, s);
    ASSERT_EQ(s.size(), frames);
    const std::size_t fade = wave.fade_frames();
    ASSERT_GE(fade, rate / 1000);  // at least a millisecond
    EXPECT_LT(std::abs(s.front()), 0.01 * peak);
    EXPECT_LT(std::abs(s.back()), 0.01 * peak);
    const auto max_abs = [&](std::size_t from, std::size_t to) {
        int m = 0;
        for (std::size_t i = from; i < to; ++i) {
            m = std::max(m, std::abs(static_cast<int>(s[i])));
        }
        return m;
    };
    EXPECT_LT(max_abs(0, fade / 4), 0.2 * peak);
    EXPECT_LT(max_abs(frames - fade / 4, frames), 0.2 * peak);
    EXPECT_GT(max_abs(fade, frames - fade), 0.95 * peak);
    EXPECT_LE(max_abs(0, frames), peak + 1);
}

INSTANTIATE_TEST_SUITE_P(Jingle, TuneFrequency, testing::Values(523, 587, 659, 698));

// Two notes in a row continue one waveform: outside the fades they match one long note
// sample for sample, which a phase restarted at each note would not.
TEST(SquareWave, PhaseRunsOnFromNoteToNote) {
    const std::size_t first = 34273;  // 13 ticks: 373.4 cycles at 523 Hz
    const std::size_t second = 23728;
    SquareWave split(rate);
    std::vector<std::int16_t> two;
    split.note(Hertz{523}, first, two);
    split.note(Hertz{523}, second, two);
    SquareWave whole(rate);
    std::vector<std::int16_t> one;
    whole.note(Hertz{523}, first + second, one);
    ASSERT_EQ(two.size(), one.size());

    const std::size_t fade = split.fade_frames();
    int worst = 0;
    for (std::size_t i = first + fade; i < first + second - fade; ++i) {
        worst = std::max(worst, std::abs(two[i] - one[i]));
    }
    EXPECT_LE(worst, 1);
}

// A frequency the sample rate cannot carry has no band-limited form but silence; its frames
// still count, so the stream keeps its length.
TEST(SquareWave, FrequencyAboveHalfTheRateIsSilent) {
    for (const std::uint16_t frequency : {std::uint16_t{24000}, std::uint16_t{65535}}) {
        SquareWave wave(rate);
        std::vector<std::int16_t> s;
        wave.note(Hertz{frequency}, 480, s);
        ASSERT_EQ(s.size(), 480U);
        EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](std::int16_t v) { return v == 0; }))
            << frequency;
    }
}

}  // namespace
