// The program's entry: the command line's answer, or the story on the real machine's devices.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <variant>

#include "command_line.hpp"
#include "kestrim/devices/posix_devices.hpp"
#include "run.hpp"

namespace {

// A key wait lasted KESTRIM_IDLE_LIMIT: the code that timeout(1) gives for the same thing.
constexpr int idle_limit_code = 124;

// With standard error closed, the next descriptor opened (the wake pipe) would take its number
// and a library's stray message would land in it.
void keep_standard_error_taken() {
    if (::fcntl(STDERR_FILENO, F_GETFD) < 0) {
        const int fd = ::open("/dev/null", O_WRONLY);
        if (fd >= 0 && fd != STDERR_FILENO) {
            // A lower number was free too (standard input closed): leave that one closed.
            ::dup2(fd, STDERR_FILENO);
            ::close(fd);
        }
    }
}

// Standard error on a terminal is as a rule the picture's terminal, and the sound libraries
// write their own messages there whatever ALSA's error handler says (libpulse does, for a
// runtime folder of another user or an address space too small). For the run it points at
// /dev/null; the program's own one-line messages go to the copy kept here. Elsewhere (a file,
// a pipe) it is left as it is: the libraries' words may help there. Returns where the
// program's messages go.
int quiet_standard_error() {
    if (::isatty(STDERR_FILENO) != 1) {
        return STDERR_FILENO;
    }
    const int kept = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const bool quiet = kept >= 0 && null >= 0 && ::dup2(null, STDERR_FILENO) >= 0;
    for (const int fd : {quiet ? -1 : kept, null}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return quiet ? kept : STDERR_FILENO;
}

void restore_standard_error(int messages) {
    if (messages != STDERR_FILENO) {
        ::dup2(messages, STDERR_FILENO);
        ::close(messages);
    }
}

// The story could not be written. A terminal that has gone (EIO) ends the program as its
// hang-up would, silently and with 0; any other refusal (a full disk) is a failure to say.
int output_lost(const kestrim::platform::RunEnd& end, int messages) {
    if (end.output_error == EIO) {
        return 0;
    }
    ::dprintf(messages, "kestrim: cannot write the %s: %s\n",
              end.plain ? "story's lines" : "picture", std::strerror(end.output_error));
    return 1;
}

// The whole run, from the devices' set-up to their end.
int run(int messages) {
    auto opened = kestrim::platform::PosixDevices::open();
    if (const auto* refused = std::get_if<kestrim::platform::StartupRefused>(&opened)) {
        ::dprintf(messages, "kestrim: cannot start: %s\n", refused->reason.c_str());
        return 1;
    }
    auto& machine = *std::get<std::unique_ptr<kestrim::platform::PosixDevices>>(opened);
    const auto end = machine.run(kestrim::app::run_program);
    if (end.output_error != 0) {
        return output_lost(end, messages);
    }
    if (end.input_error != 0) {
        ::dprintf(messages, "kestrim: cannot read the keys: %s\n", std::strerror(end.input_error));
        return 1;
    }
    return end.idle_limit_passed ? idle_limit_code : end.code;
}

}  // namespace

int main(int argc, char** argv) {
    const std::span<const char* const> arguments{argv, static_cast<std::size_t>(argc)};
    if (const auto answered = kestrim::app::answer_command_line(arguments.subspan(1))) {
        return *answered;
    }
    keep_standard_error_taken();
    const int messages = quiet_standard_error();
    const int code = run(messages);
    if (kestrim::platform::PosixDevices::must_exit_at_once()) {
        std::_Exit(code);  // the terminal is back already
    }
    restore_standard_error(messages);
    return code;
}
