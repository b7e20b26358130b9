#pragma once

namespace kestrim::platform {

// Thrown from the keyboard when a read of the keys fails for good (an error other than a
// signal's interruption or a terminal that went away): an orderly stop that unwinds the run, so
// that the program can end with one line saying why and a failing exit code instead of taking
// the error for the end of the keys. `error` is the errno of the read.
struct InputFailed {
    int error = 0;
};

}  // namespace kestrim::platform
