// The program's entry. It takes no command line: arguments, if any, are ignored.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <variant>

#include "kestrim/platform/output_failed.hpp"
#include "kestrim/platform/posix_devices.hpp"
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

// The picture could not be written. A terminal that has gone (EIO) ends the program as its
// hang-up would, silently and with 0; any other refusal (a full disk) is a failure to say.
int output_lost(const kestrim::platform::OutputFailed& failure) {
    if (failure.error == EIO) {
        return 0;
    }
    std::fprintf(stderr, "kestrim: cannot write the picture: %s\n", std::strerror(failure.error));
    return 1;
}

}  // namespace

int main() {
    keep_standard_error_taken();
    auto opened = kestrim::platform::PosixDevices::open();
    if (const auto* refused = std::get_if<kestrim::platform::StartupRefused>(&opened)) {
        std::fprintf(stderr, "kestrim: cannot start: %s\n", refused->reason.c_str());
        return 1;
    }
    auto& machine = *std::get<std::unique_ptr<kestrim::platform::PosixDevices>>(opened);
    int code = 0;
    try {
        code = kestrim::app::run_program(machine.devices());
        machine.finish_picture();
    } catch (const kestrim::platform::OutputFailed& failure) {
        machine.restore();
        return output_lost(failure);
    }
    machine.restore();
    return machine.idle_limit_passed() ? idle_limit_code : code;
}
