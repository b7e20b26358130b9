#include "command_line.hpp"

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "kestrim/console/shown_value.hpp"

#ifndef KESTRIM_VERSION
#error "the build gives KESTRIM_VERSION, the project's version"
#endif

namespace kestrim::app {
namespace {

// As the tools of the shell give them: 2 for a command line that was not understood.
constexpr int usage_error_code = 2;
constexpr int output_failed_code = 1;

constexpr std::string_view synopsis = "Usage: kestrim [--help | --version]\n";

constexpr std::string_view usage =
    "\n"
    "A day at computer camp: a short story in framed, coloured windows on a terminal of\n"
    "80x25 or more. Each scene asks a question; three answers lead to one of eight endings,\n"
    "each with its tune. Without a terminal that can draw it, the story comes as plain lines\n"
    "and each line read from standard input answers a wait.\n"
    "\n"
    "Keys:\n"
    "  any key        closes a window that says (Press any key), and the OOPS window\n"
    "  a, b           answer a scene's question; any other key is an OOPS\n"
    "  Enter          ends the roommate's name (Esc cancels it and ends the story)\n"
    "  Ctrl-Z         ends the story at any key wait\n"
    "\n"
    "Environment:\n"
    "  TERM, COLORTERM, NO_COLOR    the terminal's type, 24-bit colour, no colour\n"
    "  KESTRIM_SOUND=on|off         the tune on the sound device even over ssh, or never\n"
    "  KESTRIM_IDLE_LIMIT=SECONDS   end after a key wait that long (exit status 124)\n"
    "  KESTRIM_PLAIN=1|0            the story as plain lines (for a screen reader), or the\n"
    "                               picture even where plain lines would be chosen\n"
    "  ACCESSIBLE=1                 plain lines, as KESTRIM_PLAIN=1\n"
    "  ESCDELAY=MILLISECONDS        how long a lone Esc waits for the rest of a key\n"
    "\n"
    "Exit status: 0 after an ending, Ctrl-Z, Esc, the end of the input, or SIGINT, SIGTERM\n"
    "or SIGHUP; 1 when it cannot start, write the story or read the keys; 2 for a wrong\n"
    "argument; 124 after the idle limit; 128+N when signal N ended it.\n"
    "\n"
    "More in the manual page: man 6 kestrim (in the source tree: man -l docs/kestrim.6).\n";

// Writes the parts and gives `code`, or the code for an output that could not take them.
[[nodiscard]] int print(std::FILE* stream, std::initializer_list<std::string_view> parts,
                        int code) {
    bool written = true;
    for (const std::string_view part : parts) {
        written = std::fwrite(part.data(), 1, part.size(), stream) == part.size() && written;
    }
    return std::fflush(stream) == 0 && written ? code : output_failed_code;
}

// Why the command line is wrong, for its first line on standard error.
void say_what_is_wrong(std::span<const char* const> arguments) {
    if (arguments.size() > 1) {
        std::fputs("kestrim: one argument at most: --help or --version\n", stderr);
        return;
    }
    // Quoted as a value from outside: an argument's control bytes never reach the terminal.
    const std::string shown = console::shown_value(arguments.front());
    std::fprintf(stderr, "kestrim: unknown argument '%s'\n", shown.c_str());
}

}  // namespace

std::optional<int> answer_command_line(std::span<const char* const> arguments) {
    if (arguments.empty()) {
        return std::nullopt;
    }
    const std::string_view only = arguments.size() == 1 ? arguments.front() : "";
    if (only == "--help") {
        return print(stdout, {synopsis, usage}, 0);
    }
    if (only == "--version") {
        return print(stdout, {"kestrim " KESTRIM_VERSION "\n"}, 0);
    }
    say_what_is_wrong(arguments);
    // A usage error stays one, whether or not standard error took the words.
    static_cast<void>(print(stderr, {synopsis, "Try 'kestrim --help' for more.\n"}, 0));
    return usage_error_code;
}

}  // namespace kestrim::app
