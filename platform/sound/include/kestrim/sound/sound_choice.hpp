#pragma once

#include <optional>
#include <string>

namespace kestrim::platform {

// The variables of the environment that decide whether the tune goes to a sound device.
struct SoundEnvironment {
    std::optional<std::string> kestrim_sound{};  // KESTRIM_SOUND: on, off; unset or empty: auto
    bool remote_session = false;                 // a player who reaches the program from elsewhere
    // Where ALSA reads its configuration first: the files of ALSA_CONFIG_PATH, else alsa.conf
    // in ALSA_CONFIG_DIR (its own folder when that is unset).
    std::optional<std::string> alsa_config_path{};
    std::optional<std::string> alsa_config_dir{};
};

// Whether the tune is played on the sound device. Automatically, not in a remote session: the
// player cannot hear it there, and the server's own speaker might. KESTRIM_SOUND=on plays it
// anyway, KESTRIM_SOUND=off never. Silent, the tune keeps its timing, and no device is opened.
[[nodiscard]] bool sound_wanted(const SoundEnvironment& env);

// Whether ALSA's configuration has an end: every file it reads first is an ordinary file, a
// folder or absent. A device (/dev/zero), a pipe or a socket there would hold the sound
// library reading for ever, with no limit on the memory it takes: the tune is then silent,
// and the library is never loaded.
[[nodiscard]] bool alsa_configuration_bounded(const SoundEnvironment& env);

// Why the program refuses to start on this environment: a KESTRIM_SOUND it does not know. One
// line, which shows the value with anything unprintable replaced.
[[nodiscard]] std::optional<std::string> sound_refusal(const SoundEnvironment& env);

}  // namespace kestrim::platform
