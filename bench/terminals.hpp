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

struct TerminalType {
    std::string name;
    platform::Environment environment;
    PeerTerminal peer;
    std::string note;  // how the two sides are set up, when the name does not say
    // The renderer's features when they are not the profile's.
    std::optional<platform::TerminalFeatures> features = std::nullopt;

    [[nodiscard]] platform::TerminalProfile profile() const {
        platform::TerminalProfile p = platform::choose_profile(environment);
        p.features = features.value_or(p.features);
        return p;
    }
    // What the floor may use: the renderer's erase where the profile grants it (the picture is
    // not taken to reach the terminal's right edge, so no EL), and the column and row
    // addresses where TERM's entry lists them.
    [[nodiscard]] FloorRules floor_rules() const {
#ifdef KESTRIM_BENCH_NCURSES
        const std::string term = environment.term.value_or("");
        const bool absolute = entry_lists(term, "hpa") && entry_lists(term, "vpa");
#else
        const bool absolute = false;
#endif
        return {.erase_characters = profile().features.erase_characters,
                .erase_line = false,
                .absolute_moves = absolute};
    }
    [[nodiscard]] platform::Renderer renderer() const {
        const platform::TerminalProfile p = profile();
        return platform::Renderer{p.color_mode, p.features};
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
        {"xterm-256color", environment("xterm-256color"), {"xterm-256color", palette256}, ""},
        {"tmux-256color",
         environment("tmux-256color"),
         {"tmux-256color", palette256},
         "ours with ECH, which tmux has although its entry does not list it"},
        {"tmux, no ECH",
         environment("tmux-256color"),
         {"tmux-256color", palette256},
         "ours with what tmux's entry lists alone: no ECH",
         platform::TerminalFeatures{}},
        {"screen",
         environment("screen"),
         {"screen", ansi8_bold},
         "ours 16 colours (bright as 90-97), ncurses 8 colours and bold"},
        {"linux",
         environment("linux"),
         {"linux", ansi8_bold},
         "ours 16 colours (bright as 90-97), ncurses 8 colours and bold"},
        {"truecolor",
         environment("xterm-256color", "truecolor"),
         {"xterm-direct", direct_rgb},
         "ours TERM=xterm-256color COLORTERM=truecolor, ncurses TERM=xterm-direct"},
        {"NO_COLOR",
         environment("xterm-256color", std::nullopt, "1"),
         {"xterm-256color", attributes_only},
         "TERM=xterm-256color NO_COLOR=1, ncurses without colour pairs"},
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
