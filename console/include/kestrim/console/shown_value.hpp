#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrim::console {

// A value from outside (an environment variable) as a message to the terminal may quote it:
// printable ASCII on one line, anything else as '?', and no longer than a line can hold, so
// that a value cannot move the cursor, retitle the window or fill the screen.
[[nodiscard]] inline std::string shown_value(std::string_view value) {
    constexpr std::size_t most = 40;
    std::string out(value.substr(0, most));
    std::replace_if(
        out.begin(), out.end(), [](char c) { return c < ' ' || c > '~'; }, '?');
    return value.size() > most ? out + "..." : out;
}

}  // namespace kestrim::console
