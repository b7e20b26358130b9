#pragma once

#include <memory>
#include <string>

#include "kestrim/sound/tone_device.hpp"

namespace kestrim::platform {

// The named ALSA device, which starts to open at once on its own thread.
[[nodiscard]] std::unique_ptr<ToneDevice> open_alsa_device(const std::string& name);

}  // namespace kestrim::platform
