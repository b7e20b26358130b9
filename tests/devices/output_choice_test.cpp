// The picture or plain lines, from the environment and what standard output is: plain where the
// picture cannot be drawn or where a player asks for it, the picture forced by KESTRIM_PLAIN=0
// with its refusal kept, and any other value of KESTRIM_PLAIN refused.
#include "kestrim/devices/output_choice.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrim::platform {
namespace {

// Only the two fields named here are set; the others keep their defaults.
const TerminfoEntry draws{.cursor_addressing = true, .colors = 256};
const Environment xterm{.term = "xterm-256color", .terminfo = draws};
// An entry that exists but cannot address the cursor, unlike the missing entry of unknown below.
// On a terminal it gives plain lines by default, and a refusal when KESTRIM_PLAIN=0 forces the
// picture.
const Environment dumb{.term = "dumb", .terminfo = TerminfoEntry{}};
const Environment unknown{.term = "no-such-terminal"};  // no entry: the plain ANSI picture
const Environment no_term{};

// One row of the table. An empty asked means that neither variable was given, which is kept apart
// from a variable given as "".
struct Case {
    const char* what;
    OutputEnvironment asked;
    Environment terminal;
    bool output_is_terminal;
    // Either the mode or the text of the refusal. Variants are equal only when they hold the same
    // alternative, so a refusal cannot pass for a mode.
    std::variant<OutputMode, std::string> chosen;
};

const std::string cannot_move = "this terminal cannot move the cursor";

// Must stay below the environments and cannot_move: objects at namespace scope in one source file
// are initialised in the order of their definitions, and these rows copy the earlier ones.
const std::vector<Case> cases{
    {"a terminal that draws", {}, xterm, true, OutputMode::picture},
    {"a terminal without an entry", {}, unknown, true, OutputMode::picture},
    {"TERM=dumb", {}, dumb, true, OutputMode::plain},
    {"TERM unset", {}, no_term, true, OutputMode::plain},
    {"a pipe or a file", {}, xterm, false, OutputMode::plain},
    {"KESTRIM_PLAIN empty is automatic", {.kestrim_plain = ""}, xterm, true, OutputMode::picture},
    {"KESTRIM_PLAIN=1 on a terminal that draws",
     {.kestrim_plain = "1"},
     xterm,
     true,
     OutputMode::plain},
    {"ACCESSIBLE on a terminal that draws", {.accessible = "1"}, xterm, true, OutputMode::plain},
    {"ACCESSIBLE=yes", {.accessible = "yes"}, xterm, true, OutputMode::plain},
    {"ACCESSIBLE=0", {.accessible = "0"}, xterm, true, OutputMode::picture},
    {"ACCESSIBLE empty", {.accessible = ""}, xterm, true, OutputMode::picture},
    {"KESTRIM_PLAIN=0 over ACCESSIBLE",
     {.kestrim_plain = "0", .accessible = "1"},
     xterm,
     true,
     OutputMode::picture},
    {"KESTRIM_PLAIN=0 into a pipe: the 80x25 stream",
     {.kestrim_plain = "0"},
     dumb,
     false,
     OutputMode::picture},
    {"KESTRIM_PLAIN=0 keeps the refusal",
     {.kestrim_plain = "0"},
     dumb,
     true,
     cannot_move + " (TERM=dumb); run it in a terminal such as xterm, with TERM set to match"},
    {"any other value",
     {.kestrim_plain = "yes"},
     xterm,
     true,
     "KESTRIM_PLAIN must be 1, 0 or empty, not \"yes\""},
    {"control bytes in the value are shown harmless",
     {.kestrim_plain = "\x1b[2J1\n"},
     xterm,
     false,
     "KESTRIM_PLAIN must be 1, 0 or empty, not \"?[2J1?\""},
};

TEST(OutputChoice, PlainWhereThePictureCannotBeDrawnOrIsNotWanted) {
    for (const Case& c : cases) {
        // Names the row in a failure message, since the rows share one EXPECT_EQ; the loop then
        // goes on to the remaining rows.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(choose_output(c.asked, c.terminal, c.output_is_terminal), c.chosen);
    }
}

}  // namespace
}  // namespace kestrim::platform
