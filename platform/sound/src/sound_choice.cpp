#include "kestrim/sound/sound_choice.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace kestrim::platform {
namespace {

enum class Switch { automatic, on, off, unknown };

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

// The value as a refusal may show it: printable ASCII, on one line, not too long.
std::string shown(std::string_view value) {
    constexpr std::size_t most = 40;
    std::string out(value.substr(0, most));
    std::replace_if(
        out.begin(), out.end(), [](char c) { return c < ' ' || c > '~'; }, '?');
    return value.size() > most ? out + "..." : out;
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
    return !env.remote_session;
}

std::optional<std::string> sound_refusal(const SoundEnvironment& env) {
    if (sound_switch(env.kestrim_sound) != Switch::unknown) {
        return std::nullopt;
    }
    return "KESTRIM_SOUND must be on, off or empty, not \"" + shown(*env.kestrim_sound) + "\"";
}

}  // namespace kestrim::platform
