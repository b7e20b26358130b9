#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "kestrim/codec/terminal_profile.hpp"

namespace kestrim::platform {

// The variables of the environment that ask for the story as plain lines.
struct OutputEnvironment {
    std::optional<std::string> kestrim_plain{};  // KESTRIM_PLAIN: 1, 0; unset or empty: automatic
    std::optional<std::string> accessible{};     // ACCESSIBLE, which other tools read alike
};

// What the output shows: the 80x25 picture, or the story as plain lines.
enum class OutputMode : std::uint8_t { picture, plain };

// The output an environment asks for, or why the program refuses to start (one line):
// - KESTRIM_PLAIN=1 gives plain lines, for a player who reads with a screen reader or a braille
//   display on any terminal; so does ACCESSIBLE, set to anything but "" or "0", when
//   KESTRIM_PLAIN is unset or empty.
// - KESTRIM_PLAIN=0 gives the picture, refused where it cannot be drawn on a terminal
//   (terminal_refusal); into a pipe or a file it is the byte stream of an 80x25 terminal.
// - Otherwise plain lines where the picture cannot be drawn: an output that is no terminal (a
//   pipe, a file), or a terminal that cannot move its cursor; else the picture.
// Any other value of KESTRIM_PLAIN is refused, the value quoted as console::shown_value does.
[[nodiscard]] std::variant<OutputMode, std::string> choose_output(const OutputEnvironment& asked,
                                                                  const Environment& terminal,
                                                                  bool output_is_terminal);

}  // namespace kestrim::platform
