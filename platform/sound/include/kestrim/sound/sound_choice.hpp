#pragma once

#include <optional>
#include <string>

namespace kestrim::platform {

// The variables of the environment that decide whether the tune goes to a sound device.
struct SoundEnvironment {
    std::optional<std::string> kestrim_sound{};  // KESTRIM_SOUND: on, off; unset or empty: auto
    bool remote_session = false;                 // a player who reaches the program from elsewhere
};

// Whether the tune is played on the sound device. Automatically, not in a remote session: the
// player cannot hear it there, and the server's own speaker might. KESTRIM_SOUND=on plays it
// anyway, KESTRIM_SOUND=off never. Silent, the tune keeps its timing, and no device is opened.
[[nodiscard]] bool sound_wanted(const SoundEnvironment& env);

// Why the program refuses to start on this environment: a KESTRIM_SOUND it does not know. One
// line, which shows the value with anything unprintable replaced.
[[nodiscard]] std::optional<std::string> sound_refusal(const SoundEnvironment& env);

}  // namespace kestrim::platform
