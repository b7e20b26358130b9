// The glyphs in each character set: which form each code page 437 byte takes, that no form
// leaves its set, and which terminfo line drawing is usable.

#include "kestrim/codec/charset.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "kestrim/console/utf8_decoder.hpp"

namespace kestrim::platform {

static void PrintTo(Charset set, std::ostream* os) {
    constexpr std::array<const char*, 4> names{"utf8", "latin1", "latin9", "ascii"};
    *os << names.at(static_cast<std::size_t>(set));
}

namespace {

using Drawing = GlyphForm::Drawing;

// The entries' line drawing as Debian's terminfo has it: xterm designates the DEC set as G0,
// vt100 shifts to a G1 that enacs designated first, and ansi maps the names onto code page 437
// bytes (and its arrows onto controls).
constexpr std::string_view xterm_acsc = "``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
constexpr std::string_view screen_acsc =
    "++,,--..00``aaffgghhiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
constexpr std::string_view ansi_acsc =
    "+\020,\021-\030.\0310\333`\004a\261f\370g\361h\260j\331k\277l\332m\300n\305o~p\304q\304r"
    "\304s_t\303u\264v\301w\302x\263y\363z\362{\343|\330}\234~\376";

std::optional<LineDrawing> xterm(Charset set) {
    return line_drawing_from(xterm_acsc, "\x1b(0", "\x1b(B", "", set);
}

TextEncoding in(Charset set, std::optional<LineDrawing> drawing = std::nullopt) {
    return {.charset = set, .line_drawing = std::move(drawing)};
}

TEST(Charset, NamedAsTheCLibraryOrALocaleNameSpellsIt) {
    struct Case {
        std::string_view name;
        Charset set;
    };
    constexpr std::array<Case, 12> cases{{
        {"UTF-8", Charset::utf8},
        {"utf8", Charset::utf8},
        {"ISO-8859-1", Charset::latin1},
        {"iso88591", Charset::latin1},
        {"ISO8859-1", Charset::latin1},
        {"ISO-8859-15", Charset::latin9},
        {"iso885915", Charset::latin9},
        {"ANSI_X3.4-1968", Charset::ascii},
        {"KOI8-R", Charset::ascii},
        {"ISO-8859-2", Charset::ascii},
        {"UTF-16", Charset::ascii},
        {"", Charset::ascii},
    }};
    for (const Case& c : cases) {
        EXPECT_EQ(charset_named(c.name), c.set) << c.name;
    }
}

// The form of each kind of glyph: its own character where the set has one, else the terminal's
// line drawing, else an ASCII look-alike.
TEST(GlyphForms, FollowTheSetThenTheLineDrawingThenAscii) {
    struct Case {
        const char* what;
        std::uint8_t byte;
        TextEncoding encoding;
        std::string_view bytes;
        Drawing drawing;
    };
    const auto latin1 = in(Charset::latin1);
    const auto latin1_lines = in(Charset::latin1, xterm(Charset::latin1));
    const auto latin9 = in(Charset::latin9);
    const auto ascii = in(Charset::ascii);
    const auto ascii_lines = in(Charset::ascii, xterm(Charset::ascii));
    const auto ascii_screen = in(
        Charset::ascii, line_drawing_from(screen_acsc, "\x0e", "\x0f", "\x1b)0", Charset::ascii));
    const std::array<Case, 26> cases{{
        {"a letter", 'A', ascii, "A", Drawing::off},
        {"a letter in UTF-8", 'A', in(Charset::utf8), "A", Drawing::off},
        {"e acute in UTF-8", 0x82, in(Charset::utf8), "\xC3\xA9", Drawing::off},
        {"e acute in Latin-1", 0x82, latin1, "\xE9", Drawing::off},
        {"e acute in Latin-9", 0x82, latin9, "\xE9", Drawing::off},
        {"e acute in ASCII", 0x82, ascii, "e", Drawing::off},
        {"one half in Latin-1", 0xAB, latin1, "\xBD", Drawing::off},
        {"one half, not in Latin-9", 0xAB, latin9, "%", Drawing::off},
        {"guillemet in Latin-1", 0xAE, latin1, "\xAB", Drawing::off},
        {"sharp s in ASCII", 0xE1, ascii, "B", Drawing::off},
        {"a corner in UTF-8", 0xDA, in(Charset::utf8, xterm(Charset::latin1)), "\xE2\x94\x8C",
         Drawing::off},
        {"a corner by line drawing", 0xDA, latin1_lines, "l", Drawing::on},
        {"a corner without it", 0xDA, latin1, "+", Drawing::off},
        {"a double corner drawn single", 0xC9, ascii_lines, "l", Drawing::on},
        {"a line by line drawing", 0xC4, ascii_lines, "q", Drawing::on},
        {"a side without it", 0xB3, ascii, "|", Drawing::off},
        {"a double line without it", 0xCD, ascii, "=", Drawing::off},
        {"degree: Latin-1's own before line drawing", 0xF8, latin1_lines, "\xB0", Drawing::off},
        {"degree by line drawing in ASCII", 0xF8, ascii_lines, "f", Drawing::on},
        {"degree in ASCII without it", 0xF8, ascii, "o", Drawing::off},
        {"a block where the entry lacks it", 0xDB, ascii_lines, "#", Drawing::off},
        {"a block where the entry has it", 0xDB, ascii_screen, "0", Drawing::on},
        {"the glyph of a control", 0x01, ascii, "o", Drawing::off},
        {"NUL as a blank", 0x00, latin1, " ", Drawing::either},
        {"no-break space in Latin-1", 0xFF, latin1, "\xA0", Drawing::off},
        {"no-break space in ASCII", 0xFF, ascii_lines, " ", Drawing::either},
    }};
    for (const Case& c : cases) {
        const GlyphForm form = glyph_form(c.byte, c.encoding);
        EXPECT_EQ(form.view(), c.bytes) << c.what;
        EXPECT_EQ(form.drawing, c.drawing) << c.what;
    }
}

// Whether the set shows the byte as a character (not as a control).
bool in_set(unsigned char b, Charset set) {
    return (b >= 0x20 && b < 0x7F) || (set != Charset::ascii && b >= 0xA0);
}

// Every byte, in every set, with and without line drawing: one character, one column, and
// nothing the set would take for a control (no C1 byte in Latin-1, nothing above 0x7F in ASCII,
// no malformed or C1 UTF-8).
TEST(GlyphForms, NeverLeaveTheirSet) {
    for (const Charset set : {Charset::utf8, Charset::latin1, Charset::latin9, Charset::ascii}) {
        for (const auto& drawing :
             {std::optional<LineDrawing>{}, xterm(set),
              line_drawing_from(ansi_acsc, "\x1b[11m", "\x1b[10m", "", set)}) {
            const TextEncoding encoding = in(set, drawing);
            for (int b = 0; b < 256; ++b) {
                SCOPED_TRACE(::testing::Message() << "byte 0x" << std::hex << b);
                const GlyphForm form = glyph_form(static_cast<std::uint8_t>(b), encoding);
                if (set != Charset::utf8) {
                    ASSERT_EQ(form.size, 1U);
                    EXPECT_TRUE(in_set(static_cast<unsigned char>(form.bytes[0]), set))
                        << ::testing::PrintToString(set);
                    continue;
                }
                EXPECT_NE(form.drawing, Drawing::on);
                if (form.size == 1) {
                    EXPECT_TRUE(in_set(static_cast<unsigned char>(form.bytes[0]), Charset::ascii));
                    continue;
                }
                console::Utf8Decoder utf8;
                console::Utf8Decoder::Step step{};
                for (const char ch : form.view()) {
                    step = utf8.feed(static_cast<std::uint8_t>(ch));
                }
                ASSERT_EQ(step, console::Utf8Decoder::Step::complete);
                EXPECT_GE(utf8.code_point(), 0xA0U);
            }
        }
    }
}

TEST(LineDrawing, TakesTheEntrysSequencesWithoutPadding) {
    const auto vt220 =
        line_drawing_from(xterm_acsc, "\x1b(0$<2>", "\x1b(B$<4>", "\x1b)0", Charset::ascii);
    ASSERT_TRUE(vt220.has_value());
    EXPECT_EQ(vt220->on, "\x1b(0");
    EXPECT_EQ(vt220->off, "\x1b(B");
    EXPECT_EQ(vt220->enable, "\x1b)0");
    EXPECT_EQ(vt220->bytes['q'], 'q');
    EXPECT_EQ(vt220->bytes['0'], 0) << "not in this acsc";
    const auto odd = line_drawing_from("qq", "$<x>\x0e", "\x0f", "", Charset::ascii);
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(odd->on, "$<x>\x0e") << "not padding: kept";
}

// The pairs of an acsc whose byte the set cannot print are left out; a pair in code page
// 437's bytes is usable in Latin-1 alone.
TEST(LineDrawing, KeepsOnlyThePairsTheSetCanPrint) {
    const auto ascii = line_drawing_from(ansi_acsc, "\x1b[11m", "\x1b[10m", "", Charset::ascii);
    ASSERT_TRUE(ascii.has_value());
    EXPECT_EQ(ascii->bytes['l'], 0);
    EXPECT_EQ(ascii->bytes['o'], '~');
    EXPECT_EQ(ascii->bytes['+'], 0) << "a control";
    const auto latin1 = line_drawing_from(ansi_acsc, "\x1b[11m", "\x1b[10m", "", Charset::latin1);
    ASSERT_TRUE(latin1.has_value());
    EXPECT_EQ(latin1->bytes['l'], '\xDA');
}

TEST(LineDrawing, NoneWithoutAUsableWayOnAndOff) {
    struct Case {
        const char* what;
        std::string_view acsc;
        std::string_view smacs;
        std::string_view rmacs;
        std::string_view enacs;
    };
    const std::string too_long = "\x1b[" + std::string(LineDrawing::longest_sequence, '1') + "m";
    const std::array<Case, 7> cases{{
        {"no smacs", xterm_acsc, "", "\x1b(B", ""},
        {"no rmacs", xterm_acsc, "\x1b(0", "", ""},
        {"padding alone", xterm_acsc, "$<5>", "\x1b(B", ""},
        {"no acsc", "", "\x1b(0", "\x1b(B", ""},
        {"no pair the set prints", "l\x01q\x02", "\x1b(0", "\x1b(B", ""},
        {"an 8-bit sequence", xterm_acsc, "\x8e", "\x8f", ""},
        {"an enacs too long", xterm_acsc, "\x0e", "\x0f", too_long},
    }};
    for (const Case& c : cases) {
        EXPECT_EQ(line_drawing_from(c.acsc, c.smacs, c.rmacs, c.enacs, Charset::latin1),
                  std::nullopt)
            << c.what;
    }
}

}  // namespace
}  // namespace kestrim::platform
