#include "kestrim/sound/square_wave.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrim::platform {

namespace {

// The correction that rounds off a unit step at phase 0 over one sample on each side, `t`
// being the phase and `dt` the phase advance per sample.
double poly_blep(double t, double dt) {
    if (t < dt) {
        const double x = t / dt;
        return x + x - x * x - 1.0;
    }
    if (t > 1.0 - dt) {
        const double x = (t - 1.0) / dt;
        return x * x + x + x + 1.0;
    }
    return 0.0;
}

// A raised-cosine ramp: its slope is zero at both ends, so the fade itself adds no corner.
double ramp(std::size_t i, std::size_t length) {
    const double x = (static_cast<double>(i) + 0.5) / static_cast<double>(length);
    const double s = std::sin(x * std::numbers::pi / 2.0);
    return s * s;
}

}  // namespace

std::size_t tone_frames(console::Ticks ticks, unsigned rate) {
    return static_cast<std::size_t>(
        std::llround(ticks.count * static_cast<double>(rate) / console::ticks_per_second));
}

std::size_t SquareWave::fade_frames() const {
    return static_cast<std::size_t>(std::lround(fade_ms * rate_ / 1000.0));
}

void SquareWave::note(console::Hertz frequency, std::size_t frames,
                      std::vector<std::int16_t>& out) {
    const double dt = static_cast<double>(frequency.value) / rate_;
    if (dt >= 0.5) {
        out.insert(out.end(), frames, 0);
        return;
    }
    const std::size_t fade = std::min(fade_frames(), frames / 2);
    const double peak = amplitude * 32767.0;
    out.reserve(out.size() + frames);
    for (std::size_t i = 0; i < frames; ++i) {
        double v = phase_ < 0.5 ? 1.0 : -1.0;
        v += poly_blep(phase_, dt);
        double falling = phase_ + 0.5;
        if (falling >= 1.0) {
            falling -= 1.0;
        }
        v -= poly_blep(falling, dt);

        double gain = 1.0;
        if (i < fade) {
            gain = ramp(i, fade);
        } else if (frames - 1 - i < fade) {
            gain = ramp(frames - 1 - i, fade);
        }
        const double s = std::clamp(v * gain * peak, -32767.0, 32767.0);
        out.push_back(static_cast<std::int16_t>(std::lround(s)));

        phase_ += dt;
        if (phase_ >= 1.0) {
            phase_ -= 1.0;
        }
    }
}

}  // namespace kestrim::platform
