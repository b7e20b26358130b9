#include "kestrim/console/cp437.hpp"

#include <array>
#include <string_view>

namespace kestrim::console {
namespace {

// What the PC's character generator showed for each byte. 0x00 is shown as a blank: the PC
// drew it empty.
constexpr std::array<char32_t, 256> glyphs = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    U' ',      U'!',      U'"',      U'#',      U'$',      U'%',      U'&',      U'\'',
    U'(',      U')',      U'*',      U'+',      U',',      U'-',      U'.',      U'/',
    U'0',      U'1',      U'2',      U'3',      U'4',      U'5',      U'6',      U'7',
    U'8',      U'9',      U':',      U';',      U'<',      U'=',      U'>',      U'?',
    U'@',      U'A',      U'B',      U'C',      U'D',      U'E',      U'F',      U'G',
    U'H',      U'I',      U'J',      U'K',      U'L',      U'M',      U'N',      U'O',
    U'P',      U'Q',      U'R',      U'S',      U'T',      U'U',      U'V',      U'W',
    U'X',      U'Y',      U'Z',      U'[',      U'\\',     U']',      U'^',      U'_',
    U'`',      U'a',      U'b',      U'c',      U'd',      U'e',      U'f',      U'g',
    U'h',      U'i',      U'j',      U'k',      U'l',      U'm',      U'n',      U'o',
    U'p',      U'q',      U'r',      U's',      U't',      U'u',      U'v',      U'w',
    U'x',      U'y',      U'z',      U'{',      U'|',      U'}',      U'~',      U'\u2302',
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};

struct Utf8 {
    std::array<char, 4> bytes{};
    std::size_t size = 0;
};

constexpr Utf8 encode(char32_t c) {
    Utf8 out;
    auto put = [&out](unsigned v) { out.bytes[out.size++] = static_cast<char>(v); };
    if (c < 0x80) {
        put(static_cast<unsigned>(c));
    } else if (c < 0x800) {
        put(0xC0U | (c >> 6));
        put(0x80U | (c & 0x3FU));
    } else {
        put(0xE0U | (c >> 12));
        put(0x80U | ((c >> 6) & 0x3FU));
        put(0x80U | (c & 0x3FU));
    }
    return out;
}

constexpr std::array<Utf8, 256> make_utf8() {
    std::array<Utf8, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = encode(glyphs[i]);
    }
    return table;
}

constexpr std::array<Utf8, 256> utf8 = make_utf8();

// The printable ASCII look-alike of each glyph that is not ASCII itself, for a terminal that
// shows nothing else: the letter without its accent, the box's lines as '+', '-', '|' and '=',
// the shades and blocks as '#'. The glyphs of the control codes, then those from 0x7F on.
constexpr std::string_view ascii_of_controls = " oo*****#o#oodd*><|!PS_|^v><L-^v";
constexpr std::string_view ascii_of_high =
    "^"
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--%%!<>"
    "###|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#####"
    "aBGpEoutOOOd8oen"
    "=+><||/~o..vn2# ";
static_assert(ascii_of_controls.size() == 0x20 && ascii_of_high.size() == 0x100 - 0x7F);

}  // namespace

char32_t cp437_to_unicode(std::uint8_t byte) {
    return glyphs[byte];
}

bool cp437_blank(std::uint8_t byte) {
    const char32_t c = cp437_to_unicode(byte);
    return c == U' ' || c == U'\u00A0';
}

std::string_view cp437_to_utf8(std::uint8_t byte) {
    const Utf8& u = utf8[byte];
    return {u.bytes.data(), u.size};
}

char cp437_to_ascii(std::uint8_t byte) {
    if (byte < ascii_of_controls.size()) {
        return ascii_of_controls[byte];
    }
    return byte < 0x7F ? static_cast<char>(byte) : ascii_of_high[byte - 0x7FU];
}

std::optional<std::uint8_t> unicode_to_cp437(char32_t code_point) {
    if (code_point < 0x20 || code_point == 0x7F) {
        return std::nullopt;
    }
    if (code_point < 0x7F) {
        return static_cast<std::uint8_t>(code_point);
    }
    // Letters that other code pages put where the PC had a look-alike.
    switch (code_point) {
        case U'\u03B2':  // beta
            return 0xE1;
        case U'\u03BC':  // micro as a Greek letter
            return 0xE6;
        case U'\u2126':  // ohm sign
            return 0xEA;
        default:
            break;
    }
    // Only the upper half: the glyphs of control codes are never produced by typing, so a typed
    // character cannot turn into a control byte.
    for (std::size_t i = 0x80; i < glyphs.size(); ++i) {
        if (glyphs[i] == code_point) {
            return static_cast<std::uint8_t>(i);
        }
    }
    return std::nullopt;
}

}  // namespace kestrim::console
