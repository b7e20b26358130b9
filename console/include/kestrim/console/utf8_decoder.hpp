#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrim::console {

// Reads UTF-8 one byte at a time, strictly: an overlong form, a surrogate or a code point past
// U+10FFFF is cut short at the first byte that shows it, as are bytes that can never start a
// character (a stray continuation byte, 0xC0, 0xC1, 0xF5 to 0xFF). ASCII bytes are the
// caller's: it hands over a byte of 0x80 or more, or any byte while a character is partial.
class Utf8Decoder {
public:
    enum class Step : std::uint8_t {
        more,       // the byte was taken; the character needs more
        complete,   // the byte ended a character: code_point() holds it
        malformed,  // the byte was taken and cannot start a character
        cut_short,  // the byte cannot continue the partial character; it was not taken
    };

    [[nodiscard]] Step feed(std::uint8_t byte);

    // Forgets a partial character (it was cut short by the end of the wait or of the input).
    void reset() { left_ = 0; }

    [[nodiscard]] bool partial() const { return left_ != 0; }
    [[nodiscard]] char32_t code_point() const { return code_point_; }
    // The bytes of the partial character, in the order they came.
    [[nodiscard]] std::span<const std::uint8_t> held() const {
        return std::span{bytes_}.first(partial() ? length_ : 0);
    }

private:
    [[nodiscard]] Step start(std::uint8_t lead);

    char32_t code_point_ = 0;
    int left_ = 0;                  // continuation bytes still to come
    std::uint8_t next_low_ = 0x80;  // the range the next continuation byte must be in
    std::uint8_t next_high_ = 0xBF;
    std::array<std::uint8_t, 4> bytes_{};
    std::size_t length_ = 0;
};

}  // namespace kestrim::console
