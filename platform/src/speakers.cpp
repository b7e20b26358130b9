/*
 * Makes the console's speakers: one on an ALSA device where ALSA is built in, otherwise a silent
 * one that only keeps time. The silent speaker turns ticks into a length and sleeps to an absolute
 * deadline, so tones still take their time.
 */
#include "kestrim/platform/speakers.hpp"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>

#if defined(KESTRIM_HAVE_ALSA)
#include "alsa/alsa_speaker.hpp"
#endif

namespace kestrim::platform {

namespace {

class SilentSpeaker final : public console::Speaker {
public:
    void tone(std::uint16_t /*frequency*/, console::Ticks ticks) override {
        // The deadline counts from this call, so time spent between tones adds to the tune.
        sleep_until(std::chrono::steady_clock::now() + tone_length(ticks));
    }
};

}  // namespace

std::chrono::nanoseconds tone_length(console::Ticks ticks) {
    const double seconds = ticks.count / console::ticks_per_second;
    return std::chrono::nanoseconds{static_cast<std::int64_t>(std::llround(seconds * 1e9))};
}

void sleep_until(std::chrono::steady_clock::time_point deadline) {
    // steady_clock is CLOCK_MONOTONIC; an absolute deadline makes a retry after a signal
    // sleep only for what is left.
    const auto since_epoch = deadline.time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    // The part left after whole seconds keeps tv_nsec below one billion: 2.5 s gives 2 and
    // 500000000.
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs);
    timespec ts{};
    ts.tv_sec = static_cast<std::time_t>(secs.count());
    ts.tv_nsec = static_cast<long>(nanos.count());
    // clock_nanosleep returns its error instead of setting errno; any result but EINTR ends the
    // wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

std::unique_ptr<console::Speaker> make_silent_speaker() {
    return std::make_unique<SilentSpeaker>();
}

std::unique_ptr<console::Speaker> make_speaker() {
    return make_speaker("default");
}

#if defined(KESTRIM_HAVE_ALSA)

std::unique_ptr<console::Speaker> make_speaker(const std::string& device) {
    return make_alsa_speaker(device);
}

bool sound_built_in() {
    return true;
}

#else

std::unique_ptr<console::Speaker> make_speaker(const std::string& /*device*/) {
    return make_silent_speaker();
}

bool sound_built_in() {
    return false;
}

#endif

}  // namespace kestrim::platform
