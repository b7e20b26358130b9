#pragma once

#include <optional>
#include <string>

#include "kestrim/codec/terminal_profile.hpp"
#include "kestrim/devices/output_choice.hpp"
#include "kestrim/sound/sound_choice.hpp"

namespace kestrim::platform {

// The variables of this process's environment that describe the terminal, the terminfo entry
// that TERM names and the character set of the locale that the variables choose. The only
// place in the program that reads the environment.
[[nodiscard]] Environment environment_from_process();

// A session that a player reaches from elsewhere: the ssh server set SSH_CONNECTION or SSH_TTY
// (it sets both; either is enough). Such a player cannot hear the tune, and frames are paced.
[[nodiscard]] bool remote_session_from_process();

// The variables that decide whether the tune goes to a sound device.
[[nodiscard]] SoundEnvironment sound_environment_from_process();

// The variables that ask for plain lines instead of the picture.
[[nodiscard]] OutputEnvironment output_environment_from_process();

// KESTRIM_IDLE_LIMIT, as the process found it: the longest key wait, in seconds.
[[nodiscard]] std::optional<std::string> idle_limit_from_process();

}  // namespace kestrim::platform
