/*
 * Lets GoogleTest show a KeyEvent readably in failure messages: PrintTo sits in the key's own
 * namespace, where argument-dependent lookup finds it, so a test that compares keys has to include
 * it.
 */
#pragma once

#include <array>
#include <cstdio>
#include <ostream>

#include "kestrim/console/devices.hpp"

namespace kestrim::console {

// Keys in failure messages as 'a', 0x82, ext 0x48, end, break.
inline void PrintTo(KeyEvent key, std::ostream* os) {
    // Zero-filled, so a kind that no case matches prints as an empty string.
    std::array<char, 16> text{};
    switch (key.kind) {
        case KeyEvent::Kind::character:
            // Printable ASCII, 0x20 to 0x7E, is quoted; a control byte such as 0x0D prints as
            // 0x0D.
            if (key.code >= 0x20 && key.code < 0x7F) {
                std::snprintf(text.data(), text.size(), "'%c'", key.code);
            } else {
                std::snprintf(text.data(), text.size(), "0x%02X", key.code);
            }
            break;
        case KeyEvent::Kind::extended:
            std::snprintf(text.data(), text.size(), "ext 0x%02X", key.code);
            break;
        case KeyEvent::Kind::end_of_input:
            std::snprintf(text.data(), text.size(), "end");
            break;
        case KeyEvent::Kind::break_request:
            std::snprintf(text.data(), text.size(), "break");
            break;
    }
    *os << text.data();
}

}  // namespace kestrim::console
