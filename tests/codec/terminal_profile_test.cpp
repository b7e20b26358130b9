// The terminal profile: which environments and terminfo entries give which colour mode,
// features, Esc delay and function key layout, which terminals are refused, and that no value
// of a variable can do worse than give the default.

#include "kestrim/codec/terminal_profile.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kestrim::platform {
namespace {

using Millis = KeyDecoder::Millis;

// Expected wherever the entry lists both ech and bce, or where the terminal is tmux. Under GNU
// screen even an entry with both gives `neither` instead.
constexpr TerminalFeatures erase{.erase_characters = true};
// The expected features for an entry with only one of the two capabilities, for GNU screen, and
// for a terminal without an entry that can draw.
constexpr TerminalFeatures neither{.erase_characters = false};

// The entries as Debian's terminfo database has them (cup, ech, bce, colors).
const TerminfoEntry xterm_256color{.cursor_addressing = true,
                                   .erase_characters = true,
                                   .background_color_erase = true,
                                   .colors = 256};
// Eight colours are expected to give palette16, not an eight colour mode. The Eterm case borrows
// this entry and still expects rxvt's keys, so the key layout follows from TERM and not from the
// entry.
const TerminfoEntry xterm{.cursor_addressing = true,
                          .erase_characters = true,
                          .background_color_erase = true,
                          .colors = 8};
// Lists neither ech nor bce, so a case that expects `erase` with this entry proves that the
// permission comes from recognising tmux, not from the entry.
const TerminfoEntry tmux_256color{.cursor_addressing = true, .colors = 256};
// Serves both tmux and GNU screen cases, since either may run with TERM=screen. What separates
// them is the environment: a non-empty TMUX with no STY means tmux, otherwise GNU screen.
const TerminfoEntry screen{.cursor_addressing = true, .colors = 8};
const TerminfoEntry screen_256color{.cursor_addressing = true, .colors = 256};
// Has ech but lacks bce, and is used together with STY, so both the entry and the multiplexer
// speak against erasing.
const TerminfoEntry screen_xterm_256color{
    .cursor_addressing = true, .erase_characters = true, .colors = 256};
const TerminfoEntry linux_console{.cursor_addressing = true,
                                  .erase_characters = true,
                                  .background_color_erase = true,
                                  .colors = 8};
// The mirror image of vt220: bce without ech. Between them the two entries show that neither
// capability alone is enough for erasing.
const TerminfoEntry rxvt{.cursor_addressing = true, .background_color_erase = true, .colors = 8};
// A count between the usual steps: 88 is short of 256, so the RxvtUnicode case expects palette16
// and not palette256.
const TerminfoEntry rxvt_unicode{.cursor_addressing = true,
                                 .erase_characters = true,
                                 .background_color_erase = true,
                                 .colors = 88};
const TerminfoEntry rxvt_unicode_256color{.cursor_addressing = true,
                                          .erase_characters = true,
                                          .background_color_erase = true,
                                          .colors = 256};
// xterm's entry with the capabilities of the picture's edge and moves too.
const TerminfoEntry xterm_in_full{.cursor_addressing = true,
                                  .erase_characters = true,
                                  .background_color_erase = true,
                                  .colors = 256,
                                  .ansi_cursor_addressing = true,
                                  .line_feed_down = true,
                                  .last_column_wraps = true,
                                  .holds_wrap = true,
                                  .inserts_blank = true};
// Leaves the colour count at its default, which for an entry that can address the cursor is
// expected to give monochrome.
const TerminfoEntry vt100{.cursor_addressing = true};
const TerminfoEntry vt220{.cursor_addressing = true, .erase_characters = true};
// An entry that exists but cannot address the cursor. It isn't the same as having no entry: with
// TERM set, this one is refused, while a missing entry is merely unknown and accepted.
const TerminfoEntry dumb{};

// A non-empty value for TMUX. The EmptyTmuxIsUnset case passes "" instead and expects the same
// result as when the variable is absent.
constexpr const char* tmux_socket = "/tmp/tmux-0/default,1,0";
// A non-empty value for STY. It outranks TMUX: with both set, the cases expect GNU screen's
// treatment whichever multiplexer TERM names, because the order of nesting can't be told from the
// two variables alone.
constexpr const char* screen_session = "1234.pts-0.host";

// Keeps unset and empty apart: nullptr becomes nullopt, while "" becomes an engaged empty string,
// which the empty-value cases need to reach the code under test. The null check must come first,
// as building a std::string from a null pointer is undefined.
std::optional<std::string> opt(const char* s) {
    return s == nullptr ? std::nullopt : std::optional<std::string>{s};
}

// One row of the table: an environment and what must come of it. Fields left out mean an unset
// variable, so a row states only what matters to it. Designated initialisers must follow the order
// of declaration, so moving a field here breaks the rows that name it.
struct ProfileCase {
    // Becomes part of the test's name, so it must be unique within the table and hold only
    // characters that GoogleTest accepts there: letters, digits and underscores.
    const char* name;
    const char* term = nullptr;
    // nullopt stands for a TERM that the terminfo database doesn't know, as in the UnknownTerm
    // case; a default TerminfoEntry stands for a known terminal with no abilities.
    std::optional<TerminfoEntry> entry{};
    const char* colorterm = nullptr;
    const char* no_color = nullptr;
    const char* tmux = nullptr;
    const char* sty = nullptr;
    const char* escdelay = nullptr;
    // Filled in for refused rows too, because choosing a profile and refusing a terminal are
    // separate calls and the first still has to give a usable answer.
    TerminalProfile expected;
    bool refused = false;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// ProfileCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const ProfileCase& c, std::ostream* os) {
    *os << c.name;
}

// The default arguments are the expected fallbacks, 25 ms and the vt220 layout. The rows with a
// rejected ESCDELAY, such as "10001" or "12ms", leave the delay out and so check for exactly this
// 25.
TerminalProfile profile(ColorMode mode, TerminalFeatures features, Millis delay = Millis{25},
                        FunctionKeyLayout layout = FunctionKeyLayout::vt220) {
    // The encoding isn't set here, as the profile table doesn't compare it; EncodingTable covers
    // that part of the profile.
    return {.color_mode = mode, .features = features, .esc_delay = delay, .key_layout = layout};
}

// The layout is the last parameter of `profile`, so the default delay has to be repeated here to
// reach it; keep the two values equal.
TerminalProfile rxvt_profile(ColorMode mode, TerminalFeatures features) {
    return profile(mode, features, Millis{25}, FunctionKeyLayout::rxvt);
}

// Must be defined before `profile_cases`, which copies it while being initialised; objects in one
// source file are initialised in order of definition. The same holds for the entries above.
const TerminalProfile plain = profile(ColorMode::palette16, neither);

// Colour counts only matter for an entry that can address the cursor: EntryWithoutCursorAddressing
// lists 256 colours and still expects palette16. For a usable entry 256 gives palette256, 8 or 88
// gives palette16, and no count gives monochrome. COLORTERM helps only as "truecolor" or "24bit";
// "yes" falls through to the count.
const std::vector<ProfileCase> profile_cases = {
    // Colour: NO_COLOR, then COLORTERM, then the entry's colour count.
    {.name = "NoColorWins",
     .term = "xterm-256color",
     .entry = xterm_256color,
     .colorterm = "truecolor",
     .no_color = "1",
     .expected = profile(ColorMode::monochrome, erase)},
    {.name = "NoColorAnyText",
     .term = "xterm",
     .entry = xterm,
     .no_color = "yes",
     .expected = profile(ColorMode::monochrome, erase)},
    {.name = "EmptyNoColorIsUnset",
     .term = "xterm-256color",
     .entry = xterm_256color,
     .colorterm = "truecolor",
     .no_color = "",
     .expected = profile(ColorMode::truecolor, erase)},
    {.name = "TwentyFourBit",
     .term = "xterm",
     .entry = xterm,
     .colorterm = "24bit",
     .expected = profile(ColorMode::truecolor, erase)},
    {.name = "OtherColortermFallsToEntry",
     .term = "xterm-256color",
     .entry = xterm_256color,
     .colorterm = "yes",
     .expected = profile(ColorMode::palette256, erase)},
    {.name = "Xterm256",
     .term = "xterm-256color",
     .entry = xterm_256color,
     .expected = profile(ColorMode::palette256, erase)},
    {.name = "EntryListsTheEdgeAndMoves",
     .term = "xterm-256color",
     .entry = xterm_in_full,
     .expected = profile(ColorMode::palette256, {.erase_characters = true,
                                                 .bare_line_feed = true,
                                                 .empty_parameters = true,
                                                 .last_column_wraps = true,
                                                 .holds_wrap = true,
                                                 .inserts_blank = true})},
    // GNU screen takes away only the erase.
    {.name = "ScreenKeepsTheEdgeAndMoves",
     .term = "xterm-256color",
     .entry = xterm_in_full,
     .sty = screen_session,
     .expected = profile(ColorMode::palette256, {.erase_characters = false,
                                                 .bare_line_feed = true,
                                                 .empty_parameters = true,
                                                 .last_column_wraps = true,
                                                 .holds_wrap = true,
                                                 .inserts_blank = true})},
    {.name = "EightColoursGiveSixteen",
     .term = "xterm",
     .entry = xterm,
     .expected = profile(ColorMode::palette16, erase)},
    {.name = "LinuxConsole",
     .term = "linux",
     .entry = linux_console,
     .expected = profile(ColorMode::palette16, erase)},
    {.name = "Vt100IsMonochrome",
     .term = "vt100",
     .entry = vt100,
     .expected = profile(ColorMode::monochrome, neither)},
    // Erasing needs ech and bce both, or tmux.
    {.name = "EraseWithoutBce",
     .term = "vt220",
     .entry = vt220,
     .expected = profile(ColorMode::monochrome, neither)},
    {.name = "BceWithoutErase",
     .term = "rxvt",
     .entry = rxvt,
     .expected = rxvt_profile(ColorMode::palette16, neither)},
    {.name = "Tmux256",
     .term = "tmux-256color",
     .entry = tmux_256color,
     .tmux = tmux_socket,
     .expected = profile(ColorMode::palette256, erase)},
    {.name = "TmuxTruecolor",
     .term = "tmux-256color",
     .entry = tmux_256color,
     .colorterm = "truecolor",
     .tmux = tmux_socket,
     .expected = profile(ColorMode::truecolor, erase)},
    {.name = "TmuxByTermAlone",
     .term = "tmux-256color",
     .entry = tmux_256color,
     .expected = profile(ColorMode::palette256, erase)},
    {.name = "TmuxNamedScreen",
     .term = "screen",
     .entry = screen,
     .colorterm = "truecolor",
     .tmux = tmux_socket,
     .expected = profile(ColorMode::truecolor, erase)},
    // GNU screen: COLORTERM is the outer terminal's; the entry decides.
    {.name = "ScreenDropsTruecolor",
     .term = "screen",
     .entry = screen,
     .colorterm = "truecolor",
     .expected = plain},
    {.name = "Screen256DropsTruecolor",
     .term = "screen-256color",
     .entry = screen_256color,
     .colorterm = "24bit",
     .expected = profile(ColorMode::palette256, neither)},
    {.name = "EmptyTmuxIsUnset",
     .term = "screen",
     .entry = screen,
     .colorterm = "truecolor",
     .tmux = "",
     .expected = plain},
    {.name = "ScreenInsideTmux",
     .term = "screen",
     .entry = screen,
     .colorterm = "truecolor",
     .tmux = tmux_socket,
     .sty = screen_session,
     .expected = plain},
    {.name = "ScreenByStyWithXtermEntry",
     .term = "screen.xterm-256color",
     .entry = screen_xterm_256color,
     .colorterm = "truecolor",
     .sty = screen_session,
     .expected = profile(ColorMode::palette256, neither)},
    // Screen erases in the default background unless told otherwise (defbce), whatever the
    // entry that TERM names inside it says.
    {.name = "ScreenDoesNotTrustAnXtermEntrysBce",
     .term = "xterm-256color",
     .entry = xterm_256color,
     .sty = screen_session,
     .expected = profile(ColorMode::palette256, neither)},
    {.name = "TmuxInsideScreen",
     .term = "tmux-256color",
     .entry = tmux_256color,
     .colorterm = "truecolor",
     .tmux = tmux_socket,
     .sty = screen_session,
     .expected = profile(ColorMode::palette256, neither)},
    {.name = "EmptyStyIsUnset",
     .term = "xterm-256color",
     .entry = xterm_256color,
     .colorterm = "truecolor",
     .sty = "",
     .expected = profile(ColorMode::truecolor, erase)},
    // Keys: rxvt's layout for rxvt and its offspring.
    {.name = "RxvtUnicode",
     .term = "rxvt-unicode",
     .entry = rxvt_unicode,
     .expected = rxvt_profile(ColorMode::palette16, erase)},
    {.name = "RxvtUnicode256",
     .term = "rxvt-unicode-256color",
     .entry = rxvt_unicode_256color,
     .expected = rxvt_profile(ColorMode::palette256, erase)},
    {.name = "Eterm",
     .term = "Eterm",
     .entry = xterm,
     .expected = rxvt_profile(ColorMode::palette16, erase)},
    // No entry that can draw: plain ANSI, and refused on a terminal unless merely unknown.
    {.name = "UnknownTerm", .term = "nosuch-256color", .expected = plain},
    {.name = "UnknownTermTruecolor",
     .term = "nosuch",
     .colorterm = "truecolor",
     .expected = profile(ColorMode::truecolor, neither)},
    {.name = "Dumb", .term = "dumb", .entry = dumb, .expected = plain, .refused = true},
    {.name = "DumbWithColours",
     .term = "dumb",
     .entry = dumb,
     .colorterm = "truecolor",
     .tmux = tmux_socket,
     .expected = profile(ColorMode::truecolor, neither),
     .refused = true},
    {.name = "EntryWithoutCursorAddressing",
     .term = "lpr",
     .entry =
         TerminfoEntry{.erase_characters = true, .background_color_erase = true, .colors = 256},
     .expected = plain,
     .refused = true},
    {.name = "TermUnset", .expected = plain, .refused = true},
    {.name = "TermEmpty", .term = "", .expected = plain, .refused = true},
    // ESCDELAY: whole milliseconds from 0 to 10000; anything else is the default.
    {.name = "EscDelayZero",
     .term = "xterm",
     .entry = xterm,
     .escdelay = "0",
     .expected = profile(ColorMode::palette16, erase, Millis{0})},
    {.name = "EscDelayOne",
     .term = "xterm",
     .entry = xterm,
     .escdelay = "1",
     .expected = profile(ColorMode::palette16, erase, Millis{1})},
    {.name = "EscDelayLongest",
     .term = "xterm",
     .entry = xterm,
     .escdelay = "10000",
     .expected = profile(ColorMode::palette16, erase, Millis{10000})},
    {.name = "EscDelayTooLong",
     .term = "xterm",
     .entry = xterm,
     .escdelay = "10001",
     .expected = profile(ColorMode::palette16, erase)},
    {.name = "EscDelayHuge",
     .term = "xterm",
     .entry = xterm,
     .escdelay = "99999999",
     .expected = profile(ColorMode::palette16, erase)},
    {.name = "EscDelayOverflowsInt",
     .term = "xterm",
     .entry = xterm,
     .escdelay = "99999999999999999999",
     .expected = profile(ColorMode::palette16, erase)},
    {.name = "EscDelayNegative",
     .term = "xterm",
     .entry = xterm,
     .escdelay = "-1",
     .expected = profile(ColorMode::palette16, erase)},
    {.name = "EscDelayWord",
     .term = "xterm",
     .entry = xterm,
     .escdelay = "abc",
     .expected = profile(ColorMode::palette16, erase)},
    {.name = "EscDelayWithUnit",
     .term = "xterm",
     .entry = xterm,
     .escdelay = "12ms",
     .expected = profile(ColorMode::palette16, erase)},
    {.name = "EscDelayEmpty",
     .term = "xterm",
     .entry = xterm,
     .escdelay = "",
     .expected = profile(ColorMode::palette16, erase)},
    {.name = "EscDelayLeadingBlank",
     .term = "xterm",
     .entry = xterm,
     .escdelay = " 5",
     .expected = profile(ColorMode::palette16, erase)},
};

// Turns a row into the input of the code under test. The locale variables and the codeset stay
// unset, so these rows vary nothing that concerns text.
Environment environment(const ProfileCase& c) {
    return {.term = opt(c.term),
            .colorterm = opt(c.colorterm),
            .no_color = opt(c.no_color),
            .escdelay = opt(c.escdelay),
            .tmux = opt(c.tmux),
            .sty = opt(c.sty),
            .terminfo = c.entry};
}

// Adds nothing to the base class; it exists so that TEST_P and the instantiation below have a
// suite name and a parameter type to share.
class ProfileTable : public testing::TestWithParam<ProfileCase> {};

// Compares field by field with EXPECT_EQ, which carries on after a mismatch, so one run shows each
// compared field that differs and not just the first.
TEST_P(ProfileTable, GivesTheExpectedProfile) {
    const ProfileCase& c = GetParam();
    const TerminalProfile got = choose_profile(environment(c));
    EXPECT_EQ(got.color_mode, c.expected.color_mode);
    EXPECT_EQ(got.features.erase_characters, c.expected.features.erase_characters);
    EXPECT_EQ(got.esc_delay, c.expected.esc_delay);
    EXPECT_EQ(got.key_layout, c.expected.key_layout);
    // Checks only whether there is a refusal; its wording is tested in TerminalRefusal. "nosuch"
    // without an entry must pass, while an empty or unset TERM, equally without an entry, must be
    // refused.
    EXPECT_EQ(terminal_refusal(environment(c)).has_value(), c.refused);
}

// The last argument names each test after its row, in place of GoogleTest's running index, so
// adding a row in the middle doesn't rename the others.
INSTANTIATE_TEST_SUITE_P(Environments, ProfileTable, testing::ValuesIn(profile_cases),
                         [](const testing::TestParamInfo<ProfileCase>& c) {
                             return std::string{c.param.name};
                         });

// Text: the character set the locale names, and outside UTF-8 the entry's line drawing.
struct EncodingCase {
    // Ends up in the test's name like that of ProfileCase, with the same limits on characters and
    // uniqueness.
    const char* name;
    // The first non-empty one of LC_ALL, LC_CTYPE and LANG supplies the locale's name. That name
    // is consulted for a character set only when `codeset` is unset.
    const char* lc_all = nullptr;
    const char* lc_ctype = nullptr;
    const char* lang = nullptr;
    const char* codeset = nullptr;  // as the C library names it; none: no such locale here
    std::optional<TerminfoEntry> entry{};
    // The default is also the expected fallback: NameWithoutCodeset and NothingAtAll set no
    // charset because a name such as "en_US" tells nothing and must give ASCII.
    Charset charset = Charset::ascii;
    // May be true only in rows whose entry is `xterm_lines`, since the test builds the expected
    // drawing from that entry and not from the row's own.
    bool line_drawing = false;
};

void PrintTo(const EncodingCase& c, std::ostream* os) {
    *os << c.name;
}

// acsc is a list of pairs, the standard name of a line drawing character and then the byte to send
// for it; here both are the same, so "qq" sends q for q. smacs and rmacs switch the drawing set on
// and off around such bytes.
const TerminfoEntry xterm_lines{.cursor_addressing = true,
                                .colors = 256,
                                .acsc = "``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~",
                                .smacs = "\x1b(0",
                                .rmacs = "\x1b(B"};

// Traced for MissingLocaleWithModifier: no codeset, LC_ALL unset, so LC_CTYPE's
// "de_DE.ISO-8859-15@euro" is used; the part between the dot and the @ is ISO-8859-15, hence
// latin9. In TheCLibraryKnowsBest the codeset ISO-8859-1 beats the UTF-8 in LANG.
// EntryThatCannotDraw has all three drawing strings but no cursor addressing, so no line drawing
// is expected.
const std::vector<EncodingCase> encoding_cases = {
    {.name = "Utf8",
     .lang = "en_US.UTF-8",
     .codeset = "UTF-8",
     .entry = xterm_lines,
     .charset = Charset::utf8},
    {.name = "Latin1DrawsLines",
     .lang = "en_US.ISO-8859-1",
     .codeset = "ISO-8859-1",
     .entry = xterm_lines,
     .charset = Charset::latin1,
     .line_drawing = true},
    {.name = "CLocaleIsAscii",
     .lang = "C",
     .codeset = "ANSI_X3.4-1968",
     .entry = xterm_lines,
     .line_drawing = true},
    {.name = "NoLocaleIsAscii",
     .codeset = "ANSI_X3.4-1968",
     .entry = xterm_lines,
     .line_drawing = true},
    {.name = "TheCLibraryKnowsBest",
     .lang = "en_US.UTF-8",
     .codeset = "ISO-8859-1",
     .charset = Charset::latin1},
    // A locale the system lacks: the codeset its name carries.
    {.name = "MissingLocaleByItsName", .lang = "en_US.UTF-8", .charset = Charset::utf8},
    {.name = "MissingLocaleWithModifier",
     .lc_ctype = "de_DE.ISO-8859-15@euro",
     .charset = Charset::latin9},
    {.name = "LcAllFirst",
     .lc_all = "fr_FR.ISO-8859-1",
     .lc_ctype = "fr_FR.UTF-8",
     .lang = "fr_FR.UTF-8",
     .charset = Charset::latin1},
    {.name = "LcCtypeBeforeLang",
     .lc_ctype = "fr_FR.UTF-8",
     .lang = "fr_FR.ISO-8859-1",
     .charset = Charset::utf8},
    {.name = "EmptyLcAllIsUnset", .lc_all = "", .lang = "fr_FR.UTF-8", .charset = Charset::utf8},
    {.name = "NameWithoutCodeset", .lang = "en_US"},
    {.name = "NothingAtAll"},
    // Line drawing only from an entry that can draw.
    {.name = "NoEntryNoLines", .codeset = "ISO-8859-1", .charset = Charset::latin1},
    {.name = "EntryThatCannotDraw",
     .codeset = "ANSI_X3.4-1968",
     .entry = TerminfoEntry{.acsc = "qqxx", .smacs = "\x0e", .rmacs = "\x0f"}},
};

class EncodingTable : public testing::TestWithParam<EncodingCase> {};

// Goes through choose_profile rather than a narrower function, so it also proves that the encoding
// reaches the finished profile.
TEST_P(EncodingTable, GivesTheLocalesSetAndTheEntrysLines) {
    const EncodingCase& c = GetParam();
    // TERM is the same for each row, so differences in the result come from the locale and the
    // entry alone. `encoding` is copied out of the temporary profile, so `got` stays valid after
    // this statement.
    const TextEncoding got = choose_profile({.term = "xterm-256color",
                                             .terminfo = c.entry,
                                             .lc_all = opt(c.lc_all),
                                             .lc_ctype = opt(c.lc_ctype),
                                             .lang = opt(c.lang),
                                             .codeset = opt(c.codeset)})
                                 .encoding;
    EXPECT_EQ(got.charset, c.charset);
    // Also holds the negative rows to account: with UTF-8 no line drawing may be offered, even
    // though `xterm_lines` has it.
    EXPECT_EQ(got.line_drawing.has_value(), c.line_drawing);
    if (c.line_drawing) {
        // The charset is part of the input, so the same entry is expected to match a drawing built
        // for latin1 in one row and for ASCII in another.
        EXPECT_EQ(got.line_drawing,
                  line_drawing_from(xterm_lines.acsc, "\x1b(0", "\x1b(B", "", c.charset));
    }
}

// The prefix Locales, like Environments above, becomes the first part of the test names and can be
// used to filter for one table.
INSTANTIATE_TEST_SUITE_P(Locales, EncodingTable, testing::ValuesIn(encoding_cases),
                         [](const testing::TestParamInfo<EncodingCase>& c) {
                             return std::string{c.param.name};
                         });

// Comparing the optional directly with a literal checks two things at once, since an empty
// optional never equals a value: that there is a refusal, and its exact wording.
TEST(TerminalRefusal, NamesTheTerminalAndWhatIsNeeded) {
    EXPECT_EQ(terminal_refusal({.term = "dumb", .terminfo = dumb}),
              "this terminal cannot move the cursor (TERM=dumb); run it in a terminal such as "
              "xterm, with TERM set to match");
    // A default environment has no TERM at all, so the message must say that it is not set instead
    // of printing "TERM=" with nothing after it.
    EXPECT_EQ(terminal_refusal({}),
              "this terminal cannot move the cursor (TERM is not set); run it in a terminal "
              "such as xterm, with TERM set to match");
}

}  // namespace
}  // namespace kestrim::platform
