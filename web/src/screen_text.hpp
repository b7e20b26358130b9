#pragma once

#include <string>

#include "kestrim/console/screen.hpp"

namespace kestrim::web {

// The screen as plain text for a screen reader, in `text` (its room kept from frame to
// frame): frame lines become blanks, runs of blanks one space, and empty rows are left out.
// One line per row that holds text.
void screen_text(const console::Screen& screen, std::string& text);

}  // namespace kestrim::web
