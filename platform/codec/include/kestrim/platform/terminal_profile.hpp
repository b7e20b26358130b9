#pragma once

#include <optional>
#include <string>

#include "kestrim/platform/key_decoder.hpp"
#include "kestrim/platform/palette.hpp"
#include "kestrim/platform/renderer.hpp"

namespace kestrim::platform {

// The environment variables that say what the terminal is, as the process found them.
struct Environment {
    std::optional<std::string> term;       // TERM
    std::optional<std::string> colorterm;  // COLORTERM
    std::optional<std::string> no_color;   // NO_COLOR
    std::optional<std::string> escdelay;   // ESCDELAY, in milliseconds
    std::optional<std::string> tmux;       // TMUX: set inside tmux, whatever TERM says
};

// How the terminal is driven: what the renderer may send and how the keyboard reads it.
struct TerminalProfile {
    static constexpr KeyDecoder::Millis default_esc_delay{25};

    ColorMode color_mode = ColorMode::palette16;
    TerminalFeatures features{};
    KeyDecoder::Millis esc_delay = default_esc_delay;
    FunctionKeyLayout key_layout = FunctionKeyLayout::vt220;
    friend bool operator==(const TerminalProfile&, const TerminalProfile&) = default;
};

// The profile an environment asks for. A value that cannot be used (an ESCDELAY that is not
// a whole number of milliseconds from 0 to 10000, say) gives that field's default.
// - Colour: NO_COLOR (set and not empty) wins; then COLORTERM truecolor or 24bit; then a TERM
//   naming 256 colours; otherwise the 16 ANSI colours.
// - Features: xterm-compatible terminals, tmux, the Linux console and rxvt erase characters in
//   the background colour; anything else does not.
// - Keys: rxvt's function key layout when TERM names rxvt or one of its offspring.
[[nodiscard]] TerminalProfile choose_profile(const Environment& env);

}  // namespace kestrim::platform
