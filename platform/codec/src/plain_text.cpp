#include "kestrim/codec/plain_text.hpp"

#include <cstdint>
#include <optional>

#include "kestrim/console/cp437.hpp"
#include "kestrim/console/utf8_decoder.hpp"

namespace kestrim::platform {
namespace {

constexpr char unknown = '?';

// The code page 437 byte whose glyph the code point is. The glyphs of the control codes (a
// smiling face for 0x01) are the text's too, though no key types them.
std::optional<std::uint8_t> glyph_of(char32_t code_point) {
    if (const auto byte = console::unicode_to_cp437(code_point)) {
        return byte;
    }
    for (std::uint8_t byte = 0; byte < 0x20; ++byte) {
        if (console::cp437_to_unicode(byte) == code_point) {
            return byte;
        }
    }
    if (console::cp437_to_unicode(0x7F) == code_point) {
        return std::uint8_t{0x7F};
    }
    return std::nullopt;
}

void append_glyph(char32_t code_point, const TextEncoding& encoding, std::string& out) {
    const auto glyph = glyph_of(code_point);
    if (!glyph) {
        out += unknown;
        return;
    }
    out += glyph_form(*glyph, encoding).view();
}

}  // namespace

void append_in_charset(std::string_view utf8, Charset set, std::string& out) {
    if (set == Charset::utf8) {
        out += utf8;
        return;
    }
    const TextEncoding encoding{.charset = set};
    console::Utf8Decoder decoder;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto byte = static_cast<std::uint8_t>(utf8[i]);
        if (!decoder.partial() && byte < 0x80) {
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        switch (decoder.feed(byte)) {
            case console::Utf8Decoder::Step::more:
                ++i;
                break;
            case console::Utf8Decoder::Step::complete:
                append_glyph(decoder.code_point(), encoding, out);
                ++i;
                break;
            case console::Utf8Decoder::Step::malformed:
                out += unknown;
                ++i;
                break;
            case console::Utf8Decoder::Step::cut_short:
                out += unknown;  // the byte is read again, as the start of what follows
                decoder.reset();
                break;
        }
    }
    if (decoder.partial()) {
        out += unknown;
    }
}

}  // namespace kestrim::platform
