#pragma once

#include <optional>
#include <string>

#include "kestrim/codec/terminal_profile.hpp"

namespace kestrim::platform {

// Thrown by read_terminfo when the library could not be run at all: the start is refused, with
// `error`, the errno of the thread that could not be made.
struct TerminfoUnreadable {
    int error = 0;
};

// The capabilities that the terminfo entry of a terminal type lists, read through the
// low-level terminfo library and never used for drawing. None when the database has no entry
// of that name (or no database is there). An entry that the library refuses to set up (a
// hardcopy or generic type) is an entry without cursor addressing. The library runs on a thread
// with a stack of its own, so that the process's stack limit does not matter to it; where no
// such thread can be made, it throws TerminfoUnreadable. Prints nothing and never ends the
// process; not for use once other threads are running.
[[nodiscard]] std::optional<TerminfoEntry> read_terminfo(const std::string& name);

}  // namespace kestrim::platform
