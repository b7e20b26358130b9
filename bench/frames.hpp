#pragma once
// The story's frames as the headless display sees them: what every rendering benchmark feeds
// to the renderer and to its ncurses peer, both the same frames.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kestrim/codec/palette.hpp"
#include "kestrim/console/cp437.hpp"
#include "kestrim/console/screen.hpp"
#include "kestrim/console/types.hpp"
#include "kestrim/headless/headless.hpp"
#include "run.hpp"

namespace kestrim::bench {

struct Frame {
    console::Screen screen;
    console::CursorState cursor;
    std::size_t keys_taken = 0;  // keys the story had read when it showed this frame
};

using Run = std::vector<Frame>;

// Three keys close the introductory windows; at the first question 'x' is refused and 'q'
// closes the OOPS window again.
inline constexpr std::string_view intro_keys = "   ";
inline constexpr std::string_view invalid_key = "x";
inline constexpr std::string_view closing_key = "q";

// Every frame of a whole run of the program on these keys; each key is typed only when the
// story waits for it, so that every wait is drawn, as on a terminal where the player types.
[[nodiscard]] inline Run record(std::string_view keys) {
    platform::HeadlessDevices dev;
    dev.keyboard.type(keys);
    Run frames;
    dev.display.observe([&](const console::Screen& s, console::CursorState c) {
        frames.push_back({.screen = s, .cursor = c, .keys_taken = dev.keyboard.taken()});
    });
    (void)app::run_program(dev.devices());
    return frames;
}

// The introduction and then `count` keys at the first question: in turn a refused one and
// one that closes the OOPS window again.
[[nodiscard]] inline std::string invalid_key_script(int count) {
    std::string keys{intro_keys};
    for (int i = 0; i < count; ++i) {
        keys += i % 2 == 0 ? invalid_key : closing_key;
    }
    return keys;
}

// What the terminal shows of two cells is the same: the glyph, and the colours that can be
// seen. A blank shows only its background (in monochrome its reverse video, and then bold),
// unless the visible cursor stands on it and shows its foreground.
[[nodiscard]] inline bool shows_same(platform::ColorMode mode, console::Cell a, console::Cell b,
                                     bool under_cursor) {
    const char32_t glyph = console::cp437_to_unicode(a.ch);
    if (glyph != console::cp437_to_unicode(b.ch)) {
        return false;
    }
    const bool mono = mode == platform::ColorMode::monochrome;
    auto reverse = [](console::TextAttribute t) { return t.background() != 0; };
    auto bold = [](console::TextAttribute t) { return t.foreground() >= 8; };
    const bool blank = console::cp437_blank(a.ch);
    if (blank && !under_cursor) {
        if (!mono) {
            return a.attr.background() == b.attr.background();
        }
        return reverse(a.attr) == reverse(b.attr) &&
               (!reverse(a.attr) || bold(a.attr) == bold(b.attr));
    }
    if (!mono) {
        return a.attr == b.attr;
    }
    return reverse(a.attr) == reverse(b.attr) && bold(a.attr) == bold(b.attr) &&
           a.attr.blink() == b.attr.blink();
}

}  // namespace kestrim::bench
