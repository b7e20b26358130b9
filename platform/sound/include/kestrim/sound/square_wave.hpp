#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestrim/console/types.hpp"

namespace kestrim::platform {

// The sample rate the speaker asks the sound device for.
inline constexpr unsigned tone_sample_rate = 48000;

// The number of frames of a tone of `ticks` PC clock ticks at `rate` frames a second.
[[nodiscard]] std::size_t tone_frames(console::Ticks ticks, unsigned rate);

// The PC speaker's square wave, made fit for a sampled output: band-limited (PolyBLEP) so
// that its harmonics above half the sample rate do not fold back as inharmonic whistles, and
// faded in and out over a few milliseconds so that the jump to and from silence at each edge
// of a note does not click. The phase runs on from one note to the next, as the PC's timer
// did.
class SquareWave {
public:
    // Peak level as a fraction of full scale: a bare square wave is loud.
    static constexpr double amplitude = 0.3;
    // The fade at each edge of a note, in milliseconds.
    static constexpr double fade_ms = 4.0;

    explicit SquareWave(unsigned rate) : rate_(rate) {}

    // Appends `frames` mono S16 samples of a note at `frequency` hertz. A frequency at or above
    // half the sample rate has no harmonic the output can carry, and is silent.
    void note(console::Hertz frequency, std::size_t frames, std::vector<std::int16_t>& out);

    [[nodiscard]] unsigned rate() const { return rate_; }
    [[nodiscard]] std::size_t fade_frames() const;

private:
    unsigned rate_;
    double phase_ = 0.0;  // in cycles, in [0, 1)
};

}  // namespace kestrim::platform
