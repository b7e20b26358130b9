/*
 * Builds a character from its bytes: the lead byte sets how many more are due and the range of the
 * next, then each continuation byte shifts in six bits until none are left.
 */
#include "kestrim/console/utf8_decoder.hpp"

namespace kestrim::console {

Utf8Decoder::Step Utf8Decoder::feed(std::uint8_t byte) {
    if (left_ == 0) {
        return start(byte);
    }
    if (byte < next_low_ || byte > next_high_) {
        // The partial character is dropped, but the caller still has this byte and can feed it
        // again as a new start.
        left_ = 0;
        return Step::cut_short;
    }
    // For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
    code_point_ = (code_point_ << 6) | (byte & 0x3Fu);
    bytes_[length_++] = byte;
    // A lead byte narrows the range of the second byte only.
    next_low_ = 0x80;
    next_high_ = 0xBF;
    return --left_ == 0 ? Step::complete : Step::more;
}

Utf8Decoder::Step Utf8Decoder::start(std::uint8_t lead) {
    next_low_ = 0x80;
    next_high_ = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        left_ = 1;
        code_point_ = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        left_ = 2;
        code_point_ = lead & 0x0Fu;
        if (lead == 0xE0) {
            next_low_ = 0xA0;  // below it: an overlong form
        } else if (lead == 0xED) {
            next_high_ = 0x9F;  // above it: a surrogate
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        left_ = 3;
        code_point_ = lead & 0x07u;
        if (lead == 0xF0) {
            next_low_ = 0x90;  // overlong
        } else if (lead == 0xF4) {
            next_high_ = 0x8F;  // past U+10FFFF
        }
    } else {
        return Step::malformed;
    }
    bytes_[0] = lead;
    length_ = 1;
    return Step::more;
}

}  // namespace kestrim::console
