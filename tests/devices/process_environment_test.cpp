// What the process's environment says about where the player is: the ssh server's variables,
// and the character set of the locale its variables choose.

#include "kestrim/devices/process_environment.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>  // NOLINT(modernize-deprecated-headers): setenv and unsetenv are POSIX's

#include <array>
#include <clocale>
#include <optional>
#include <string>

namespace {

using kestrim::platform::environment_from_process;
using kestrim::platform::remote_session_from_process;
using kestrim::platform::sound_environment_from_process;

TEST(ProcessEnvironment, EitherSshVariableMakesARemoteSession) {
    struct Case {
        const char* what;
        const char* ssh_connection;
        const char* ssh_tty;
        bool remote;
    };
    const std::array<Case, 4> cases{{
        {"a local session", nullptr, nullptr, false},
        {"both, as sshd sets them", "192.0.2.7 50122 192.0.2.1 22", "/dev/pts/3", true},
        {"SSH_CONNECTION alone (ssh -T)", "192.0.2.7 50122 192.0.2.1 22", nullptr, true},
        {"SSH_TTY alone", nullptr, "/dev/pts/3", true},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [name, value] :
             {std::pair{"SSH_CONNECTION", c.ssh_connection}, std::pair{"SSH_TTY", c.ssh_tty}}) {
            if (value != nullptr) {
                ::setenv(name, value, 1);
            } else {
                ::unsetenv(name);
            }
        }
        EXPECT_EQ(remote_session_from_process(), c.remote);
        EXPECT_EQ(sound_environment_from_process().remote_session, c.remote);
    }
    ::unsetenv("SSH_CONNECTION");
    ::unsetenv("SSH_TTY");
}

// The C library names the set of a locale it has, and nothing for one it lacks; the variables
// are passed on as they are, and the program's own locale stays "C".
TEST(ProcessEnvironment, AsksTheCLibraryForTheLocalesCharacterSet) {
    struct Case {
        const char* lc_all;
        const char* lang;
        std::optional<std::string> codeset;
    };
    const std::array<Case, 4> cases{{
        {nullptr, "C", "ANSI_X3.4-1968"},
        {nullptr, "C.UTF-8", "UTF-8"},
        {"C.UTF-8", "C", "UTF-8"},
        {"kestrim_NOWHERE.ISO-8859-1", nullptr, std::nullopt},
    }};
    ::unsetenv("LC_CTYPE");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lc_all != nullptr ? c.lc_all : c.lang);
        for (const auto& [name, value] :
             {std::pair{"LC_ALL", c.lc_all}, std::pair{"LANG", c.lang}}) {
            if (value != nullptr) {
                ::setenv(name, value, 1);
            } else {
                ::unsetenv(name);
            }
        }
        const auto env = environment_from_process();
        EXPECT_EQ(env.codeset, c.codeset);
        EXPECT_EQ(env.lc_all,
                  c.lc_all != nullptr ? std::optional<std::string>{c.lc_all} : std::nullopt);
        EXPECT_EQ(env.lang, c.lang != nullptr ? std::optional<std::string>{c.lang} : std::nullopt);
        EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    }
    ::unsetenv("LC_ALL");
    ::unsetenv("LANG");
}

}  // namespace
