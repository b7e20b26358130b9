#pragma once

#include <optional>
#include <string>

#include "kestrim/codec/terminal_profile.hpp"

namespace kestrim::platform {

// The capabilities that the terminfo entry of a terminal type lists, read through the
// low-level terminfo library and never used for drawing. None when the database has no entry
// of that name (or no database is there). An entry that the library refuses to set up (a
// hardcopy or generic type) is an entry without cursor addressing. Prints nothing and never
// ends the process; not for use once other threads are running.
[[nodiscard]] std::optional<TerminfoEntry> read_terminfo(const std::string& name);

}  // namespace kestrim::platform
