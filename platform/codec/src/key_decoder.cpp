#include "kestrim/codec/key_decoder.hpp"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <string_view>

#include "kestrim/console/cp437.hpp"
#include "kestrim/console/scan_codes.hpp"

namespace kestrim::platform {
namespace {

// The final byte of a CSI sequence. (rxvt ends its Shift forms with '$', an intermediate byte
// by the standard: see step_csi.)
constexpr bool ends_csi(std::uint8_t byte) {
    return byte >= 0x40 && byte <= 0x7E;
}

// A parameter or intermediate byte: the sequence goes on.
constexpr bool inside_csi(std::uint8_t byte) {
    return byte >= 0x20 && byte <= 0x3F;
}

using console::KeyEvent;
namespace scan = console::scan;
using console::Utf8Decoder;
using Keys = std::vector<KeyEvent>;

constexpr std::uint8_t esc = 0x1B;
constexpr std::uint8_t bel = 0x07;

// The keys without a character that terminals send as sequences; `text` stands for a keypad
// key that gives a character.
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
    text,
};

struct Modifiers {
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
};

constexpr Modifiers none{};
constexpr Modifiers shift{.shift = true};
constexpr Modifiers ctrl{.ctrl = true};

constexpr Modifiers operator|(Modifiers a, Modifiers b) {
    return {.shift = a.shift || b.shift, .alt = a.alt || b.alt, .ctrl = a.ctrl || b.ctrl};
}

// xterm's modifier parameter: 1 plus a bit set (1 Shift, 2 Alt, 4 Ctrl). Higher bits (Meta,
// Super, the lock keys) have no PC counterpart and are ignored.
Modifiers modifiers_from_parameter(int parameter) {
    const int bits = parameter >= 2 ? parameter - 1 : 0;
    return {.shift = (bits & 1) != 0, .alt = (bits & 2) != 0, .ctrl = (bits & 4) != 0};
}

// --- the forms of every key ------------------------------------------------------------------

enum class Introducer : std::uint8_t { csi, ss3, linux_console };

// What a form's parameters may be.
enum class Shape : std::uint8_t {
    bare,      // none at all
    cursor,    // none, xterm's modifier after any first field (1;5A), or alone (SS3 5A)
    numbered,  // the form's number, then optionally xterm's modifier (5;5~)
    any,       // ignored
};

enum class Layouts : std::uint8_t { both, vt220, rxvt };

struct KeyForm {
    Introducer introducer = Introducer::csi;
    Shape shape = Shape::bare;
    int number = 0;  // for Shape::numbered
    char final_byte = 0;
    Key key = Key::text;
    Modifiers mods;  // what the form itself carries
    char text = 0;   // for Key::text
    Layouts layout = Layouts::both;
};

constexpr KeyForm csi(char final_byte, Key key, Shape shape = Shape::cursor, Modifiers m = none) {
    return {Introducer::csi, shape, 0, final_byte, key, m};
}
constexpr KeyForm ss3(char final_byte, Key key, Shape shape = Shape::cursor, Modifiers m = none) {
    return {Introducer::ss3, shape, 0, final_byte, key, m};
}
constexpr KeyForm keypad(char final_byte, char text) {
    return {Introducer::ss3, Shape::any, 0, final_byte, Key::text, none, text};
}
constexpr KeyForm tilde(int number, Key key, Modifiers m = none, Layouts layout = Layouts::both) {
    return {Introducer::csi, Shape::numbered, number, '~', key, m, 0, layout};
}
constexpr KeyForm linux_f(char final_byte, Key key) {
    return {Introducer::linux_console, Shape::bare, 0, final_byte, key, none};
}

// Every terminal's keys, first match first. rxvt's $ ^ @ endings are read as ~ with Shift,
// Ctrl, or both (see endings below).
constexpr std::array key_forms = {
    // xterm, VTE, kitty, alacritty, tmux, screen, the Linux console; rxvt unmodified.
    csi('A', Key::up),
    csi('B', Key::down),
    csi('C', Key::right),
    csi('D', Key::left),
    csi('H', Key::home),
    csi('F', Key::end),
    csi('P', Key::del, Shape::bare),  // st's Delete; F1 only with parameters (xterm's 1;2P)
    csi('P', Key::f1),
    csi('Q', Key::f2),
    csi('R', Key::f3),
    csi('S', Key::f4),
    csi('Z', Key::back_tab),
    KeyForm{Introducer::csi, Shape::numbered, 4, 'h', Key::insert, none},  // st's Insert
    // rxvt's shifted arrows.
    csi('a', Key::up, Shape::bare, shift),
    csi('b', Key::down, Shape::bare, shift),
    csi('c', Key::right, Shape::bare, shift),
    csi('d', Key::left, Shape::bare, shift),
    // The application cursor mode, and F1-F4 everywhere but the Linux console.
    ss3('A', Key::up),
    ss3('B', Key::down),
    ss3('C', Key::right),
    ss3('D', Key::left),
    ss3('H', Key::home),
    ss3('F', Key::end),
    ss3('P', Key::f1),
    ss3('Q', Key::f2),
    ss3('R', Key::f3),
    ss3('S', Key::f4),
    // rxvt's controlled arrows.
    ss3('a', Key::up, Shape::any, ctrl),
    ss3('b', Key::down, Shape::any, ctrl),
    ss3('c', Key::right, Shape::any, ctrl),
    ss3('d', Key::left, Shape::any, ctrl),
    // The keypad in application mode.
    keypad('M', '\r'),
    keypad('X', '='),
    keypad('j', '*'),
    keypad('k', '+'),
    keypad('l', ','),
    keypad('m', '-'),
    keypad('n', '.'),
    keypad('o', '/'),
    keypad('p', '0'),
    keypad('q', '1'),
    keypad('r', '2'),
    keypad('s', '3'),
    keypad('t', '4'),
    keypad('u', '5'),
    keypad('v', '6'),
    keypad('w', '7'),
    keypad('x', '8'),
    keypad('y', '9'),
    // VT220 numbers: tmux, screen and the Linux console send 1 and 4, rxvt 7 and 8.
    tilde(1, Key::home),
    tilde(2, Key::insert),
    tilde(3, Key::del),
    tilde(4, Key::end),
    tilde(5, Key::page_up),
    tilde(6, Key::page_down),
    tilde(7, Key::home),
    tilde(8, Key::end),
    tilde(11, Key::f1),
    tilde(12, Key::f2),
    tilde(13, Key::f3),
    tilde(14, Key::f4),
    tilde(15, Key::f5),
    tilde(17, Key::f6),
    tilde(18, Key::f7),
    tilde(19, Key::f8),
    tilde(20, Key::f9),
    tilde(21, Key::f10),
    tilde(23, Key::f11),
    tilde(24, Key::f12),
    // F13-F20: Shift-F1 to Shift-F8 on VT220-style terminals, Shift-F3 to Shift-F10 on rxvt.
    tilde(25, Key::f1, shift, Layouts::vt220),
    tilde(26, Key::f2, shift, Layouts::vt220),
    tilde(28, Key::f3, shift, Layouts::vt220),
    tilde(29, Key::f4, shift, Layouts::vt220),
    tilde(31, Key::f5, shift, Layouts::vt220),
    tilde(32, Key::f6, shift, Layouts::vt220),
    tilde(33, Key::f7, shift, Layouts::vt220),
    tilde(34, Key::f8, shift, Layouts::vt220),
    tilde(25, Key::f3, shift, Layouts::rxvt),
    tilde(26, Key::f4, shift, Layouts::rxvt),
    tilde(28, Key::f5, shift, Layouts::rxvt),
    tilde(29, Key::f6, shift, Layouts::rxvt),
    tilde(31, Key::f7, shift, Layouts::rxvt),
    tilde(32, Key::f8, shift, Layouts::rxvt),
    tilde(33, Key::f9, shift, Layouts::rxvt),
    tilde(34, Key::f10, shift, Layouts::rxvt),
    // The Linux console's F1-F5.
    linux_f('A', Key::f1),
    linux_f('B', Key::f2),
    linux_f('C', Key::f3),
    linux_f('D', Key::f4),
    linux_f('E', Key::f5),
};

// rxvt's endings of the numbered forms, and the modifiers they carry.
struct Ending {
    char final_byte = 0;
    Modifiers mods;
};
constexpr std::array<Ending, 3> endings = {{
    {'$', shift},
    {'^', ctrl},
    {'@', shift | ctrl},
}};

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

// The modifiers the parameters give when they fit the shape; nothing when they do not.
std::optional<Modifiers> match_shape(const KeyForm& form, const Parameters& p) {
    switch (form.shape) {
        case Shape::bare:
            return p.count == 0 ? std::optional{none} : std::nullopt;
        case Shape::cursor:
            if (p.count >= 2) {
                return modifiers_from_parameter(p.values[1]);
            }
            return p.count == 1 ? modifiers_from_parameter(p.values[0]) : none;
        case Shape::numbered:
            if (p.count == 0 || p.count > 2 || p.values[0] != form.number) {
                return std::nullopt;
            }
            return p.count == 2 ? modifiers_from_parameter(p.values[1]) : none;
        case Shape::any:
            return none;
    }
    return std::nullopt;
}

struct Found {
    const KeyForm* form;
    Modifiers mods;
};

std::optional<Found> find_form(Introducer introducer, const Parameters& p, char final_byte,
                               FunctionKeyLayout layout) {
    Modifiers ending = none;
    if (introducer == Introducer::csi) {
        for (const Ending& e : endings) {
            if (e.final_byte == final_byte) {
                ending = e.mods;
                final_byte = '~';
            }
        }
    }
    const Layouts wanted = layout == FunctionKeyLayout::rxvt ? Layouts::rxvt : Layouts::vt220;
    for (const KeyForm& form : key_forms) {
        if (form.introducer != introducer || form.final_byte != final_byte ||
            (form.layout != Layouts::both && form.layout != wanted)) {
            continue;
        }
        if (const auto mods = match_shape(form, p)) {
            return Found{&form, form.mods | *mods | ending};
        }
    }
    return std::nullopt;
}

// --- keys out --------------------------------------------------------------------------------

// The PC scan codes of a key, alone and with each modifier (the enhanced keyboard's codes).
struct ScanCodes {
    std::uint8_t plain, shift, ctrl, alt;
};

ScanCodes scan_codes(Key key) {
    switch (key) {
        case Key::up:
            return {scan::up, scan::up, scan::ctrl_up, scan::alt_up};
        case Key::down:
            return {scan::down, scan::down, scan::ctrl_down, scan::alt_down};
        case Key::left:
            return {scan::left, scan::left, scan::ctrl_left, scan::alt_left};
        case Key::right:
            return {scan::right, scan::right, scan::ctrl_right, scan::alt_right};
        case Key::home:
            return {scan::home, scan::home, scan::ctrl_home, scan::alt_home};
        case Key::end:
            return {scan::end, scan::end, scan::ctrl_end, scan::alt_end};
        case Key::page_up:
            return {scan::page_up, scan::page_up, scan::ctrl_page_up, scan::alt_page_up};
        case Key::page_down:
            return {scan::page_down, scan::page_down, scan::ctrl_page_down, scan::alt_page_down};
        case Key::insert:
            return {scan::insert, scan::insert, scan::ctrl_insert, scan::alt_insert};
        case Key::del:
            return {scan::del, scan::del, scan::ctrl_del, scan::alt_del};
        case Key::back_tab:
            return {scan::shift_tab, scan::shift_tab, scan::ctrl_tab, scan::alt_tab};
        case Key::f11:
            return {scan::f11, scan::shift_f11, scan::ctrl_f11, scan::alt_f11};
        case Key::f12:
            return {scan::f12, scan::shift_f12, scan::ctrl_f12, scan::alt_f12};
        default: {
            const auto n =
                static_cast<std::uint8_t>(static_cast<int>(key) - static_cast<int>(Key::f1));
            return {static_cast<std::uint8_t>(scan::f1 + n),
                    static_cast<std::uint8_t>(scan::shift_f1 + n),
                    static_cast<std::uint8_t>(scan::ctrl_f1 + n),
                    static_cast<std::uint8_t>(scan::alt_f1 + n)};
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

void emit_form(const Found& found, bool alt, Keys& out) {
    if (found.form->key == Key::text) {
        out.push_back(KeyEvent::character(static_cast<std::uint8_t>(found.form->text)));
    } else {
        emit_key(found.form->key, found.mods | Modifiers{.alt = alt}, out);
    }
}

// The PC's Alt scan code for a printable ASCII byte, by the key that types it on a US layout.
std::optional<std::uint8_t> alt_scan_code(std::uint8_t byte) {
    static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz";
    static constexpr std::array<std::uint8_t, 26> letter_codes = {
        scan::alt_a, scan::alt_b, scan::alt_c, scan::alt_d, scan::alt_e, scan::alt_f, scan::alt_g,
        scan::alt_h, scan::alt_i, scan::alt_j, scan::alt_k, scan::alt_l, scan::alt_m, scan::alt_n,
        scan::alt_o, scan::alt_p, scan::alt_q, scan::alt_r, scan::alt_s, scan::alt_t, scan::alt_u,
        scan::alt_v, scan::alt_w, scan::alt_x, scan::alt_y, scan::alt_z};
    // Each key's two characters, unshifted and shifted, with its Alt code.
    struct PunctuationKey {
        char plain, shifted;
        std::uint8_t scan;
    };
    static constexpr std::array<PunctuationKey, 21> keys = {{
        {'1', '!', scan::alt_1},
        {'2', '@', scan::alt_2},
        {'3', '#', scan::alt_3},
        {'4', '$', scan::alt_4},
        {'5', '%', scan::alt_5},
        {'6', '^', scan::alt_6},
        {'7', '&', scan::alt_7},
        {'8', '*', scan::alt_8},
        {'9', '(', scan::alt_9},
        {'0', ')', scan::alt_0},
        {'-', '_', scan::alt_minus},
        {'=', '+', scan::alt_equals},
        {'[', '{', scan::alt_left_bracket},
        {']', '}', scan::alt_right_bracket},
        {';', ':', scan::alt_semicolon},
        {'\'', '"', scan::alt_apostrophe},
        {'`', '~', scan::alt_backquote},
        {'\\', '|', scan::alt_backslash},
        {',', '<', scan::alt_comma},
        {'.', '>', scan::alt_period},
        {'/', '?', scan::alt_slash},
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

// The byte a typed character gives: its code page 437 byte, never a control code.
std::uint8_t glyph_byte(char32_t code_point) {
    const auto byte = console::unicode_to_cp437(code_point);
    const bool usable = byte && *byte >= 0x20 && *byte != 0x7F;
    return usable ? *byte : KeyDecoder::replacement;
}

bool is_string_introducer(std::uint8_t byte) {
    return byte == ']' || byte == 'P' || byte == '_' || byte == '^' || byte == 'X';
}

constexpr std::string_view paste_end = "\033[201~";

// The C1 controls a terminal may begin a report or a string with in their 8-bit form (a byte of
// its own, or that code point in UTF-8), and the 7-bit byte that follows ESC for each.
constexpr std::uint8_t c1_csi = 0x9B;
constexpr std::uint8_t c1_st = 0x9C;  // a string's terminator
struct C1Form {
    std::uint8_t c1;
    std::uint8_t seven_bit;
};
constexpr std::array<C1Form, 7> c1_introducers = {{
    {c1_csi, '['},
    {0x8F, 'O'},  // SS3
    {0x90, 'P'},  // DCS
    {0x9D, ']'},  // OSC
    {0x9E, '^'},  // PM
    {0x9F, '_'},  // APC
    {0x98, 'X'},  // SOS
}};

// The 7-bit form of a C1 introducer; nothing for any other code.
std::optional<std::uint8_t> seven_bit_form(char32_t code) {
    for (const C1Form& form : c1_introducers) {
        if (form.c1 == code) {
            return form.seven_bit;
        }
    }
    return std::nullopt;
}

// What a DCS string that gives the terminal's name (XTVERSION's answer) starts with.
constexpr std::string_view terminal_name_mark = ">|";

// A terminal's answers to a status request (ESC [ 5 n): all is well, or it has a fault. It
// sends one only once it has read everything written before the request. No key of any
// terminal ends in 'n'; the cursor report (ESC [ row ; col R) would not do, since it has the
// very form of F3 with a modifier.
constexpr std::array<std::string_view, 2> status_reports = {"\033[0n", "\033[3n"};

// A terminal's report of where its cursor stands: ESC [ row ; column R. It has the very form of
// F3 with xterm's modifier, which is ESC [ 1 ; 2 R to ESC [ 1 ; 16 R, so only those are keys.
bool is_cursor_report(std::size_t fields, int row, int column, std::uint8_t final_byte) {
    constexpr int fewest_modifiers = 2;
    constexpr int most_modifiers = 16;
    return final_byte == 'R' && fields == 2 &&
           (row != 1 || column < fewest_modifiers || column > most_modifiers);
}

// A CSI sequence, by its parameter bytes and its final byte.
bool is_status_report(std::span<const std::uint8_t> parameters, std::uint8_t final_byte) {
    return std::any_of(status_reports.begin(), status_reports.end(), [&](std::string_view r) {
        const std::string_view between = r.substr(2, r.size() - 3);
        return static_cast<std::uint8_t>(r.back()) == final_byte &&
               std::equal(between.begin(), between.end(), parameters.begin(), parameters.end(),
                          [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    });
}

// What an Esc inside a paste may begin besides text: the paste's end marker, or a status report
// that the terminal sent while the paste came in.
bool begins_paste_mark(std::string_view seen) {
    return paste_end.starts_with(seen) ||
           std::any_of(status_reports.begin(), status_reports.end(),
                       [&](std::string_view r) { return r.starts_with(seen); });
}

}  // namespace

KeyDecoder::KeyDecoder(Millis esc_delay, FunctionKeyLayout layout)
    : esc_delay_(esc_delay < Millis{0} ? Millis{0} : esc_delay), layout_(layout) {}

void KeyDecoder::feed(std::uint8_t byte, Millis now, Keys& out) {
    if (waits() && now - last_byte_ > wait_time()) {
        abandon(out);
    }
    last_byte_ = now;
    while (!step(byte, out)) {
    }
}

void KeyDecoder::tick(Millis now, Keys& out) {
    if (waits() && now - last_byte_ >= wait_time()) {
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
    if (!waits()) {
        return std::nullopt;
    }
    return last_byte_ + wait_time();
}

bool KeyDecoder::pending() const {
    return state_ != State::ground;
}

bool KeyDecoder::in_paste() const {
    return state_ == State::paste;
}

bool KeyDecoder::swallowing() const {
    switch (state_) {
        case State::discard:
        case State::string:
        case State::string_escape:
        case State::mouse:
        case State::paste:
            return true;
        default:
            return false;
    }
}

std::vector<std::uint8_t> KeyDecoder::held() const {
    std::vector<std::uint8_t> bytes;
    const auto introduce = [&](std::initializer_list<std::uint8_t> introducer) {
        if (c1_length_ > 0) {
            bytes.insert(bytes.end(), c1_.begin(), c1_.begin() + c1_length_);
            return;
        }
        if (alt_) {
            bytes.push_back(esc);
        }
        bytes.insert(bytes.end(), introducer);
    };
    switch (state_) {
        case State::escape:
            bytes = {esc};
            break;
        case State::escape_escape:
            bytes = {esc, esc};
            break;
        case State::csi:
        case State::csi_dollar:
            introduce({esc, '['});
            bytes.insert(bytes.end(), sequence_.begin(), sequence_.begin() + length_);
            if (state_ == State::csi_dollar) {
                bytes.push_back('$');
            }
            break;
        case State::csi_bracket:
            introduce({esc, '['});
            bytes.push_back('[');
            break;
        case State::ss3:
            introduce({esc, 'O'});
            bytes.insert(bytes.end(), sequence_.begin(), sequence_.begin() + length_);
            break;
        case State::utf8:
            introduce({});
            bytes.insert(bytes.end(), utf8_.held().begin(), utf8_.held().end());
            break;
        case State::string_start:
            bytes = {esc, introducer_};
            break;
        default:
            break;
    }
    return bytes;
}

void KeyDecoder::clear() {
    state_ = State::ground;
    utf8_.reset();
    after_cr_ = false;
}

bool KeyDecoder::waits() const {
    return state_ != State::ground;
}

KeyDecoder::Millis KeyDecoder::wait_time() const {
    return state_ == State::paste ? paste_quiet : esc_delay_;
}

// rxvt's Shift forms carry one plain number and nothing else: ESC [ 2 $ is Shift-Insert.
bool KeyDecoder::rxvt_shift_form() const {
    return length_ > 0 && std::all_of(sequence_.begin(), sequence_.begin() + length_,
                                      [](std::uint8_t b) { return b >= '0' && b <= '9'; });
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
        case State::csi_dollar:
            return step_csi_dollar(byte, out);
        case State::csi_bracket:
            return step_csi_bracket(byte, out);
        case State::ss3:
            return step_ss3(byte, out);
        case State::utf8:
            return step_utf8(byte, out);
        case State::discard:
            return step_discard(byte);
        case State::string_start:
            return step_string_start(byte, out);
        case State::string:
            return step_string(byte);
        case State::string_escape:
            return step_string_escape(byte);
        case State::mouse:
            return step_mouse(byte);
        case State::paste:
            return step_paste(byte, out);
    }
    return true;
}

bool KeyDecoder::step_ground(std::uint8_t byte, Keys& out) {
    const bool after_cr = after_cr_;
    after_cr_ = false;
    if (byte == esc) {
        start_escape();
    } else if (byte == 0x00) {
        out.push_back(KeyEvent::extended(scan::ctrl_at));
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
    } else if (seven_bit_form(byte)) {
        start_c1(byte, {byte});
    } else {
        start_utf8(byte, false, out);
    }
    return true;
}

void KeyDecoder::start_escape() {
    state_ = State::escape;
    alt_ = false;
    length_ = 0;
    c1_length_ = 0;
}

// A report or a string begun by a C1 introducer (`code`), whose bytes were `bytes`: the same
// as its 7-bit form, except that no Alt key has that form.
void KeyDecoder::start_c1(char32_t code, std::initializer_list<std::uint8_t> bytes) {
    const std::uint8_t seven_bit = seven_bit_form(code).value_or('[');
    alt_ = false;
    length_ = 0;
    c1_length_ = std::min(bytes.size(), c1_.size());
    std::copy_n(bytes.begin(), c1_length_, c1_.begin());
    if (seven_bit == '[') {
        state_ = State::csi;
    } else if (seven_bit == 'O') {
        state_ = State::ss3;
    } else {
        start_string(seven_bit);
    }
}

void KeyDecoder::start_string(std::uint8_t introducer) {
    state_ = State::string;
    introducer_ = introducer;
    string_length_ = 0;
    utf8_.reset();
}

void KeyDecoder::end_reply() {
    const bool string = state_ == State::string || state_ == State::string_escape;
    const std::string_view kept{string_kept_.data(), string_length_};
    if (string && introducer_ == 'P' && kept.starts_with(terminal_name_mark)) {
        terminal_name_ = std::string{kept.substr(terminal_name_mark.size())};
    }
    state_ = State::ground;
    ++replies_;
}

bool KeyDecoder::step_escape(std::uint8_t byte, Keys& out) {
    state_ = State::ground;
    if (byte == '[') {
        state_ = State::csi;
    } else if (byte == 'O') {
        state_ = State::ss3;
    } else if (byte == esc) {
        state_ = State::escape_escape;
    } else if (is_string_introducer(byte)) {
        state_ = State::string_start;
        introducer_ = byte;
        utf8_.reset();
    } else if (byte >= 0x20 && byte < 0x7F) {
        emit_alt_printable(byte, out);
    } else if (byte == 0x7F || byte == 0x08) {
        out.push_back(KeyEvent::extended(scan::alt_backspace));
    } else if (byte == '\r' || byte == '\n') {
        out.push_back(KeyEvent::extended(scan::alt_enter));
    } else if (byte == '\t') {
        out.push_back(KeyEvent::extended(scan::alt_tab));
    } else if (byte < 0x20 || seven_bit_form(byte)) {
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
    if (byte == 'M' && length_ == 0) {
        state_ = State::mouse;  // X10: button, column and row follow as raw bytes
        mouse_left_ = mouse_report_size;
        return true;
    }
    if (byte == '$' && rxvt_shift_form()) {
        state_ = State::csi_dollar;
        return true;
    }
    if (ends_csi(byte)) {
        state_ = State::ground;
        complete_csi(byte, out);
        return true;
    }
    if (inside_csi(byte)) {
        return keep(byte);
    }
    abandon(out);
    return false;
}

bool KeyDecoder::step_csi_dollar(std::uint8_t byte, Keys& out) {
    state_ = State::ground;
    if (ends_csi(byte)) {
        ++replies_;  // a final byte in the same burst: a reply, with '$' as its intermediate
        return true;
    }
    complete_csi('$', out);  // rxvt's Shift form; the byte is the next key's
    return false;
}

bool KeyDecoder::step_csi_bracket(std::uint8_t byte, Keys& out) {
    state_ = State::ground;
    if (byte >= 0x20 && byte <= 0x7E) {
        if (const auto found = find_form(Introducer::linux_console, Parameters{},
                                         static_cast<char>(byte), layout_)) {
            emit_form(*found, alt_, out);
        } else {
            ++replies_;  // any other final byte ends an unknown key
        }
        return true;
    }
    return false;  // a byte that cannot end it starts the next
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
    switch (utf8_.feed(byte)) {
        case Utf8Decoder::Step::more:
            return true;
        case Utf8Decoder::Step::complete: {
            state_ = State::ground;
            const char32_t code = utf8_.code_point();
            if (seven_bit_form(code)) {
                if (alt_) {
                    out.push_back(KeyEvent::character(esc));  // an Esc key typed before it
                }
                // U+0080 to U+009F: 0xC2 then the code itself.
                start_c1(code, {0xC2, static_cast<std::uint8_t>(code)});
            } else if (!alt_) {
                out.push_back(KeyEvent::character(glyph_byte(code)));
            }
            return true;
        }
        case Utf8Decoder::Step::malformed:
        case Utf8Decoder::Step::cut_short:
            break;
    }
    abandon(out);
    // A continuation byte that does not fit the character starts none either: a stray byte,
    // never a C1 control read anew.
    if (byte >= 0x80 && byte <= 0xBF) {
        out.push_back(KeyEvent::character(replacement));
        return true;
    }
    return false;
}

bool KeyDecoder::step_discard(std::uint8_t byte) {
    if (inside_csi(byte)) {
        return true;
    }
    end_reply();
    return ends_csi(byte);  // any other byte is the next key's
}

bool KeyDecoder::step_string_start(std::uint8_t byte, Keys& out) {
    if (byte >= 0x20 && byte <= 0x7E) {
        start_string(introducer_);
        return step_string(byte);
    }
    // Too soon for the Esc delay, but no string: the introducer was an Alt key.
    state_ = State::ground;
    emit_alt_printable(introducer_, out);
    return false;
}

// A string ends at ST in either form (ESC \\, or C1's, as a byte of its own that continues no
// character of the string, or in UTF-8), and an OSC at BEL too.
bool KeyDecoder::step_string(std::uint8_t byte) {
    if (!utf8_.partial() && byte == c1_st) {
        end_reply();
        return true;
    }
    if (utf8_.partial() || byte >= 0x80) {
        switch (utf8_.feed(byte)) {
            case Utf8Decoder::Step::complete:
                if (utf8_.code_point() == c1_st) {
                    end_reply();
                }
                return true;
            case Utf8Decoder::Step::more:
            case Utf8Decoder::Step::malformed:
                return true;
            case Utf8Decoder::Step::cut_short:
                return false;  // the byte is read again, outside the character
        }
    }
    if (byte == esc) {
        state_ = State::string_escape;
    } else if (byte == bel && introducer_ == ']') {
        end_reply();
    } else if (introducer_ == 'P' && string_length_ < string_kept_.size()) {
        string_kept_[string_length_++] = static_cast<char>(byte);
    }
    return true;
}

bool KeyDecoder::step_string_escape(std::uint8_t byte) {
    if (byte == '\\') {
        end_reply();
        return true;
    }
    // No ST: the string is cut off, and the Esc begins a new key.
    ++replies_;
    start_escape();
    return false;
}

bool KeyDecoder::step_mouse(std::uint8_t byte) {
    // A report's first byte is its button plus 32. A byte below that means that no report came
    // (st's Ctrl-Delete is ESC [ M alone): it is the next key's, or a status report's.
    if (mouse_left_ == mouse_report_size && byte < 0x20) {
        state_ = State::ground;
        return false;
    }
    if (--mouse_left_ == 0) {
        end_reply();
    }
    return true;
}

bool KeyDecoder::step_paste(std::uint8_t byte, Keys& out) {
    if (mark_length_ > 0) {
        return step_paste_mark(byte, out);
    }
    if (!utf8_.partial() && byte == c1_csi) {
        begin_paste_mark(true);
        return true;
    }
    if (utf8_.partial() || byte >= 0x80) {
        switch (utf8_.feed(byte)) {
            case Utf8Decoder::Step::more:
                return true;
            case Utf8Decoder::Step::complete:
                if (utf8_.code_point() == c1_csi) {
                    begin_paste_mark(true);
                } else {
                    paste_text(glyph_byte(utf8_.code_point()), out);
                }
                return true;
            case Utf8Decoder::Step::malformed:
                paste_text(replacement, out);
                return true;
            case Utf8Decoder::Step::cut_short:
                paste_text(replacement, out);
                return false;
        }
    }
    if (byte == esc) {
        begin_paste_mark(false);
    } else if (byte >= 0x20 && byte != 0x7F) {
        paste_text(byte, out);
    }
    return true;
}

// A mark is kept in its 7-bit form, whichever form it came in: a C1 CSI stands for ESC [.
void KeyDecoder::begin_paste_mark(bool c1) {
    mark_[0] = static_cast<char>(esc);
    mark_length_ = 1;
    mark_text_from_ = 1;
    if (c1) {
        mark_[1] = '[';
        mark_length_ = 2;
        mark_text_from_ = 2;
    }
}

// After an Esc (or a C1 CSI) in a paste: the end marker, a status report, or neither, when what
// followed was text (and the Esc a control byte, which gives nothing).
bool KeyDecoder::step_paste_mark(std::uint8_t byte, Keys& out) {
    mark_.at(mark_length_++) = static_cast<char>(byte);
    const std::string_view seen{mark_.data(), mark_length_};
    if (seen == paste_end) {
        state_ = State::ground;
    } else if (std::find(status_reports.begin(), status_reports.end(), seen) !=
               status_reports.end()) {
        ++status_reports_;
        ++replies_;
    } else if (begins_paste_mark(seen)) {
        return true;
    } else {
        for (std::size_t i = mark_text_from_; i + 1 < mark_length_; ++i) {
            paste_text(static_cast<std::uint8_t>(mark_.at(i)), out);
        }
        mark_length_ = 0;
        return false;  // the byte is read again
    }
    mark_length_ = 0;
    return true;
}

void KeyDecoder::paste_text(std::uint8_t byte, Keys& out) {
    if (pasted_ < max_paste) {
        out.push_back(KeyEvent::character(byte));
        ++pasted_;
    }
}

void KeyDecoder::start_utf8(std::uint8_t lead, bool alt, Keys& out) {
    alt_ = alt;
    if (utf8_.feed(lead) == Utf8Decoder::Step::more) {
        state_ = State::utf8;
    } else if (!alt) {
        // A continuation byte with no lead, or a byte UTF-8 never uses.
        out.push_back(KeyEvent::character(replacement));
    }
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
            // Only the introducer came: it was Alt-[ or Alt-O (after an Esc of its own). No key
            // has a C1 form.
            if (length_ == 0 && c1_length_ == 0) {
                if (alt_) {
                    out.push_back(KeyEvent::character(esc));
                }
                emit_alt_printable(state_ == State::csi ? '[' : 'O', out);
            }
            break;
        case State::utf8:
            utf8_.reset();
            if (!alt_) {
                out.push_back(KeyEvent::character(replacement));
            }
            break;
        case State::csi_dollar:
            complete_csi('$', out);
            break;
        case State::string_start:
            emit_alt_printable(introducer_, out);
            break;
        case State::paste:
            // Cut off by the end of the input or its quiet time: a partial character is one
            // cut short.
            if (utf8_.partial()) {
                utf8_.reset();
                paste_text(replacement, out);
            }
            mark_length_ = 0;
            break;
        case State::ground:
        case State::csi_bracket:
        case State::discard:
        case State::string:
        case State::string_escape:
        case State::mouse:
            break;
    }
    state_ = State::ground;
}

void KeyDecoder::complete_csi(std::uint8_t final_byte, Keys& out) {
    if (final_byte == 'c' && length_ > 0 && sequence_[0] == '?') {
        if (alt_) {
            out.push_back(KeyEvent::character(esc));  // an Esc key typed just before it
        }
        ++device_attributes_;
        ++replies_;
        return;
    }
    const auto p = parse_parameters(sequence_.data(), length_);
    if (!p) {
        ++replies_;  // a private marker or an intermediate: a terminal's reply
        return;
    }
    if (final_byte == '~' && p->count == 1 && p->values[0] == 200) {
        state_ = State::paste;
        mark_length_ = 0;
        pasted_ = 0;
        utf8_.reset();
        return;
    }
    if (is_status_report({sequence_.data(), length_}, final_byte)) {
        if (alt_) {
            out.push_back(KeyEvent::character(esc));  // an Esc key typed just before it
        }
        ++status_reports_;
        ++replies_;
        return;
    }
    const auto found = is_cursor_report(p->count, p->values[0], p->values[1], final_byte)
                           ? std::nullopt
                           : find_form(Introducer::csi, *p, static_cast<char>(final_byte), layout_);
    if (found) {
        emit_form(*found, alt_, out);
    } else {
        ++replies_;
    }
}

void KeyDecoder::complete_ss3(std::uint8_t final_byte, Keys& out) {
    const auto p = parse_parameters(sequence_.data(), length_);
    const auto found =
        p ? find_form(Introducer::ss3, *p, static_cast<char>(final_byte), layout_) : std::nullopt;
    if (found) {
        emit_form(*found, alt_, out);
    } else {
        ++replies_;
    }
}

namespace {

// One key's bytes among those handed back, [start, end), and what they gave.
struct Unit {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t keys = 0;
    bool enter = false;  // one of the keys is Enter: a line for the shell
    bool kept = true;    // a key, not a paste or a terminal's reply
};

// The bytes cut where each key ends: where the decoder is back on the ground. All the bytes
// are there already, so nothing waits; what is partial at the end, or at `cut`, is cut off
// there.
std::vector<Unit> units_of(std::span<const std::uint8_t> bytes, std::size_t cut) {
    KeyDecoder decoder{KeyDecoder::Millis{0}};
    std::vector<KeyEvent> keys;
    std::vector<Unit> units;
    Unit unit;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        decoder.feed(bytes[i], KeyDecoder::Millis{0}, keys);
        const bool reply = decoder.take_replies() > 0 || decoder.in_paste();
        unit.kept = unit.kept && !reply;
        const bool last = i + 1 == bytes.size() || i + 1 == cut;
        if (decoder.pending() && !last) {
            continue;
        }
        unit.kept = unit.kept && !decoder.swallowing();
        if (decoder.pending()) {
            decoder.finish(keys);
        }
        unit.end = i + 1;
        unit.keys = keys.size();
        unit.enter = std::find(keys.begin(), keys.end(), KeyEvent::character('\r')) != keys.end();
        units.push_back(unit);
        unit = Unit{.start = i + 1};
        keys.clear();
    }
    return units;
}

// Whether the keys that begin inside the burst came together as a paste does: two or more,
// with a line break among them.
bool pasted(const std::vector<Unit>& units, ByteSpan burst) {
    std::size_t keys = 0;
    bool enter = false;
    for (const Unit& unit : units) {
        if (unit.kept && unit.start >= burst.start && unit.start < burst.end) {
            keys += unit.keys;
            enter = enter || unit.enter;
        }
    }
    return keys >= 2 && enter;
}

}  // namespace

std::vector<std::uint8_t> keys_to_hand_back(std::span<const std::uint8_t> bytes,
                                            std::span<const ByteSpan> bursts, std::size_t room,
                                            std::size_t cut) {
    std::vector<Unit> units = units_of(bytes, cut);
    for (const ByteSpan burst : bursts) {
        if (pasted(units, burst)) {
            for (Unit& unit : units) {
                unit.kept = unit.kept && (unit.start < burst.start || unit.start >= burst.end);
            }
        }
    }
    std::vector<std::uint8_t> kept;
    for (const Unit& unit : units) {
        if (!unit.kept) {
            continue;
        }
        if (kept.size() + (unit.end - unit.start) > room) {
            break;
        }
        kept.insert(kept.end(), bytes.begin() + static_cast<std::ptrdiff_t>(unit.start),
                    bytes.begin() + static_cast<std::ptrdiff_t>(unit.end));
    }
    return kept;
}

}  // namespace kestrim::platform
