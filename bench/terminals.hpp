#pragma once
// The terminal types the rendering benchmarks compare on: the environment the program is
// started with (and so the colours and sequences it picks), and what ncurses is given to draw
// the same picture on the same terminal.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "floor.hpp"
#include "kestrim/codec/renderer.hpp"
#include "kestrim/codec/terminal_profile.hpp"
#include "kestrim/devices/terminfo.hpp"
#include "render_peer.hpp"

namespace kestrim::bench {

// The windows the tables compare on: exactly as wide as the picture, and one column wider.
inline constexpr platform::TerminalSize exact_window{.rows = 25, .cols = 80};
inline constexpr platform::TerminalSize wider_window{.rows = 25, .cols = 81};

struct TerminalType {
    std::string name;
    platform::Environment environment;
    PeerTerminal peer;
    std::string note;            // how the two sides are set up, when the name does not say
    bool without_erase = false;  // the renderer without ECH, which the profile grants
    // What the terminal says it repeats (REP) when it names itself.
    platform::Repeats repeats = platform::Repeats::none;

    [[nodiscard]] platform::TerminalProfile profile() const {
        platform::TerminalProfile p = platform::choose_profile(environment);
        p.features.erase_characters = p.features.erase_characters && !without_erase;
        return p;
    }
    // What the floor may use on a window of `window`'s width: what the profile grants, and the
    // column and row addresses where TERM's entry lists them.
    [[nodiscard]] FloorRules floor_rules(platform::TerminalSize window) const {
#ifdef KESTRIM_BENCH_NCURSES
        const std::string term = environment.term.value_or("");
        const bool absolute = entry_lists(term, "hpa") && entry_lists(term, "vpa");
#else
        const bool absolute = false;
#endif
        const platform::TerminalFeatures f = profile().features;
        return {
            .erase_characters = f.erase_characters,
            .exact_width = window.cols == exact_window.cols && f.last_column_wraps && f.holds_wrap,
            .bare_line_feed = f.bare_line_feed,
            .empty_parameters = f.empty_parameters,
            .absolute_moves = absolute};
    }
    // The program's renderer on a window of that size, as it draws before the terminal has
    // answered.
    [[nodiscard]] platform::Renderer renderer(platform::TerminalSize window = exact_window) const {
        const platform::TerminalProfile p = profile();
        platform::Renderer r{p.color_mode, p.features};
        r.set_window(window);
        return r;
    }
};

[[nodiscard]] inline platform::Environment environment(
    std::string term, std::optional<std::string> colorterm = std::nullopt,
    std::optional<std::string> no_color = std::nullopt) {
    // The profile comes from the entry as the program reads it at start-up.
    std::optional<platform::TerminfoEntry> entry = platform::read_terminfo(term);
    return {.term = std::move(term),
            .colorterm = std::move(colorterm),
            .no_color = std::move(no_color),
            .escdelay = std::nullopt,
            .tmux = std::nullopt,
            .sty = std::nullopt,
            .terminfo = std::move(entry)};
}

[[nodiscard]] inline std::vector<TerminalType> terminal_types() {
    using enum PeerColours;
    return {
        {.name = "xterm-256color",
         .environment = environment("xterm-256color"),
         .peer = {"xterm-256color", palette256},
         .note = "",
         .repeats = platform::Repeats::all},
        {.name = "tmux-256color",
         .environment = environment("tmux-256color"),
         .peer = {"tmux-256color", palette256},
         .note = "ours with ECH, which tmux has although its entry does not list it",
         .repeats = platform::Repeats::ascii},
        {.name = "tmux, no ECH",
         .environment = environment("tmux-256color"),
         .peer = {"tmux-256color", palette256},
         .note = "ours with what tmux's entry lists alone: no ECH",
         .without_erase = true,
         .repeats = platform::Repeats::ascii},
        {.name = "screen",
         .environment = environment("screen"),
         .peer = {"screen", ansi8_bold},
         .note = "ours 16 colours (bright as 90-97), ncurses 8 colours and bold"},
        {.name = "linux",
         .environment = environment("linux"),
         .peer = {"linux", ansi8_bold},
         .note = "ours 16 colours (bright as 90-97), ncurses 8 colours and bold"},
        {.name = "truecolor",
         .environment = environment("xterm-256color", "truecolor"),
         .peer = {"xterm-direct", direct_rgb},
         .note = "ours TERM=xterm-256color COLORTERM=truecolor, ncurses TERM=xterm-direct",
         .repeats = platform::Repeats::all},
        {.name = "NO_COLOR",
         .environment = environment("xterm-256color", std::nullopt, "1"),
         .peer = {"xterm-256color", attributes_only},
         .note = "TERM=xterm-256color NO_COLOR=1, ncurses without colour pairs",
         .repeats = platform::Repeats::all},
    };
}

[[nodiscard]] inline std::optional<TerminalType> terminal_type(std::string_view name) {
    for (TerminalType& t : terminal_types()) {
        if (t.name == name) {
            return std::move(t);
        }
    }
    return std::nullopt;
}

}  // namespace kestrim::bench
