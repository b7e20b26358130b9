#include "kestrim/devices/process_environment.hpp"

#include <cstdlib>

#include "kestrim/devices/terminfo.hpp"

namespace kestrim::platform {
namespace {

std::optional<std::string> variable(const char* name) {
    // Read once at start-up, before any other thread exists.
    const char* v = std::getenv(name);
    if (v == nullptr) {
        return std::nullopt;
    }
    return std::string{v};
}

}  // namespace

Environment environment_from_process() {
    Environment env{.term = variable("TERM"),
                    .colorterm = variable("COLORTERM"),
                    .no_color = variable("NO_COLOR"),
                    .escdelay = variable("ESCDELAY"),
                    .tmux = variable("TMUX"),
                    .sty = variable("STY"),
                    .terminfo = std::nullopt};
    if (env.term) {
        env.terminfo = read_terminfo(*env.term);
    }
    return env;
}

bool remote_session_from_process() {
    return variable("SSH_CONNECTION").has_value() || variable("SSH_TTY").has_value();
}

SoundEnvironment sound_environment_from_process() {
    return {.kestrim_sound = variable("KESTRIM_SOUND"),
            .remote_session = remote_session_from_process()};
}

std::optional<std::string> idle_limit_from_process() {
    return variable("KESTRIM_IDLE_LIMIT");
}

}  // namespace kestrim::platform
