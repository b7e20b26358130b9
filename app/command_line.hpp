#pragma once

#include <optional>
#include <span>

namespace kestrim::app {

// The program takes one of two options, --help and --version, or nothing: the story. Answers
// an option (the usage or the version on standard output) or a wrong command line (a line
// saying why and the usage's first line on standard error), and gives the exit code; nothing
// when the story is to start.
[[nodiscard]] std::optional<int> answer_command_line(std::span<const char* const> arguments);

}  // namespace kestrim::app
