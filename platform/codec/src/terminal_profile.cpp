#include "kestrim/codec/terminal_profile.hpp"

#include <charconv>
#include <string_view>
#include <system_error>

namespace kestrim::platform {
namespace {

bool starts_with(const std::optional<std::string>& s, std::string_view prefix) {
    return s && std::string_view{*s}.starts_with(prefix);
}

bool non_empty(const std::optional<std::string>& s) {
    return s && !s->empty();
}

// GNU screen by its variable, or by its TERM outside tmux (tmux may name itself screen).
// Screen leaves COLORTERM as the terminal outside set it.
bool inside_screen(const Environment& env) {
    return non_empty(env.sty) || (starts_with(env.term, "screen") && !non_empty(env.tmux));
}

// tmux as the terminal the program draws on: by its own TERM, or by its variable with the
// screen names it also uses; never when GNU screen runs inside it.
bool inside_tmux(const Environment& env) {
    if (inside_screen(env)) {
        return false;
    }
    return starts_with(env.term, "tmux") ||
           (non_empty(env.tmux) && starts_with(env.term, "screen"));
}

// The entry, when it describes a terminal that can show the picture at all; else null.
const TerminfoEntry* drawing_entry(const Environment& env) {
    return env.terminfo && env.terminfo->cursor_addressing ? &*env.terminfo : nullptr;
}

ColorMode choose_color_mode(const Environment& env) {
    if (non_empty(env.no_color)) {
        return ColorMode::monochrome;
    }
    if (!inside_screen(env) && env.colorterm &&
        (*env.colorterm == "truecolor" || *env.colorterm == "24bit")) {
        return ColorMode::truecolor;
    }
    const TerminfoEntry* entry = drawing_entry(env);
    if (entry == nullptr) {
        return ColorMode::palette16;
    }
    if (entry->colors >= 256) {
        return ColorMode::palette256;
    }
    return entry->colors >= 8 ? ColorMode::palette16 : ColorMode::monochrome;
}

TerminalFeatures choose_features(const Environment& env) {
    const TerminfoEntry* entry = drawing_entry(env);
    if (entry == nullptr) {
        return {};
    }
    // GNU screen erases in the default background (unless its defbce is on), whatever the
    // entry of a TERM set in a shell's start-up file says.
    const bool listed =
        entry->erase_characters && entry->background_color_erase && !inside_screen(env);
    return {.erase_characters = listed || inside_tmux(env),
            .bare_line_feed = entry->line_feed_down,
            .empty_parameters = entry->ansi_cursor_addressing,
            .last_column_wraps = entry->last_column_wraps,
            .holds_wrap = entry->holds_wrap,
            .inserts_blank = entry->inserts_blank};
}

KeyDecoder::Millis choose_esc_delay(const std::optional<std::string>& text) {
    constexpr int longest = 10000;
    if (!text || text->empty()) {
        return TerminalProfile::default_esc_delay;
    }
    const std::string_view s{*text};
    int value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc{} || end != s.data() + s.size() || value < 0 || value > longest) {
        return TerminalProfile::default_esc_delay;
    }
    return KeyDecoder::Millis{value};
}

FunctionKeyLayout choose_key_layout(const Environment& env) {
    return starts_with(env.term, "rxvt") || starts_with(env.term, "Eterm")
               ? FunctionKeyLayout::rxvt
               : FunctionKeyLayout::vt220;
}

Charset choose_charset(const Environment& env) {
    if (non_empty(env.codeset)) {
        return charset_named(*env.codeset);
    }
    for (const auto* variable : {&env.lc_all, &env.lc_ctype, &env.lang}) {
        if (non_empty(*variable)) {
            // language_territory.codeset@modifier
            const std::string_view name{**variable};
            const std::size_t dot = name.find('.');
            return dot == std::string_view::npos
                       ? Charset::ascii
                       : charset_named(name.substr(dot + 1, name.find('@', dot) - dot - 1));
        }
    }
    return Charset::ascii;
}

TextEncoding choose_encoding(const Environment& env) {
    const Charset set = choose_charset(env);
    const TerminfoEntry* entry = drawing_entry(env);
    if (set == Charset::utf8 || entry == nullptr) {
        return {.charset = set};
    }
    return {.charset = set,
            .line_drawing =
                line_drawing_from(entry->acsc, entry->smacs, entry->rmacs, entry->enacs, set)};
}

}  // namespace

TerminalProfile choose_profile(const Environment& env) {
    return {.color_mode = choose_color_mode(env),
            .features = choose_features(env),
            .esc_delay = choose_esc_delay(env.escdelay),
            .key_layout = choose_key_layout(env),
            .encoding = choose_encoding(env)};
}

Repeats repeats_by_name(std::string_view terminal_name) {
    // XTerm(patch), and tmux's "tmux 3.3a" or "tmux next-3.4".
    if (terminal_name.starts_with("XTerm(")) {
        return Repeats::all;
    }
    return terminal_name.starts_with("tmux ") ? Repeats::ascii : Repeats::none;
}

std::optional<std::string> terminal_refusal(const Environment& env) {
    if (non_empty(env.term) && (!env.terminfo || env.terminfo->cursor_addressing)) {
        return std::nullopt;  // an unknown name still gets the plain ANSI picture
    }
    const std::string which = non_empty(env.term) ? "TERM=" + *env.term : "TERM is not set";
    return "this terminal cannot move the cursor (" + which +
           "); run it in a terminal such as xterm, with TERM set to match";
}

}  // namespace kestrim::platform
