#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "kestrim/console/devices.hpp"

namespace kestrim::platform {

// Two terminal families disagree on what ESC [ 25 ~ to ESC [ 34 ~ mean. VT220-style terminals
// (the Linux console, xterm's F13-F20) send them for Shift-F1 to Shift-F8; rxvt, which has
// only ten keys before them, sends ESC [ 23 ~ and on for Shift-F1 to Shift-F10, so its 25 is
// Shift-F3. (rxvt's Shift-F1 and Shift-F2 are therefore read as F11 and F12.)
enum class FunctionKeyLayout : std::uint8_t { vt220, rxvt };

// Turns the bytes a terminal sends into PC keys: a character byte (code page 437), or an
// extended key (0 then its scan code). Pure: bytes and the time they arrived go in, keys come
// out; it does no I/O, so it is tested without a terminal.
//
// What it makes of the input:
// - Cursor keys, Home, End, Insert, Delete, PgUp, PgDn, F1-F12 and Shift-Tab in every form
//   that xterm, VTE, kitty (legacy keys), alacritty, rxvt, tmux, screen and the Linux console
//   send: CSI (ESC [) and SS3 (ESC O) forms, xterm's ";2" to ";8" modifiers, rxvt's ~ $ ^ @
//   endings and its lower-case shifted and controlled arrows, the Linux console's ESC [ [ A to
//   E. Each becomes the PC scan code of that key with its modifiers; when several modifiers
//   are held, Alt wins over Ctrl and Ctrl over Shift, as on the PC. A modifier the PC has no
//   separate code for (Shift with a cursor key) gives the plain key's code.
// - Esc followed by a printable byte is that key with Alt: letters of either case, digits and
//   the other keys of the main block give the PC's Alt scan code (US layout); Alt-Space gives
//   a space; any other Alt key (a non-ASCII character) is swallowed, as the PC ignores it.
//   Esc before Backspace, Enter or Tab gives Alt-Backspace, Alt-Enter or Alt-Tab. Esc before
//   any other control byte is the Esc key followed by that byte.
// - Esc twice followed by a sequence is that key with Alt (rxvt's Alt forms); Esc twice and
//   nothing else is two Esc keys.
// - A sequence it does not know (mouse, focus and paste reports, kitty's CSI u keys, xterm's
//   modifyOtherKeys) is swallowed up to its final byte and gives no key. Only the first bytes
//   are kept: an overlong one is still swallowed to its end. A sequence cut short by a byte
//   that cannot belong to it is dropped, and that byte is read as the next key.
// - A lone Esc is told from the start of a sequence by a wait: when no byte follows within
//   esc_delay, it is the Esc key. Esc [ and Esc O left alone that long are Alt-[ and Alt-O;
//   a longer partial sequence is dropped. The wait runs from the last byte received.
// - Backspace (0x7F) gives the PC's Backspace, 0x08. Enter gives 0x0D; so does a line feed,
//   because a scripted input's lines end with one, and a CR LF pair gives one Enter.
//   Ctrl-@ (the byte 0) gives the PC's 0 then 0x03. Other control bytes (Ctrl-C 0x03, Ctrl-Z
//   0x1A, Tab) are keys as they are.
// - Input is UTF-8. A character becomes its code page 437 byte where there is one (é gives
//   0x82), otherwise the replacement byte '?'. A character whose byte would be a control code
//   (☺, ♪, →, ⌂) also gives '?': a typed glyph never acts as Enter, Esc or Ctrl-Z. Malformed
//   UTF-8 gives '?' for each character cut short (by a byte that cannot continue it: an
//   overlong form, a surrogate, a code point past U+10FFFF) and for each byte that cannot
//   start one (a stray continuation byte, 0xC0, 0xC1, 0xF5 to 0xFF).
class KeyDecoder {
public:
    using Millis = std::chrono::milliseconds;

    static constexpr std::uint8_t replacement = '?';

    explicit KeyDecoder(Millis esc_delay = Millis{25},
                        FunctionKeyLayout layout = FunctionKeyLayout::vt220);

    // Feeds one byte that arrived at `now`; appends every key it completes to `out`. A byte
    // arriving later than esc_delay after the previous one first completes what was partial,
    // as tick would have.
    void feed(std::uint8_t byte, Millis now, std::vector<console::KeyEvent>& out);

    // Tells the decoder that no byte arrived up to `now`; a partial key whose wait has passed
    // is completed (a lone Esc as the Esc key) and appended to `out`.
    void tick(Millis now, std::vector<console::KeyEvent>& out);

    // The input has ended: whatever is partial is completed at once.
    void finish(std::vector<console::KeyEvent>& out);

    // When tick must be called if no byte arrives before it; nothing when no key is partial.
    [[nodiscard]] std::optional<Millis> deadline() const;

    // A key is partly received.
    [[nodiscard]] bool pending() const;

private:
    using Keys = std::vector<console::KeyEvent>;

    enum class State : std::uint8_t {
        ground,
        escape,         // ESC
        escape_escape,  // ESC ESC: Esc, or Alt before a sequence
        csi,            // ESC [ and its parameter bytes
        csi_bracket,    // ESC [ [: the Linux console's F1-F5
        ss3,            // ESC O and its parameter bytes
        utf8,           // a multi-byte character
        discard,        // a sequence too long to keep, swallowed to its final byte
    };

    // Longer than any key sequence a terminal sends.
    static constexpr std::size_t max_sequence = 32;

    // False when the byte does not belong to the partial key: it was completed or dropped,
    // and the byte must be read again.
    bool step(std::uint8_t byte, Keys& out);
    bool step_ground(std::uint8_t byte, Keys& out);
    bool step_escape(std::uint8_t byte, Keys& out);
    bool step_escape_escape(std::uint8_t byte, Keys& out);
    bool step_csi(std::uint8_t byte, Keys& out);
    bool step_csi_bracket(std::uint8_t byte, Keys& out);
    bool step_ss3(std::uint8_t byte, Keys& out);
    bool step_utf8(std::uint8_t byte, Keys& out);
    bool step_discard(std::uint8_t byte);

    void start_utf8(std::uint8_t lead, bool alt, Keys& out);
    bool keep(std::uint8_t byte);
    void abandon(Keys& out);
    void complete_csi(std::uint8_t final_byte, Keys& out);
    void complete_ss3(std::uint8_t final_byte, Keys& out);

    Millis esc_delay_;
    FunctionKeyLayout layout_;
    State state_ = State::ground;
    bool alt_ = false;       // the partial key had an extra Esc before it
    bool after_cr_ = false;  // the last key was a CR: a line feed right after it is dropped
    std::array<std::uint8_t, max_sequence> sequence_{};
    std::size_t length_ = 0;
    char32_t code_point_ = 0;
    int continuation_left_ = 0;
    std::uint8_t next_low_ = 0x80;  // the range the next continuation byte must be in
    std::uint8_t next_high_ = 0xBF;
    Millis last_byte_{0};
};

}  // namespace kestrim::platform
