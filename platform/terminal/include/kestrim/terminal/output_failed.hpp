#pragma once

namespace kestrim::platform {

// Thrown from the terminal's output when a write fails for good (a full disk, a closed pipe):
// an orderly stop that unwinds the run, so that the program can end with one line saying why
// and a failing exit code instead of drawing into nothing. `error` is the errno of the write.
// A terminal that went away (EIO) is not this: it is handled as a hang-up.
struct OutputFailed {
    int error = 0;
};

}  // namespace kestrim::platform
