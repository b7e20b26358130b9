#pragma once

// How the picture's glyphs reach a terminal in the character set its locale names: UTF-8, or
// an 8-bit set, or ASCII, with the terminal's own line drawing for the boxes where terminfo
// describes it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrim::platform {

// The character sets the picture is written in. Latin-9 is Latin-1 with eight of its signs
// replaced (among them ½ and ¼, which code page 437 has). Every other set is taken as ASCII,
// the part that nearly all of them share.
enum class Charset : std::uint8_t { utf8, latin1, latin9, ascii };

// The set that a codeset's name says, as the C library gives it ("UTF-8", "ISO-8859-1",
// "ANSI_X3.4-1968") or as a locale's name spells it ("utf8", "iso88591"): case, '-' and '_'
// do not count. An unknown name is ASCII.
[[nodiscard]] Charset charset_named(std::string_view codeset);

// The terminal's line drawing, from its terminfo entry: `on` (smacs) makes the bytes listed in
// `bytes` draw the VT100 line-drawing characters, `off` (rmacs) ends that, and `enable`
// (enacs), where the entry has it, is sent once before either.
struct LineDrawing {
    static constexpr std::size_t longest_sequence = 16;
    std::string enable{};
    std::string on{};
    std::string off{};
    // For each VT100 line-drawing name (its ASCII letter: 'q' is a horizontal line), the
    // byte that draws it while on; 0 where the terminal has none.
    std::array<char, 128> bytes{};
    friend bool operator==(const LineDrawing&, const LineDrawing&) = default;
};

// The line drawing of an entry's acsc, smacs, rmacs and enacs, as terminfo stores them (delay
// padding such as "$<2>" is dropped). None when the entry has no way to turn it on and off,
// or when a sequence has a byte of 0x80 or more or is longer than longest_sequence. An acsc
// pair whose byte `set` cannot print (a control, or a byte above 0x7F where only ASCII is
// shown) is left out, and none is left when no pair is.
[[nodiscard]] std::optional<LineDrawing> line_drawing_from(std::string_view acsc,
                                                           std::string_view smacs,
                                                           std::string_view rmacs,
                                                           std::string_view enacs, Charset set);

// What the picture's text is written in. The line drawing is only used outside UTF-8, where
// the box characters are not in the set.
struct TextEncoding {
    Charset charset = Charset::utf8;
    std::optional<LineDrawing> line_drawing{};
    friend bool operator==(const TextEncoding&, const TextEncoding&) = default;
};

// The bytes a code page 437 glyph is sent as, and whether the terminal's line drawing must be
// on or off for them; a blank looks the same either way.
struct GlyphForm {
    enum class Drawing : std::uint8_t { off, on, either };
    std::array<char, 3> bytes{};
    std::uint8_t size = 0;
    Drawing drawing = Drawing::off;
    [[nodiscard]] std::string_view view() const { return {bytes.data(), size}; }
    friend bool operator==(const GlyphForm&, const GlyphForm&) = default;
};

// The form of a glyph, in this order: its UTF-8, or in another set its own character where
// the set has it (é, ½, « in Latin-1), else the terminal's line-drawing character for it
// (the double lines of a box drawn single), else its ASCII look-alike. Always one column,
// and never a byte outside the set.
[[nodiscard]] GlyphForm glyph_form(std::uint8_t byte, const TextEncoding& encoding);

}  // namespace kestrim::platform
