#pragma once

#include <memory>
#include <string>

#include "kestrim/console/devices.hpp"
#include "kestrim/platform/tone_clock.hpp"

namespace kestrim::platform {

// How far the opening of a speaker's sound device has got.
enum class DeviceState { opening, ready, failed };

// A speaker on a sound device. The device opens on a thread of its own from the speaker's
// construction, so that neither the first frame nor the first note waits for a slow sound
// server. A tune whose first note comes while the device is still opening plays in silence,
// and so does every tune once the device has failed; the time is the same either way.
class DeviceSpeaker : public console::Speaker {
public:
    // Waits at most until `limit` for the opening to end, and tells how it stands.
    [[nodiscard]] virtual DeviceState wait_opened(ToneTime limit) = 0;
};

// The speaker of this machine: ALSA's "default" device when it can be opened and the build
// has ALSA, otherwise a silent speaker that takes the same time. Either way a tone returns
// when its deadline on the monotonic clock has passed, so the story's timing never depends on
// the device.
[[nodiscard]] std::unique_ptr<console::Speaker> make_speaker();

// The same on a named ALSA device. A name that does not open, or a device that fails later,
// leaves the tones silent but just as long, and nothing is printed.
[[nodiscard]] std::unique_ptr<DeviceSpeaker> make_device_speaker(const std::string& device);

// A speaker that keeps time in silence, on the monotonic clock or on `clock`.
[[nodiscard]] std::unique_ptr<console::Speaker> make_silent_speaker();
[[nodiscard]] std::unique_ptr<console::Speaker> make_silent_speaker(ToneClock& clock);

// Whether this build can use ALSA at all.
[[nodiscard]] bool sound_built_in();

}  // namespace kestrim::platform
