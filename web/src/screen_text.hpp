#pragma once

#include <string>

#include "kestrim/console/screen.hpp"

namespace kestrim::web {

// The screen as plain text for a screen reader: frame lines become blanks, runs of blanks one
// space, and empty rows are left out. One line per row that holds text.
[[nodiscard]] std::string screen_text(const console::Screen& screen);

// The text of what changed between two pictures: for each row, the stretch from its first to
// its last changed cell, in the same plain form. A window that opens gives its header and its
// lines; an echoed key gives the key.
[[nodiscard]] std::string changed_text(const console::Screen& before, const console::Screen& after);

}  // namespace kestrim::web
