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
    void tone(std::uint16_t /*frequency*/, console::Ticks ticks) override {
        sleep_until(std::chrono::steady_clock::now() + console::ticks_to_duration(ticks));
    }
};

}  // namespace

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
