#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kestrim/codec/charset.hpp"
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
    // The line drawing, as the entry stores it: pairs of a VT100 line-drawing name and the
    // byte that draws it (acsc), and the sequences that turn it on (smacs) and off (rmacs)
    // and enable it (enacs); empty where the entry has none.
    std::string acsc{};
    std::string smacs{};
    std::string rmacs{};
    std::string enacs{};
    bool ansi_cursor_addressing = false;  // cup is CSI row ; col H, whose parameters default
    bool line_feed_down = false;          // cud1 is LF: a line feed keeps the column
    bool last_column_wraps = false;       // am: a character in the last column wraps
    bool holds_wrap = false;              // xenl: that wrap waits for the next character
    bool inserts_blank = false;           // ich1 or ich: a blank can be inserted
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
    // The locale's variables, of which the first set and not empty names the character set,
    // and that set's name as the C library gives it for the locale they choose; none when the
    // system does not have that locale.
    std::optional<std::string> lc_all{};
    std::optional<std::string> lc_ctype{};
    std::optional<std::string> lang{};
    std::optional<std::string> codeset{};
};

// How the terminal is driven: what the renderer may send and how the keyboard reads it.
struct TerminalProfile {
    static constexpr KeyDecoder::Millis default_esc_delay = KeyDecoder::default_esc_delay;

    ColorMode color_mode = ColorMode::palette16;
    TerminalFeatures features{};
    KeyDecoder::Millis esc_delay = default_esc_delay;
    FunctionKeyLayout key_layout = FunctionKeyLayout::vt220;
    TextEncoding encoding{};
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
//   The rest as the entry lists them: LF as a move down where cud1 is LF (whether nothing on
//   the way turns it into CR LF is the caller's to say), empty parameters where cup is the
//   ANSI one, the last column's wrap (am, xenl) and the inserted blank (ich1, ich).
// - Keys: rxvt's function key layout when TERM names rxvt or one of its offspring.
// - Text: the locale's character set, by the C library's name for it, or, where the system
//   lacks the locale, by the codeset its name carries ("de_DE.UTF-8"); a locale without
//   either (C, POSIX, none) shows ASCII alone. Outside UTF-8, the entry's line drawing.
[[nodiscard]] TerminalProfile choose_profile(const Environment& env);

// Which characters a terminal that gives this name for itself (its answer to XTVERSION) repeats
// correctly (REP): all for xterm, ASCII for tmux, the ones whose REP has been checked; none for
// any other. A name is the only word on it: under a TERM that names xterm, urxvt and GNU screen
// misread REP, and neither gives a name.
[[nodiscard]] Repeats repeats_by_name(std::string_view terminal_name);

// Why a picture on this terminal cannot work, as one line without the program's name; none
// when it can. A terminal that cannot move the cursor (TERM=dumb, TERM unset, an entry
// without cup) would show the cursor moves and colours as garbage.
[[nodiscard]] std::optional<std::string> terminal_refusal(const Environment& env);

}  // namespace kestrim::platform
