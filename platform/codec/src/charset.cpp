#include "kestrim/codec/charset.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kestrim/console/cp437.hpp"

namespace kestrim::platform {
namespace {

// The VT100 line-drawing character that draws a glyph, or stands in for it: a double or mixed
// line as the single one of the same shape, every shade as the checker board.
constexpr std::array<std::pair<char32_t, char>, 57> line_drawing_names = {{
    {U'\u2502', 'x'}, {U'\u2551', 'x'}, {U'\u2500', 'q'}, {U'\u2550', 'q'}, {U'\u250C', 'l'},
    {U'\u2552', 'l'}, {U'\u2553', 'l'}, {U'\u2554', 'l'}, {U'\u2510', 'k'}, {U'\u2555', 'k'},
    {U'\u2556', 'k'}, {U'\u2557', 'k'}, {U'\u2514', 'm'}, {U'\u2558', 'm'}, {U'\u2559', 'm'},
    {U'\u255A', 'm'}, {U'\u2518', 'j'}, {U'\u255B', 'j'}, {U'\u255C', 'j'}, {U'\u255D', 'j'},
    {U'\u251C', 't'}, {U'\u255E', 't'}, {U'\u255F', 't'}, {U'\u2560', 't'}, {U'\u2524', 'u'},
    {U'\u2561', 'u'}, {U'\u2562', 'u'}, {U'\u2563', 'u'}, {U'\u2534', 'v'}, {U'\u2567', 'v'},
    {U'\u2568', 'v'}, {U'\u2569', 'v'}, {U'\u252C', 'w'}, {U'\u2564', 'w'}, {U'\u2565', 'w'},
    {U'\u2566', 'w'}, {U'\u253C', 'n'}, {U'\u256A', 'n'}, {U'\u256B', 'n'}, {U'\u256C', 'n'},
    {U'\u2591', 'a'}, {U'\u2592', 'a'}, {U'\u2593', 'a'}, {U'\u2588', '0'}, {U'\u00B0', 'f'},
    {U'\u00B1', 'g'}, {U'\u2264', 'y'}, {U'\u2265', 'z'}, {U'\u03C0', '{'}, {U'\u00A3', '}'},
    {U'\u00B7', '~'}, {U'\u2219', '~'}, {U'\u2666', '`'}, {U'\u2192', '+'}, {U'\u2190', ','},
    {U'\u2191', '-'}, {U'\u2193', '.'},
}};

// The signs of Latin-1 that Latin-9 replaced (by the euro sign, Š, š, Ž, ž, Œ, œ and Ÿ).
constexpr std::array<char32_t, 8> not_in_latin9 = {U'\u00A4', U'\u00A6', U'\u00A8', U'\u00B4',
                                                   U'\u00B8', U'\u00BC', U'\u00BD', U'\u00BE'};

// The byte that shows the code point in the set, where the set has one; the controls never.
std::optional<char> own_byte(char32_t c, Charset set) {
    if (c >= 0x20 && c < 0x7F) {
        return static_cast<char>(c);
    }
    const bool latin = set == Charset::latin1 || set == Charset::latin9;
    if (!latin || c < 0xA0 || c > 0xFF) {
        return std::nullopt;
    }
    // Latin-9 gives these eight positions to other characters, so U+00BD sent as 0xBD would show œ
    // instead of ½.
    if (set == Charset::latin9 &&
        std::find(not_in_latin9.begin(), not_in_latin9.end(), c) != not_in_latin9.end()) {
        return std::nullopt;
    }
    // From 0xA0 up, a Latin-1 byte equals its code point: U+00E9 becomes 0xE9.
    return static_cast<char>(c);
}

// Whether the set shows the byte as a character of its own.
bool printable(unsigned char byte, Charset set) {
    // Space is left out, and so is 0x80-0x9F, which holds control codes in the Latin sets.
    return (byte > 0x20 && byte < 0x7F) || (set != Charset::ascii && byte >= 0xA0);
}

// The sequence without its delay padding ("$<5>", "$<2*/>"), which only a terminal on a slow
// line ever needed.
std::string without_padding(std::string_view s) {
    std::string out;
    while (!s.empty()) {
        // A "$<" with no closing '>' is not padding and is copied through one character at a time.
        const std::size_t end = s.starts_with("$<") ? s.find('>') : std::string_view::npos;
        const bool padding =
            end != std::string_view::npos &&
            s.substr(2, end - 2).find_first_not_of("0123456789.*/") == std::string_view::npos;
        if (padding) {
            s.remove_prefix(end + 1);
        } else {
            out += s.front();
            s.remove_prefix(1);
        }
    }
    return out;
}

// A sequence fit to send in any set: short, 7-bit, without NUL.
std::optional<std::string> usable_sequence(std::string_view raw) {
    std::string s = without_padding(raw);
    // The length is measured after the padding is gone. An empty sequence passes here, so callers
    // that need one must check for it.
    const bool fits =
        s.size() <= LineDrawing::longest_sequence && std::all_of(s.begin(), s.end(), [](char ch) {
            const auto b = static_cast<unsigned char>(ch);
            return b != 0 && b < 0x80;
        });
    return fits ? std::optional<std::string>{std::move(s)} : std::nullopt;
}

GlyphForm one_byte(char ch, GlyphForm::Drawing drawing) {
    return {.bytes = {ch, 0, 0}, .size = 1, .drawing = drawing};
}

}  // namespace

Charset charset_named(std::string_view codeset) {
    std::string key;
    for (const char ch : codeset) {
        // Case and separators are dropped, so "ISO-8859-15" and "iso8859_15" both become
        // "iso885915".
        if (ch != '-' && ch != '_') {
            key += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
        }
    }
    if (key == "utf8") {
        return Charset::utf8;
    }
    if (key == "iso88591" || key == "latin1") {
        return Charset::latin1;
    }
    if (key == "iso885915" || key == "latin9") {
        return Charset::latin9;
    }
    // An unknown or empty name falls back to the set with the fewest assumptions, 7-bit ASCII.
    return Charset::ascii;
}

std::optional<LineDrawing> line_drawing_from(std::string_view acsc, std::string_view smacs,
                                             std::string_view rmacs, std::string_view enacs,
                                             Charset set) {
    auto on = usable_sequence(smacs);
    auto off = usable_sequence(rmacs);
    auto enable = usable_sequence(enacs);
    // Switching needs both an on and an off sequence, or text after a line would stay in the wrong
    // set. The enable sequence may be empty, but not unusable.
    if (!on || !off || !enable || on->empty() || off->empty()) {
        return std::nullopt;
    }
    LineDrawing drawing{.enable = std::move(*enable), .on = std::move(*on), .off = std::move(*off)};
    bool any = false;
    // The string is read as pairs, a VT100 name and then the byte that draws it. An odd last
    // character is ignored, and a repeated name takes its last usable byte.
    for (std::size_t i = 0; i + 1 < acsc.size(); i += 2) {
        const auto name = static_cast<unsigned char>(acsc[i]);
        const auto byte = static_cast<unsigned char>(acsc[i + 1]);
        // The bound keeps a name with its high bit set from indexing past the table.
        if (name < drawing.bytes.size() && printable(byte, set)) {
            drawing.bytes[name] = static_cast<char>(byte);
            any = true;
        }
    }
    // With no usable pair, switching sets would gain nothing, so there is no line drawing at all.
    return any ? std::optional<LineDrawing>{std::move(drawing)} : std::nullopt;
}

GlyphForm glyph_form(std::uint8_t byte, const TextEncoding& encoding) {
    using Drawing = GlyphForm::Drawing;
    if (encoding.charset == Charset::utf8) {
        const std::string_view utf8 = console::cp437_to_utf8(byte);
        GlyphForm form{.size = static_cast<std::uint8_t>(utf8.size()),
                       .drawing = utf8 == " " ? Drawing::either : Drawing::off};
        // The form's fixed array must hold the whole encoded character; size says how many of its
        // bytes count.
        std::copy(utf8.begin(), utf8.end(), form.bytes.begin());
        return form;
    }
    const char32_t c = console::cp437_to_unicode(byte);
    // The set's own byte comes before line drawing: U+00B0 is sent as 0xB0 in Latin-1, but in
    // ASCII it goes on to the line-drawing name 'f'.
    if (const std::optional<char> own = own_byte(c, encoding.charset)) {
        return one_byte(*own, *own == ' ' ? Drawing::either : Drawing::off);
    }
    if (encoding.line_drawing) {
        const auto* named = std::find_if(line_drawing_names.begin(), line_drawing_names.end(),
                                         [c](const auto& entry) { return entry.first == c; });
        if (named != line_drawing_names.end()) {
            const char drawn =
                encoding.line_drawing->bytes[static_cast<unsigned char>(named->second)];
            // Zero means the terminal gave no usable byte for this name, so the glyph falls
            // through to ASCII. For U+2551 the name is 'x', and a terminal that maps 'x' to 'x'
            // gets that byte with drawing on.
            if (drawn != 0) {
                return one_byte(drawn, Drawing::on);
            }
        }
    }
    const char ascii = console::cp437_to_ascii(byte);
    return one_byte(ascii, ascii == ' ' ? Drawing::either : Drawing::off);
}

}  // namespace kestrim::platform
