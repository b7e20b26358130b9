#pragma once

#include <optional>
#include <string>

#include "kestrim/codec/key_decoder.hpp"
#include "kestrim/codec/palette.hpp"
#include "kestrim/codec/render_plan.hpp"

namespace kestrim::platform {

// What the terminfo entry of a terminal type lists of the capabilities the picture needs.
struct TerminfoEntry {
    bool cursor_addressing = false;       // cup: the cursor can be moved to any cell
    bool erase_characters = false;        // ech: ECH erases a run of cells
    bool background_color_erase = false;  // bce: erases leave the current background colour
    int colors = 0;                       // colors: how many; 0 when the entry names none
    friend bool operator==(const TerminfoEntry&, const TerminfoEntry&) = default;
};

// What the process knows of its terminal: the environment variables that say what it is, as
// the process found them, and the terminfo entry that TERM names.
struct Environment {
    std::optional<std::string> term{};        // TERM
    std::optional<std::string> colorterm{};   // COLORTERM
    std::optional<std::string> no_color{};    // NO_COLOR
    std::optional<std::string> escdelay{};    // ESCDELAY, in milliseconds
    std::optional<std::string> tmux{};        // TMUX: set inside tmux, whatever TERM says
    std::optional<std::string> sty{};         // STY: set inside GNU screen, whatever TERM says
    std::optional<TerminfoEntry> terminfo{};  // TERM's entry; none when TERM is unset or unknown
};

// How the terminal is driven: what the renderer may send and how the keyboard reads it.
struct TerminalProfile {
    static constexpr KeyDecoder::Millis default_esc_delay = KeyDecoder::default_esc_delay;

    ColorMode color_mode = ColorMode::palette16;
    TerminalFeatures features{};
    KeyDecoder::Millis esc_delay = default_esc_delay;
    FunctionKeyLayout key_layout = FunctionKeyLayout::vt220;
    friend bool operator==(const TerminalProfile&, const TerminalProfile&) = default;
};

// The profile an environment asks for. A value that cannot be used (an ESCDELAY that is not
// a whole number of milliseconds from 0 to 10000, say) gives that field's default.
// - The terminfo entry describes the terminal only when it can address the cursor; without
//   one (TERM unknown, unset, or naming a terminal that cannot draw the picture) the profile
//   is plain ANSI: 16 colours and no erase, which any colour terminal shows right.
// - Colour: NO_COLOR (set and not empty) wins; then COLORTERM truecolor or 24bit, except inside
//   GNU screen, which passes the variable on from the terminal outside but drops 24-bit
//   colour; then the entry's colour count: 256 or more gives the 256 colours, 8 or more the
//   16 ANSI colours, fewer (a terminal without colour) the monochrome picture.
// - Features: erasing characters only where the entry has both ech and bce, since an erase
//   that leaves the default background would cut holes in the coloured windows, and never
//   inside GNU screen, which does not erase so by default whatever TERM names; and inside
//   tmux, which erases in the current background colour although its entries list neither.
// - Keys: rxvt's function key layout when TERM names rxvt or one of its offspring.
[[nodiscard]] TerminalProfile choose_profile(const Environment& env);

// Why a picture on this terminal cannot work, as one line without the program's name; none
// when it can. A terminal that cannot move the cursor (TERM=dumb, TERM unset, an entry
// without cup) would show the cursor moves and colours as garbage.
[[nodiscard]] std::optional<std::string> terminal_refusal(const Environment& env);

}  // namespace kestrim::platform
