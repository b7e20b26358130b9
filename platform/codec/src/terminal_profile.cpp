#include "kestrim/platform/terminal_profile.hpp"

#include <charconv>
#include <string_view>
#include <system_error>

namespace kestrim::platform {
namespace {

bool starts_with(const std::optional<std::string>& s, std::string_view prefix) {
    return s && std::string_view{*s}.starts_with(prefix);
}

ColorMode choose_color_mode(const Environment& env) {
    if (env.no_color && !env.no_color->empty()) {
        return ColorMode::monochrome;
    }
    if (env.colorterm && (*env.colorterm == "truecolor" || *env.colorterm == "24bit")) {
        return ColorMode::truecolor;
    }
    if (env.term && env.term->find("256color") != std::string::npos) {
        return ColorMode::palette256;
    }
    return ColorMode::palette16;
}

TerminalFeatures choose_features(const Environment& env) {
    const bool in_tmux = env.tmux && !env.tmux->empty();
    if (in_tmux || starts_with(env.term, "xterm") || starts_with(env.term, "tmux")) {
        return {.erase_characters = true};
    }
    if (starts_with(env.term, "linux") || starts_with(env.term, "rxvt")) {
        return {.erase_characters = true};
    }
    return {};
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

}  // namespace

TerminalProfile choose_profile(const Environment& env) {
    return {.color_mode = choose_color_mode(env),
            .features = choose_features(env),
            .esc_delay = choose_esc_delay(env.escdelay),
            .key_layout = choose_key_layout(env)};
}

}  // namespace kestrim::platform
