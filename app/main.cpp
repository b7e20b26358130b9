// The program's entry. It takes no command line: arguments, if any, are ignored.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <variant>

#include "kestrim/platform/posix_devices.hpp"
#include "run.hpp"

namespace {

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

}  // namespace

int main() {
    keep_standard_error_taken();
    auto opened = kestrim::platform::PosixDevices::open();
    if (const auto* refused = std::get_if<kestrim::platform::StartupRefused>(&opened)) {
        std::fprintf(stderr, "kestrim: cannot start: %s\n", refused->reason.c_str());
        return 1;
    }
    auto& machine = *std::get<std::unique_ptr<kestrim::platform::PosixDevices>>(opened);
    const int code = kestrim::app::run_program(machine.devices());
    machine.finish_picture();
    machine.restore();
    return code;
}
