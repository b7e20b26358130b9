#include "kestrim/platform/speakers.hpp"

#include <cstdint>

#include "kestrim/platform/tone_clock.hpp"

#if defined(KESTRIM_HAVE_ALSA)
#include "alsa/alsa_speaker.hpp"
#endif

namespace kestrim::platform {

namespace {

class SilentSpeaker final : public console::Speaker {
public:
    explicit SilentSpeaker(ToneClock& clock) : clock_(clock) {}

    void tone(std::uint16_t /*frequency*/, console::Ticks ticks) override {
        clock_.sleep_until(deadlines_.next(clock_.now(), ticks).deadline);
    }

private:
    ToneClock& clock_;
    ToneDeadlines deadlines_;
};

#if !defined(KESTRIM_HAVE_ALSA)
// A build without ALSA has no device to open: its speaker is silent from the start.
class NoDeviceSpeaker final : public DeviceSpeaker {
public:
    void tone(std::uint16_t frequency, console::Ticks ticks) override {
        silent_.tone(frequency, ticks);
    }
    [[nodiscard]] DeviceState wait_opened(ToneTime /*limit*/) override {
        return DeviceState::failed;
    }

private:
    SilentSpeaker silent_{monotonic_clock()};
};
#endif

}  // namespace

std::unique_ptr<console::Speaker> make_silent_speaker() {
    return make_silent_speaker(monotonic_clock());
}

std::unique_ptr<console::Speaker> make_silent_speaker(ToneClock& clock) {
    return std::make_unique<SilentSpeaker>(clock);
}

std::unique_ptr<console::Speaker> make_speaker() {
    return make_device_speaker("default");
}

#if defined(KESTRIM_HAVE_ALSA)

std::unique_ptr<DeviceSpeaker> make_device_speaker(const std::string& device) {
    return make_alsa_speaker(device);
}

bool sound_built_in() {
    return true;
}

#else

std::unique_ptr<DeviceSpeaker> make_device_speaker(const std::string& /*device*/) {
    return std::make_unique<NoDeviceSpeaker>();
}

bool sound_built_in() {
    return false;
}

#endif

}  // namespace kestrim::platform
