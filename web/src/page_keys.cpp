#include "page_keys.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "kestrim/console/cp437.hpp"
#include "kestrim/console/scan_codes.hpp"
#include "kestrim/console/utf8_decoder.hpp"

namespace kestrim::web {
namespace {

using console::KeyEvent;
namespace scan = console::scan;

struct Named {
    std::string_view key;
    KeyEvent event;
};

// Keys without a character: the PC's scan codes. Tab is not among them: on a web page Tab and
// Shift+Tab move the focus, and the story never hears them.
constexpr std::array<Named, 25> named_keys{{
    {"Enter", KeyEvent::character('\r')},
    {"Escape", KeyEvent::character(0x1B)},
    {"Backspace", KeyEvent::character(8)},
    {"F1", KeyEvent::extended(scan::f1)},
    {"F2", KeyEvent::extended(scan::f2)},
    {"F3", KeyEvent::extended(scan::f3)},
    {"F4", KeyEvent::extended(scan::f4)},
    {"F5", KeyEvent::extended(scan::f5)},
    {"F6", KeyEvent::extended(scan::f6)},
    {"F7", KeyEvent::extended(scan::f7)},
    {"F8", KeyEvent::extended(scan::f8)},
    {"F9", KeyEvent::extended(scan::f9)},
    {"F10", KeyEvent::extended(scan::f10)},
    {"F11", KeyEvent::extended(scan::f11)},
    {"F12", KeyEvent::extended(scan::f12)},
    {"Home", KeyEvent::extended(scan::home)},
    {"ArrowUp", KeyEvent::extended(scan::up)},
    {"PageUp", KeyEvent::extended(scan::page_up)},
    {"ArrowLeft", KeyEvent::extended(scan::left)},
    {"ArrowRight", KeyEvent::extended(scan::right)},
    {"End", KeyEvent::extended(scan::end)},
    {"ArrowDown", KeyEvent::extended(scan::down)},
    {"PageDown", KeyEvent::extended(scan::page_down)},
    {"Insert", KeyEvent::extended(scan::insert)},
    {"Delete", KeyEvent::extended(scan::del)},
}};

// The function keys the browser has a use for: help, find again, reload, the address bar,
// caret browsing, full screen, the developer tools. The story still hears them.
bool browser_function_key(std::string_view key) {
    return key == "F1" || key == "F3" || key == "F5" || key == "F6" || key == "F7" ||
           key == "F11" || key == "F12";
}

// The one code point a printable key gives, or nothing (a named key like "Shift", or text).
std::optional<char32_t> single_code_point(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    const auto lead = static_cast<std::uint8_t>(text[0]);
    if (lead < 0x80) {
        return text.size() == 1 ? std::optional<char32_t>{lead} : std::nullopt;
    }
    console::Utf8Decoder utf8;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto step = utf8.feed(static_cast<std::uint8_t>(text[i]));
        if (step == console::Utf8Decoder::Step::complete && i + 1 == text.size()) {
            return utf8.code_point();
        }
        if (step != console::Utf8Decoder::Step::more) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The letter of a Ctrl chord: from the key's value, or from its place on the keyboard when the
// layout is not Latin.
std::optional<char> control_letter(const BrowserKey& k) {
    if (k.key.size() == 1 &&
        ((k.key[0] >= 'a' && k.key[0] <= 'z') || (k.key[0] >= 'A' && k.key[0] <= 'Z'))) {
        return static_cast<char>(k.key[0] & ~0x20);
    }
    if (k.code.size() == 4 && k.code.starts_with("Key")) {
        return k.code[3];
    }
    return std::nullopt;
}

KeyAction control_chord(const BrowserKey& k) {
    if (k.key == "Cancel" || k.key == "Pause" || k.code == "Pause") {
        return {.event = std::nullopt, .take = true, .stop = true};
    }
    const auto letter = control_letter(k);
    if (!letter || k.meta) {
        return {};
    }
    // Ctrl+Z is the story's own (it abandons a wait). Every other chord is a browser shortcut
    // (the address bar, find, print, save, history, the page's source...): the story hears its
    // control character, and the browser keeps it.
    const auto byte = static_cast<std::uint8_t>(*letter - 'A' + 1);
    return {.event = KeyEvent::character(byte), .take = *letter == 'Z'};
}

}  // namespace

KeyAction key_action(const BrowserKey& pressed) {
    // Ctrl with Alt is AltGr on many layouts: it types a character.
    if (pressed.ctrl && !pressed.alt) {
        return control_chord(pressed);
    }
    // Alt and Meta chords are the browser's and the desktop's (Alt+Left goes back).
    if (pressed.meta || (pressed.alt && !pressed.ctrl)) {
        return {};
    }
    for (const Named& named : named_keys) {
        if (pressed.key == named.key) {
            return {.event = named.event, .take = !browser_function_key(pressed.key)};
        }
    }
    const auto point = single_code_point(pressed.key);
    if (!point) {
        return {};
    }
    const auto byte = console::unicode_to_cp437(*point);
    if (!byte) {
        return {};
    }
    return {.event = KeyEvent::character(*byte), .take = true};
}

}  // namespace kestrim::web
