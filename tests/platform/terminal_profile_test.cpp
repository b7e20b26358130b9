// The terminal profile: which environments give which colour mode, features, Esc delay and
// function key layout, and that no value of a variable can do worse than give the default.

#include "kestrim/platform/terminal_profile.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kestrim::platform {
namespace {

using Millis = KeyDecoder::Millis;

constexpr TerminalFeatures both{.erase_characters = true};
constexpr TerminalFeatures erase_only{.erase_characters = true};
constexpr TerminalFeatures neither{};

// A null pointer becomes an absent variable, while "" stays a present but empty one. The table
// needs the two kept apart: EmptyNoColorIsUnset, EmptyTmuxIsUnset and EscDelayEmpty each pass ""
// to show that an empty value counts for nothing.
std::optional<std::string> opt(const char* s) {
    return s == nullptr ? std::nullopt : std::optional<std::string>{s};
}

// One row of the table. The variables are given by position and share one type, so two swapped
// values still compile and quietly test something else; nullptr stands for a variable that is not
// set.
struct ProfileCase {
    const char* name;
    const char* term;
    const char* colorterm;
    const char* no_color;
    const char* escdelay;
    const char* tmux;
    TerminalProfile expected;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of ProfileCase. Without it a failure would show the bytes of the struct instead
// of the row's name.
void PrintTo(const ProfileCase& c, std::ostream* os) {
    *os << c.name;
}

// The default arguments are what a row expects when the environment says nothing usable about
// delay or keys: 25 ms and the vt220 layout. A row that names a layout must spell out the delay
// before it, as the rxvt rows do with Millis{25}.
TerminalProfile profile(ColorMode mode, TerminalFeatures features, Millis delay = Millis{25},
                        FunctionKeyLayout layout = FunctionKeyLayout::vt220) {
    return {.color_mode = mode, .features = features, .esc_delay = delay, .key_layout = layout};
}

// A row that leaves out the delay claims the default. So "10000" is the last value taken as it
// stands, with Millis{10000} expected, while "10001" expects 25 ms again. Colour and features are
// judged apart: "screen-256color" gives 256 colours and still no features.
const std::vector<ProfileCase> profile_cases = {
    // Colour: NO_COLOR, then COLORTERM, then TERM.
    {"NoColorWins", "xterm-256color", "truecolor", "1", nullptr, nullptr,
     profile(ColorMode::monochrome, both)},
    {"NoColorAnyText", "xterm", nullptr, "yes", nullptr, nullptr,
     profile(ColorMode::monochrome, both)},
    {"EmptyNoColorIsUnset", "xterm-256color", "truecolor", "", nullptr, nullptr,
     profile(ColorMode::truecolor, both)},
    {"Truecolor", "xterm", "truecolor", nullptr, nullptr, nullptr,
     profile(ColorMode::truecolor, both)},
    {"TwentyFourBitWithoutTerm", nullptr, "24bit", nullptr, nullptr, nullptr,
     profile(ColorMode::truecolor, neither)},
    {"OtherColortermFallsToTerm", "xterm-256color", "yes", nullptr, nullptr, nullptr,
     profile(ColorMode::palette256, both)},
    {"Screen256", "screen-256color", nullptr, nullptr, nullptr, nullptr,
     profile(ColorMode::palette256, neither)},
    {"Xterm16", "xterm", nullptr, nullptr, nullptr, nullptr, profile(ColorMode::palette16, both)},
    {"LinuxConsole", "linux", nullptr, nullptr, nullptr, nullptr,
     profile(ColorMode::palette16, erase_only)},
    {"NothingSet", nullptr, nullptr, nullptr, nullptr, nullptr,
     profile(ColorMode::palette16, neither)},
    // Features: tmux by its variable whatever TERM says; GNU screen has no BCE.
    {"Tmux256", "tmux-256color", nullptr, nullptr, nullptr, nullptr,
     profile(ColorMode::palette256, both)},
    {"TmuxByVariable", "screen", nullptr, nullptr, nullptr, "/tmp/tmux-0/default,1,0",
     profile(ColorMode::palette16, both)},
    {"EmptyTmuxIsUnset", "screen", nullptr, nullptr, nullptr, "",
     profile(ColorMode::palette16, neither)},
    {"Vt100", "vt100", nullptr, nullptr, nullptr, nullptr, profile(ColorMode::palette16, neither)},
    // Keys: rxvt's layout for rxvt and its offspring.
    {"Rxvt", "rxvt", nullptr, nullptr, nullptr, nullptr,
     profile(ColorMode::palette16, erase_only, Millis{25}, FunctionKeyLayout::rxvt)},
    {"RxvtUnicode256", "rxvt-unicode-256color", nullptr, nullptr, nullptr, nullptr,
     profile(ColorMode::palette256, erase_only, Millis{25}, FunctionKeyLayout::rxvt)},
    {"Eterm", "Eterm", nullptr, nullptr, nullptr, nullptr,
     profile(ColorMode::palette16, neither, Millis{25}, FunctionKeyLayout::rxvt)},
    // ESCDELAY: whole milliseconds from 0 to 10000; anything else is the default.
    {"EscDelayZero", "xterm", nullptr, nullptr, "0", nullptr,
     profile(ColorMode::palette16, both, Millis{0})},
    {"EscDelayOne", "xterm", nullptr, nullptr, "1", nullptr,
     profile(ColorMode::palette16, both, Millis{1})},
    {"EscDelayLongest", "xterm", nullptr, nullptr, "10000", nullptr,
     profile(ColorMode::palette16, both, Millis{10000})},
    {"EscDelayTooLong", "xterm", nullptr, nullptr, "10001", nullptr,
     profile(ColorMode::palette16, both)},
    {"EscDelayHuge", "xterm", nullptr, nullptr, "99999999", nullptr,
     profile(ColorMode::palette16, both)},
    {"EscDelayOverflowsInt", "xterm", nullptr, nullptr, "99999999999999999999", nullptr,
     profile(ColorMode::palette16, both)},
    {"EscDelayNegative", "xterm", nullptr, nullptr, "-1", nullptr,
     profile(ColorMode::palette16, both)},
    {"EscDelayWord", "xterm", nullptr, nullptr, "abc", nullptr,
     profile(ColorMode::palette16, both)},
    {"EscDelayWithUnit", "xterm", nullptr, nullptr, "12ms", nullptr,
     profile(ColorMode::palette16, both)},
    {"EscDelayEmpty", "xterm", nullptr, nullptr, "", nullptr, profile(ColorMode::palette16, both)},
    {"EscDelayLeadingBlank", "xterm", nullptr, nullptr, " 5", nullptr,
     profile(ColorMode::palette16, both)},
};

class ProfileTable : public testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileTable, GivesTheExpectedProfile) {
    const ProfileCase& c = GetParam();
    // The environment is handed over as a value, so the rows neither depend on the variables of
    // the shell that runs the tests nor disturb one another.
    const Environment env{.term = opt(c.term),
                          .colorterm = opt(c.colorterm),
                          .no_color = opt(c.no_color),
                          .escdelay = opt(c.escdelay),
                          .tmux = opt(c.tmux)};
    const TerminalProfile got = choose_profile(env);
    // Compared field by field with EXPECT, so that one run of a row reports each part of the
    // profile that differs.
    EXPECT_EQ(got.color_mode, c.expected.color_mode);
    EXPECT_EQ(got.features, c.expected.features);
    EXPECT_EQ(got.esc_delay, c.expected.esc_delay);
    EXPECT_EQ(got.key_layout, c.expected.key_layout);
}

INSTANTIATE_TEST_SUITE_P(Environments, ProfileTable, testing::ValuesIn(profile_cases),
                         [](const testing::TestParamInfo<ProfileCase>& c) {
                             // The row's name becomes part of the test's name. It must therefore
                             // be unique in the table and hold nothing but letters, digits and
                             // underscores.
                             return std::string{c.param.name};
                         });

}  // namespace
}  // namespace kestrim::platform
