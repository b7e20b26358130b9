#include "kestrim/platform/key_decoder.hpp"

#include <string_view>

#include "kestrim/console/cp437.hpp"

namespace kestrim::platform {
namespace {

using console::KeyEvent;
using Keys = std::vector<KeyEvent>;

constexpr std::uint8_t esc = 0x1B;

// The keys without a character that terminals send as sequences.
enum class Key : std::uint8_t {
    up,
    down,
    left,
    right,
    home,
    end,
    page_up,
    page_down,
    insert,
    del,
    back_tab,
    f1,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12,
};

Key function_key(int n) {
    return static_cast<Key>(static_cast<int>(Key::f1) + n - 1);
}

struct Modifiers {
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
};

// xterm's modifier parameter: 1 plus a bit set (1 Shift, 2 Alt, 4 Ctrl). Higher bits (Meta,
// Super, the lock keys) have no PC counterpart and are ignored.
Modifiers modifiers_from_parameter(int parameter) {
    const int bits = parameter >= 2 ? parameter - 1 : 0;
    return {.shift = (bits & 1) != 0, .alt = (bits & 2) != 0, .ctrl = (bits & 4) != 0};
}

// The PC scan codes of a key, alone and with each modifier (the enhanced keyboard's codes).
struct ScanCodes {
    std::uint8_t plain, shift, ctrl, alt;
};

ScanCodes scan_codes(Key key) {
    switch (key) {
        case Key::up:
            return {0x48, 0x48, 0x8D, 0x98};
        case Key::down:
            return {0x50, 0x50, 0x91, 0xA0};
        case Key::left:
            return {0x4B, 0x4B, 0x73, 0x9B};
        case Key::right:
            return {0x4D, 0x4D, 0x74, 0x9D};
        case Key::home:
            return {0x47, 0x47, 0x77, 0x97};
        case Key::end:
            return {0x4F, 0x4F, 0x75, 0x9F};
        case Key::page_up:
            return {0x49, 0x49, 0x84, 0x99};
        case Key::page_down:
            return {0x51, 0x51, 0x76, 0xA1};
        case Key::insert:
            return {0x52, 0x52, 0x92, 0xA2};
        case Key::del:
            return {0x53, 0x53, 0x93, 0xA3};
        case Key::back_tab:
            return {0x0F, 0x0F, 0x94, 0xA5};
        case Key::f11:
            return {0x85, 0x87, 0x89, 0x8B};
        case Key::f12:
            return {0x86, 0x88, 0x8A, 0x8C};
        default: {
            const auto n =
                static_cast<std::uint8_t>(static_cast<int>(key) - static_cast<int>(Key::f1));
            return {static_cast<std::uint8_t>(0x3B + n), static_cast<std::uint8_t>(0x54 + n),
                    static_cast<std::uint8_t>(0x5E + n), static_cast<std::uint8_t>(0x68 + n)};
        }
    }
}

void emit_key(Key key, Modifiers mods, Keys& out) {
    const ScanCodes codes = scan_codes(key);
    std::uint8_t scan = codes.plain;
    if (mods.alt) {
        scan = codes.alt;
    } else if (mods.ctrl) {
        scan = codes.ctrl;
    } else if (mods.shift) {
        scan = codes.shift;
    }
    out.push_back(KeyEvent::extended(scan));
}

// The PC's Alt scan code for a printable ASCII byte, by the key that types it on a US layout.
std::optional<std::uint8_t> alt_scan_code(std::uint8_t byte) {
    static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz";
    static constexpr std::array<std::uint8_t, 26> letter_codes = {
        0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
        0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    // Each key's two characters, unshifted and shifted, with its Alt code.
    struct PunctuationKey {
        char plain, shifted;
        std::uint8_t scan;
    };
    static constexpr std::array<PunctuationKey, 21> keys = {{
        {'1', '!', 0x78},  {'2', '@', 0x79}, {'3', '#', 0x7A},  {'4', '$', 0x7B}, {'5', '%', 0x7C},
        {'6', '^', 0x7D},  {'7', '&', 0x7E}, {'8', '*', 0x7F},  {'9', '(', 0x80}, {'0', ')', 0x81},
        {'-', '_', 0x82},  {'=', '+', 0x83}, {'[', '{', 0x1A},  {']', '}', 0x1B}, {';', ':', 0x27},
        {'\'', '"', 0x28}, {'`', '~', 0x29}, {'\\', '|', 0x2B}, {',', '<', 0x33}, {'.', '>', 0x34},
        {'/', '?', 0x35},
    }};
    const char c = static_cast<char>(byte);
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (const auto at = letters.find(lower); at != std::string_view::npos) {
        return letter_codes[at];
    }
    for (const PunctuationKey& key : keys) {
        if (key.plain == c || key.shifted == c) {
            return key.scan;
        }
    }
    return std::nullopt;
}

void emit_alt_printable(std::uint8_t byte, Keys& out) {
    if (byte == ' ') {
        out.push_back(KeyEvent::character(' '));  // the PC's Alt-Space is a plain space
    } else if (const auto scan = alt_scan_code(byte)) {
        out.push_back(KeyEvent::extended(*scan));
    }
}

void emit_glyph(char32_t code_point, Keys& out) {
    const auto byte = console::unicode_to_cp437(code_point);
    const bool usable = byte && *byte >= 0x20 && *byte != 0x7F;
    out.push_back(KeyEvent::character(usable ? *byte : KeyDecoder::replacement));
}

// The numbers of a sequence's parameter bytes: fields split by ';', sub-fields after ':'
// ignored, an empty field read as 0. Empty when a byte is not part of a plain parameter list
// (a private marker, an intermediate) or there are too many fields.
struct Parameters {
    std::array<int, 4> values{};
    std::size_t count = 0;
};

std::optional<Parameters> parse_parameters(const std::uint8_t* bytes, std::size_t length) {
    Parameters p;
    if (length == 0) {
        return p;
    }
    p.count = 1;
    bool in_sub_field = false;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t b = bytes[i];
        if (b == ';') {
            if (p.count == p.values.size()) {
                return std::nullopt;
            }
            ++p.count;
            in_sub_field = false;
        } else if (b == ':') {
            in_sub_field = true;
        } else if (b >= '0' && b <= '9') {
            int& v = p.values[p.count - 1];
            if (!in_sub_field && v < 10000) {
                v = v * 10 + (b - '0');
            }
        } else {
            return std::nullopt;
        }
    }
    return p;
}

// The key of ESC [ n ~ (and rxvt's $ ^ @ endings), with the Shift that the number itself
// carries for the keys past F12.
struct TildeKey {
    Key key;
    bool shift = false;
};

std::optional<TildeKey> tilde_key(int n, FunctionKeyLayout layout) {
    switch (n) {
        case 1:
        case 7:
            return TildeKey{Key::home};
        case 2:
            return TildeKey{Key::insert};
        case 3:
            return TildeKey{Key::del};
        case 4:
        case 8:
            return TildeKey{Key::end};
        case 5:
            return TildeKey{Key::page_up};
        case 6:
            return TildeKey{Key::page_down};
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            return TildeKey{function_key(n - 10)};
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            return TildeKey{function_key(n - 11)};
        case 23:
            return TildeKey{Key::f11};
        case 24:
            return TildeKey{Key::f12};
        default:
            break;
    }
    // F13 to F20: 25 26, 28 29, 31 32 33 34.
    static constexpr std::array<int, 8> shifted = {25, 26, 28, 29, 31, 32, 33, 34};
    for (std::size_t i = 0; i < shifted.size(); ++i) {
        if (shifted[i] == n) {
            const int first = layout == FunctionKeyLayout::rxvt ? 3 : 1;
            return TildeKey{function_key(first + static_cast<int>(i)), true};
        }
    }
    return std::nullopt;
}

// The key of a cursor or F1-F4 final byte, shared by the CSI and SS3 forms.
std::optional<Key> final_byte_key(std::uint8_t final_byte) {
    switch (final_byte) {
        case 'A':
            return Key::up;
        case 'B':
            return Key::down;
        case 'C':
            return Key::right;
        case 'D':
            return Key::left;
        case 'H':
            return Key::home;
        case 'F':
            return Key::end;
        case 'P':
            return Key::f1;
        case 'Q':
            return Key::f2;
        case 'R':
            return Key::f3;
        case 'S':
            return Key::f4;
        default:
            return std::nullopt;
    }
}

// rxvt's arrows with a lower-case final byte (Shift after CSI, Ctrl after SS3).
std::optional<Key> rxvt_arrow(std::uint8_t final_byte) {
    switch (final_byte) {
        case 'a':
            return Key::up;
        case 'b':
            return Key::down;
        case 'c':
            return Key::right;
        case 'd':
            return Key::left;
        default:
            return std::nullopt;
    }
}

// The modifier of a cursor-style sequence: the second field (ESC [ 1 ; 5 A), or a lone first
// one (ESC O 5 A, sent by older terminals).
Modifiers cursor_modifiers(const Parameters& p) {
    if (p.count >= 2) {
        return modifiers_from_parameter(p.values[1]);
    }
    return p.count == 1 ? modifiers_from_parameter(p.values[0]) : Modifiers{};
}

}  // namespace

KeyDecoder::KeyDecoder(Millis esc_delay, FunctionKeyLayout layout)
    : esc_delay_(esc_delay < Millis{0} ? Millis{0} : esc_delay), layout_(layout) {}

void KeyDecoder::feed(std::uint8_t byte, Millis now, Keys& out) {
    if (state_ != State::ground && now - last_byte_ > esc_delay_) {
        abandon(out);
    }
    last_byte_ = now;
    while (!step(byte, out)) {
    }
}

void KeyDecoder::tick(Millis now, Keys& out) {
    if (state_ != State::ground && now - last_byte_ >= esc_delay_) {
        abandon(out);
    }
}

void KeyDecoder::finish(Keys& out) {
    if (state_ != State::ground) {
        abandon(out);
    }
    after_cr_ = false;
}

std::optional<KeyDecoder::Millis> KeyDecoder::deadline() const {
    if (state_ == State::ground) {
        return std::nullopt;
    }
    return last_byte_ + esc_delay_;
}

bool KeyDecoder::pending() const {
    return state_ != State::ground;
}

bool KeyDecoder::step(std::uint8_t byte, Keys& out) {
    switch (state_) {
        case State::ground:
            return step_ground(byte, out);
        case State::escape:
            return step_escape(byte, out);
        case State::escape_escape:
            return step_escape_escape(byte, out);
        case State::csi:
            return step_csi(byte, out);
        case State::csi_bracket:
            return step_csi_bracket(byte, out);
        case State::ss3:
            return step_ss3(byte, out);
        case State::utf8:
            return step_utf8(byte, out);
        case State::discard:
            return step_discard(byte);
    }
    return true;
}

bool KeyDecoder::step_ground(std::uint8_t byte, Keys& out) {
    const bool after_cr = after_cr_;
    after_cr_ = false;
    if (byte == esc) {
        state_ = State::escape;
        alt_ = false;
        length_ = 0;
    } else if (byte == 0x00) {
        out.push_back(KeyEvent::extended(0x03));
    } else if (byte == 0x7F) {
        out.push_back(KeyEvent::character(0x08));
    } else if (byte == '\r') {
        out.push_back(KeyEvent::character('\r'));
        after_cr_ = true;
    } else if (byte == '\n') {
        if (!after_cr) {
            out.push_back(KeyEvent::character('\r'));
        }
    } else if (byte < 0x80) {
        out.push_back(KeyEvent::character(byte));
    } else {
        start_utf8(byte, false, out);
    }
    return true;
}

bool KeyDecoder::step_escape(std::uint8_t byte, Keys& out) {
    state_ = State::ground;
    if (byte == '[') {
        state_ = State::csi;
    } else if (byte == 'O') {
        state_ = State::ss3;
    } else if (byte == esc) {
        state_ = State::escape_escape;
    } else if (byte >= 0x20 && byte < 0x7F) {
        emit_alt_printable(byte, out);
    } else if (byte == 0x7F || byte == 0x08) {
        out.push_back(KeyEvent::extended(0x0E));
    } else if (byte == '\r' || byte == '\n') {
        out.push_back(KeyEvent::extended(0x1C));
    } else if (byte == '\t') {
        out.push_back(KeyEvent::extended(0xA5));
    } else if (byte < 0x20) {
        out.push_back(KeyEvent::character(esc));
        return false;
    } else {
        start_utf8(byte, true, out);
    }
    return true;
}

bool KeyDecoder::step_escape_escape(std::uint8_t byte, Keys& out) {
    if (byte == '[' || byte == 'O') {
        state_ = byte == '[' ? State::csi : State::ss3;
        alt_ = true;
        return true;
    }
    // The first Esc was a key of its own; the second starts over with this byte.
    out.push_back(KeyEvent::character(esc));
    state_ = State::escape;
    return false;
}

bool KeyDecoder::step_csi(std::uint8_t byte, Keys& out) {
    if (byte == '[' && length_ == 0) {
        state_ = State::csi_bracket;
        return true;
    }
    // '$' is an intermediate byte by the standard, but ends rxvt's Shift forms.
    if ((byte >= 0x40 && byte <= 0x7E) || byte == '$') {
        state_ = State::ground;
        complete_csi(byte, out);
        return true;
    }
    if (byte >= 0x20 && byte <= 0x3F) {
        return keep(byte);
    }
    abandon(out);
    return false;
}

bool KeyDecoder::step_csi_bracket(std::uint8_t byte, Keys& out) {
    state_ = State::ground;
    if (byte >= 'A' && byte <= 'E') {
        emit_key(function_key(byte - 'A' + 1), {.alt = alt_}, out);
        return true;
    }
    // Any other final byte ends an unknown key; a byte that cannot end it starts the next.
    return byte >= 0x20 && byte <= 0x7E;
}

bool KeyDecoder::step_ss3(std::uint8_t byte, Keys& out) {
    if (byte >= 0x40 && byte <= 0x7E) {
        state_ = State::ground;
        complete_ss3(byte, out);
        return true;
    }
    if (byte >= 0x30 && byte <= 0x3F) {
        return keep(byte);
    }
    abandon(out);
    return false;
}

bool KeyDecoder::step_utf8(std::uint8_t byte, Keys& out) {
    if (byte < next_low_ || byte > next_high_) {
        abandon(out);
        return false;
    }
    code_point_ = (code_point_ << 6) | (byte & 0x3Fu);
    next_low_ = 0x80;
    next_high_ = 0xBF;
    if (--continuation_left_ == 0) {
        state_ = State::ground;
        if (!alt_) {
            emit_glyph(code_point_, out);
        }
    }
    return true;
}

bool KeyDecoder::step_discard(std::uint8_t byte) {
    if ((byte >= 0x40 && byte <= 0x7E) || byte == '$') {
        state_ = State::ground;
        return true;
    }
    if (byte >= 0x20 && byte <= 0x3F) {
        return true;
    }
    state_ = State::ground;
    return false;
}

void KeyDecoder::start_utf8(std::uint8_t lead, bool alt, Keys& out) {
    alt_ = alt;
    next_low_ = 0x80;
    next_high_ = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation_left_ = 1;
        code_point_ = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation_left_ = 2;
        code_point_ = lead & 0x0Fu;
        if (lead == 0xE0) {
            next_low_ = 0xA0;  // below it: an overlong form
        } else if (lead == 0xED) {
            next_high_ = 0x9F;  // above it: a surrogate
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation_left_ = 3;
        code_point_ = lead & 0x07u;
        if (lead == 0xF0) {
            next_low_ = 0x90;  // overlong
        } else if (lead == 0xF4) {
            next_high_ = 0x8F;  // past U+10FFFF
        }
    } else {
        // A continuation byte with no lead, or a byte UTF-8 never uses.
        if (!alt) {
            out.push_back(KeyEvent::character(replacement));
        }
        return;
    }
    state_ = State::utf8;
}

bool KeyDecoder::keep(std::uint8_t byte) {
    if (length_ == sequence_.size()) {
        state_ = State::discard;
    } else {
        sequence_[length_++] = byte;
    }
    return true;
}

void KeyDecoder::abandon(Keys& out) {
    switch (state_) {
        case State::escape:
            out.push_back(KeyEvent::character(esc));
            break;
        case State::escape_escape:
            out.push_back(KeyEvent::character(esc));
            out.push_back(KeyEvent::character(esc));
            break;
        case State::csi:
        case State::ss3:
            // Only the introducer came: it was Alt-[ or Alt-O (after an Esc of its own).
            if (length_ == 0) {
                if (alt_) {
                    out.push_back(KeyEvent::character(esc));
                }
                emit_alt_printable(state_ == State::csi ? '[' : 'O', out);
            }
            break;
        case State::utf8:
            if (!alt_) {
                out.push_back(KeyEvent::character(replacement));
            }
            break;
        case State::ground:
        case State::csi_bracket:
        case State::discard:
            break;
    }
    state_ = State::ground;
}

void KeyDecoder::complete_csi(std::uint8_t final_byte, Keys& out) {
    const auto p = parse_parameters(sequence_.data(), length_);
    if (!p) {
        return;
    }
    Modifiers mods;
    std::optional<Key> key;
    if (auto k = final_byte_key(final_byte)) {
        key = k;
        mods = cursor_modifiers(*p);
    } else if (auto arrow = rxvt_arrow(final_byte)) {
        if (p->count != 0) {
            return;
        }
        key = arrow;
        mods.shift = true;
    } else if (final_byte == 'Z') {
        key = Key::back_tab;
        mods = cursor_modifiers(*p);
    } else if (final_byte == '~' || final_byte == '$' || final_byte == '^' || final_byte == '@') {
        if (p->count == 0 || p->count > 2) {
            return;
        }
        const auto tilde = tilde_key(p->values[0], layout_);
        if (!tilde) {
            return;
        }
        key = tilde->key;
        mods = p->count == 2 ? modifiers_from_parameter(p->values[1]) : Modifiers{};
        mods.shift = mods.shift || tilde->shift || final_byte == '$' || final_byte == '@';
        mods.ctrl = mods.ctrl || final_byte == '^' || final_byte == '@';
    }
    if (key) {
        mods.alt = mods.alt || alt_;
        emit_key(*key, mods, out);
    }
}

void KeyDecoder::complete_ss3(std::uint8_t final_byte, Keys& out) {
    const auto p = parse_parameters(sequence_.data(), length_);
    if (!p) {
        return;
    }
    if (auto key = final_byte_key(final_byte)) {
        Modifiers mods = cursor_modifiers(*p);
        mods.alt = mods.alt || alt_;
        emit_key(*key, mods, out);
    } else if (auto arrow = rxvt_arrow(final_byte)) {
        emit_key(*arrow, {.alt = alt_, .ctrl = true}, out);
    } else if (final_byte == 'M') {
        out.push_back(KeyEvent::character('\r'));  // keypad Enter
    } else if (final_byte >= 'j' && final_byte <= 'y') {
        // The keypad in application mode: * + , - . / and the digits.
        static constexpr std::string_view keypad = "*+,-./0123456789";
        out.push_back(KeyEvent::character(static_cast<std::uint8_t>(keypad[final_byte - 'j'])));
    } else if (final_byte == 'X') {
        out.push_back(KeyEvent::character('='));
    }
}

}  // namespace kestrim::platform
