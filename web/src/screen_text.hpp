#pragma once

#include <string>

#include "kestrim/console/screen.hpp"

namespace kestrim::web {

// The screen as plain text for a screen reader: frame lines become blanks, runs of blanks one
// space, and empty rows are left out. One line per row that holds text.
[[nodiscard]] std::string screen_text(const console::Screen& screen);

}  // namespace kestrim::web
