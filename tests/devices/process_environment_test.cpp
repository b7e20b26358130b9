// What the process's environment says about where the player is: the ssh server's variables.

#include "kestrim/devices/process_environment.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>  // NOLINT(modernize-deprecated-headers): setenv and unsetenv are POSIX's

#include <array>

namespace {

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

}  // namespace
