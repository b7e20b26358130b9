/*
 * Decides from the environment whether sound is wanted and words the refusal of a bad setting,
 * both through one parse so that they agree.
 */
#include "kestrim/sound/sound_choice.hpp"

#include "kestrim/console/shown_value.hpp"

namespace kestrim::platform {
namespace {

enum class Switch { automatic, on, off, unknown };

// The match is exact: "On" or "1" gives unknown.
Switch sound_switch(const std::optional<std::string>& value) {
    if (!value || value->empty()) {
        return Switch::automatic;
    }
    if (*value == "on") {
        return Switch::on;
    }
    if (*value == "off") {
        return Switch::off;
    }
    return Switch::unknown;
}

}  // namespace

bool sound_wanted(const SoundEnvironment& env) {
    switch (sound_switch(env.kestrim_sound)) {
        case Switch::on:
            return true;
        case Switch::off:
        case Switch::unknown:
            return false;
        case Switch::automatic:
            break;
    }
    // Only automatic gets here; "on" has already won over a remote session.
    return !env.remote_session;
}

std::optional<std::string> sound_refusal(const SoundEnvironment& env) {
    if (sound_switch(env.kestrim_sound) != Switch::unknown) {
        return std::nullopt;
    }
    // An unset value never gives unknown, so there is a string to dereference here.
    return "KESTRIM_SOUND must be on, off or empty, not \"" +
           console::shown_value(*env.kestrim_sound) + "\"";
}

}  // namespace kestrim::platform
