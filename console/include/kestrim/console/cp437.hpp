#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrim::console {

// The Unicode code point that shows a code page 437 byte. Control codes map to the glyphs the
// PC showed for them (0x01 is a smiling face), 0x00 to a blank and 0xFF to a no-break space.
[[nodiscard]] char32_t cp437_to_unicode(std::uint8_t byte);

// Whether the byte draws nothing but its background: the space, 0x00 and 0xFF.
[[nodiscard]] bool cp437_blank(std::uint8_t byte);

// The UTF-8 bytes of cp437_to_unicode(byte); never contains a control byte.
[[nodiscard]] std::string_view cp437_to_utf8(std::uint8_t byte);

// The printable ASCII character that looks most like the glyph, for a terminal that shows
// nothing else: the glyph itself where it is ASCII, a blank for a blank.
[[nodiscard]] char cp437_to_ascii(std::uint8_t byte);

// The code page 437 byte that shows this code point, if any. Printable ASCII maps to itself;
// code points below 0x20 and 0x7F have no byte (they are controls, not glyphs, when typed).
[[nodiscard]] std::optional<std::uint8_t> unicode_to_cp437(char32_t code_point);

}  // namespace kestrim::console
