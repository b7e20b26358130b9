#pragma once

#include <memory>
#include <string>

#include "kestrim/console/devices.hpp"

namespace kestrim::platform {

// A speaker on the named ALSA device, opened at its first tone.
[[nodiscard]] std::unique_ptr<console::Speaker> make_alsa_speaker(const std::string& device);

}  // namespace kestrim::platform
