#pragma once

#include <cerrno>

#include "kestrim/console/break_flag.hpp"

namespace kestrim::platform {

// Thrown from the terminal's output when a write fails for good (a full disk, a closed pipe):
// an orderly stop that unwinds the run, so that the program can end with one line saying why
// and a failing exit code instead of drawing into nothing. `error` is the errno of the write.
// A terminal that went away (EIO) is not this: it is handled as a hang-up.
struct OutputFailed {
    int error = 0;
};

// What a write that failed with `error` means: on a terminal that went away (EIO), a hang-up,
// which requests a break as the signal would; anything else throws OutputFailed.
inline void hang_up_or_throw(int error, bool is_terminal) {
    if (error == EIO && is_terminal) {
        console::request_break();
        return;
    }
    throw OutputFailed{error};
}

}  // namespace kestrim::platform
