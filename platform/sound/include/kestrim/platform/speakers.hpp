#pragma once

#include <memory>
#include <string>

#include "kestrim/console/devices.hpp"

namespace kestrim::platform {

// The speaker of this machine: ALSA's "default" device when it can be opened and the build
// has ALSA, otherwise a silent speaker that takes the same time. Either way a tone returns
// when its deadline on the monotonic clock has passed, so the story's timing never depends on
// the device.
[[nodiscard]] std::unique_ptr<console::Speaker> make_speaker();

// The same on a named ALSA device. The device is opened at the first tone; a name that does
// not open, or a device that fails later, leaves the tones silent but just as long, and
// nothing is printed.
[[nodiscard]] std::unique_ptr<console::Speaker> make_speaker(const std::string& device);

// A speaker that keeps time in silence.
[[nodiscard]] std::unique_ptr<console::Speaker> make_silent_speaker();

// Whether this build can use ALSA at all.
[[nodiscard]] bool sound_built_in();

}  // namespace kestrim::platform
