#include "kestrim/devices/process_environment.hpp"

#include <langinfo.h>
#include <locale.h>  // NOLINT(modernize-deprecated-headers): newlocale is POSIX's

#include <cstdlib>

#include "kestrim/devices/terminfo.hpp"

namespace kestrim::platform {
namespace {

std::optional<std::string> variable(const char* name) {
    // Read once at start-up, before any other thread exists.
    const char* v = std::getenv(name);
    // Unset and set-but-empty stay distinct here; the readers of the structs decide whether an
    // empty value counts.
    if (v == nullptr) {
        return std::nullopt;
    }
    return std::string{v};
}

// The name of the character set of the locale that the variables choose for LC_CTYPE, as the C
// library has it; none when the system does not have that locale. The program's own locale
// stays "C": only the picture follows the player's.
std::optional<std::string> locale_codeset() {
    locale_t chosen = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (chosen == static_cast<locale_t>(nullptr)) {
        return std::nullopt;
    }
    std::optional<std::string> name{::nl_langinfo_l(CODESET, chosen)};
    ::freelocale(chosen);
    return name;
}

}  // namespace

Environment environment_from_process() {
    Environment env{.term = variable("TERM"),
                    .colorterm = variable("COLORTERM"),
                    .no_color = variable("NO_COLOR"),
                    .escdelay = variable("ESCDELAY"),
                    .tmux = variable("TMUX"),
                    .sty = variable("STY"),
                    .terminfo = std::nullopt,
                    .lc_all = variable("LC_ALL"),
                    .lc_ctype = variable("LC_CTYPE"),
                    .lang = variable("LANG"),
                    .codeset = locale_codeset()};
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
            .remote_session = remote_session_from_process(),
            .alsa_config_path = variable("ALSA_CONFIG_PATH"),
            .alsa_config_dir = variable("ALSA_CONFIG_DIR")};
}

OutputEnvironment output_environment_from_process() {
    return {.kestrim_plain = variable("KESTRIM_PLAIN"), .accessible = variable("ACCESSIBLE")};
}

std::optional<std::string> idle_limit_from_process() {
    return variable("KESTRIM_IDLE_LIMIT");
}

}  // namespace kestrim::platform
