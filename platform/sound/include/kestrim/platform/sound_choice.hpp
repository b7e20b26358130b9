#pragma once

#include <optional>
#include <string>

namespace kestrim::platform {

// The variables of the environment that decide whether the tune goes to a sound device.
struct SoundEnvironment {
    std::optional<std::string> kestrim_sound{};   // KESTRIM_SOUND: on, off; unset or empty: auto
    std::optional<std::string> ssh_connection{};  // SSH_CONNECTION, SSH_TTY: set by the ssh
    std::optional<std::string> ssh_tty{};         // server for a remote session
};

// A session that a player reaches from elsewhere: the ssh server set either variable.
[[nodiscard]] bool remote_session(const SoundEnvironment& env);

// Whether the tune is played on the sound device. Automatically, not in a remote session: the
// player cannot hear it there, and the server's own speaker might. KESTRIM_SOUND=on plays it
// anyway, KESTRIM_SOUND=off never. Silent, the tune keeps its timing, and no device is opened.
[[nodiscard]] bool sound_wanted(const SoundEnvironment& env);

// Why the program refuses to start on this environment: a KESTRIM_SOUND it does not know. One
// line, which shows the value with anything unprintable replaced.
[[nodiscard]] std::optional<std::string> sound_refusal(const SoundEnvironment& env);

}  // namespace kestrim::platform
