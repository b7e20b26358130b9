#pragma once

#include <memory>
#include <string>

#include "kestrim/platform/speakers.hpp"

namespace kestrim::platform {

// A speaker on the named ALSA device, which starts to open at once, in the background.
[[nodiscard]] std::unique_ptr<DeviceSpeaker> make_alsa_speaker(const std::string& device);

}  // namespace kestrim::platform
