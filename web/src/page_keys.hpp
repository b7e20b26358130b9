#pragma once

#include <optional>
#include <string_view>

#include "kestrim/console/devices.hpp"

namespace kestrim::web {

// A keydown as the page sees it: the key's value and its physical code (KeyboardEvent.key and
// .code) with the modifiers held.
struct BrowserKey {
    std::string_view key;
    std::string_view code;
    bool ctrl = false;
    bool alt = false;
    bool meta = false;
};

// What the page does with a keydown: the PC key it gives the story, if any; whether the page
// takes it from the browser (so that Backspace, F10 and the arrows do nothing else, while Tab,
// the browser's function keys and its Ctrl, Alt and Meta shortcuts keep their meaning); and
// whether it is the break request (Ctrl+Break).
struct KeyAction {
    std::optional<console::KeyEvent> event;
    bool take = false;
    bool stop = false;
};

[[nodiscard]] KeyAction key_action(const BrowserKey& pressed);

}  // namespace kestrim::web
