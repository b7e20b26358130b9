#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kestrim/console/devices.hpp"
#include "kestrim/console/utf8_decoder.hpp"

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
//   that xterm, VTE, kitty (legacy keys), alacritty, rxvt, st, tmux, screen and the Linux
//   console send: CSI (ESC [) and SS3 (ESC O) forms, xterm's ";2" to ";8" modifiers, rxvt's
//   ~ $ ^ @ endings and its lower-case shifted and controlled arrows, the Linux console's
//   ESC [ [ A to E. One table in the source holds every form; each becomes the PC scan code of
//   that key with its modifiers. When several modifiers are held, Alt wins over Ctrl and Ctrl
//   over Shift, as on the PC. A modifier the PC has no separate code for (Shift with a cursor
//   key) gives the plain key's code.
// - st, with keypad-transmit mode off, sends ESC [ P for Delete and ESC [ 4 h for Insert.
//   Both are read so. ESC [ P with no parameter is F1 in no terminal's keys: xterm sends
//   ESC O P for F1 and ESC [ 1 ; m P only with a modifier (still read as F1), and kitty sends
//   a bare CSI P only in its own keyboard protocol, which this program never turns on.
//   (st's Ctrl-Delete, ESC [ M, stays a mouse report: see below.)
// - Esc followed by a printable byte is that key with Alt: letters of either case, digits and
//   the other keys of the main block give the PC's Alt scan code (US layout); Alt-Space gives
//   a space; any other Alt key (a non-ASCII character) is swallowed, as the PC ignores it.
//   Esc before Backspace, Enter or Tab gives Alt-Backspace, Alt-Enter or Alt-Tab. Esc before
//   any other control byte is the Esc key followed by that byte.
// - Esc twice followed by a sequence is that key with Alt (rxvt's Alt forms); Esc twice and
//   nothing else is two Esc keys.
// - A terminal's strings give no key: OSC (ESC ]), DCS (ESC P), APC (ESC _), PM (ESC ^) and
//   SOS (ESC X) are swallowed to their terminator, ST (ESC \) or, for OSC, BEL, or until the
//   input pauses for esc_delay. Only a DCS string's first bytes are kept (for the name it may
//   give, below), so a string's length needs no cap. The
//   same five introducers are also Alt-], Alt-P, Alt-_, Alt-^ and Alt-X, and they are told
//   apart by what follows: an introducer left alone for esc_delay, or followed by a byte that
//   is not printable ASCII, is the Alt key; one followed at once by a printable byte starts a
//   string (a terminal sends its string in one burst; nobody types that fast). An Esc inside
//   a string that does not begin ST cuts the string off and starts a new key.
// - A terminal that sends its reports in 8-bit form begins them with a C1 control instead of
//   ESC and a byte: CSI (0x9B), SS3 (0x8F), DCS, OSC, PM, APC and SOS, as a byte of its own
//   (which UTF-8 never has outside a character) or as that code point in UTF-8 (C2 9B). Each is
//   read as its 7-bit form, except that no Alt key has a C1 form: a C1 string starts at once.
//   ST ends a string in either form; a byte 0x9C that continues a character of the string's
//   text is that character's. Esc before a C1 introducer is the Esc key. Any other C1 byte
//   gives '?', as a stray byte does (below).
// - Mouse reports give no key: X10's ESC [ M and three bytes (any value but a control byte
//   first: the button's byte is never one, so ESC [ M before one is st's Ctrl-Delete, and the
//   control byte is read anew), and SGR's ESC [ < ... M or m (an unknown sequence, as below).
// - A cursor report (ESC [ row ; column R) is no key, except where it has the very form of F3
//   with xterm's modifier (row 1, column 2 to 16), which it is read as.
// - A terminal's answer to a status request (ESC [ 0 n, or ESC [ 3 n for a fault) is no key:
//   take_status_reports counts them. One is read so wherever it comes: between keys, inside a
//   paste (where it is no text either), right after a lone Esc (the Esc stays a key of its
//   own, not Alt) or in the middle of a partial key, string or report, which it cuts short as
//   any Esc does.
// - A terminal's answers to the questions of who it is give no key either: its name, the
//   answer to XTVERSION (a DCS string, ESC P > | name ESC \), which take_terminal_name gives,
//   and its primary device attributes (ESC [ ? ... c), which take_device_attributes counts.
// - A bracketed paste (ESC [ 200 ~ to ESC [ 201 ~) is typed text: its printable characters,
//   UTF-8 read as below, at most max_paste of them; its control bytes (Enter, Tab, Esc,
//   Ctrl-Z and the rest) give no key, so a paste can neither end a line nor run the rest as
//   commands. A paste lasts until its end marker, or until the input has been quiet for
//   paste_quiet: a terminal sends a paste in one go, so a paste whose end marker never comes
//   ends by itself, and what it held is typed text (the keys after it are keys again).
// - A sequence it does not know (focus reports, kitty's CSI u keys, xterm's modifyOtherKeys,
//   replies such as DECRPM's ESC [ ? 2004 ; 1 $ y) is swallowed up to its final byte and gives
//   no key. '$' is an intermediate byte there, but it ends rxvt's Shift forms, which are
//   ESC [ number $ with nothing after the '$': the two are told apart by their form. A '$'
//   after anything but one plain number is an intermediate; after one number, it is rxvt's
//   key unless a final byte follows at once (a terminal sends its reply in one burst, so
//   ESC [ 2 $ y is a reply, while Shift-Insert and a 'y' typed after it are two keys). Only the
//   first bytes are kept: an overlong one is still swallowed to its end. A sequence cut short by a
//   byte that cannot belong to it is dropped, and that byte is read as the next key.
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
    // The most characters one paste gives: more than any line the program reads.
    static constexpr std::size_t max_paste = 255;

    // How long a lone Esc waits for the rest of a sequence, unless told otherwise (ESCDELAY).
    static constexpr Millis default_esc_delay{25};
    // How long a paste without its end marker waits for more before it ends.
    static constexpr Millis paste_quiet{1000};

    explicit KeyDecoder(Millis esc_delay = default_esc_delay,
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
    // A partial key waits esc_delay after its last byte, a paste paste_quiet.
    [[nodiscard]] std::optional<Millis> deadline() const;

    // A key, string, report or paste is partly received.
    [[nodiscard]] bool pending() const;

    // Inside a bracketed paste: its end marker has not come yet.
    [[nodiscard]] bool in_paste() const;

    // The partial input is no key (a paste, a string, a mouse report, an overlong sequence):
    // when the program stops, the rest of it is to be read and dropped.
    [[nodiscard]] bool swallowing() const;

    // The bytes of a partial key, as they came, for handing back to the terminal when the
    // program stops before they are complete. Empty when nothing or no key is partial.
    [[nodiscard]] std::vector<std::uint8_t> held() const;

    // Forgets whatever is partial, without a key.
    void clear();

    // How many status reports came since the last call.
    [[nodiscard]] std::size_t take_status_reports() { return std::exchange(status_reports_, 0); }
    // The name the terminal gave for itself since the last call, if it gave one.
    [[nodiscard]] std::optional<std::string> take_terminal_name() {
        return std::exchange(terminal_name_, std::nullopt);
    }
    // How many answers giving the device attributes came since the last call.
    [[nodiscard]] std::size_t take_device_attributes() {
        return std::exchange(device_attributes_, 0);
    }

    // How many of the terminal's replies were swallowed since the last call: its strings
    // (whole or cut off), mouse, cursor and status reports, and the sequences no key has.
    [[nodiscard]] std::size_t take_replies() { return std::exchange(replies_, 0); }

private:
    using Keys = std::vector<console::KeyEvent>;

    enum class State : std::uint8_t {
        ground,
        escape,         // ESC
        escape_escape,  // ESC ESC: Esc, or Alt before a sequence
        csi,            // ESC [ and its parameter bytes
        csi_dollar,     // ESC [ number $: rxvt's Shift form, or a '$' intermediate
        csi_bracket,    // ESC [ [: the Linux console's F1-F5
        ss3,            // ESC O and its parameter bytes
        utf8,           // a multi-byte character
        discard,        // a sequence too long to keep, swallowed to its final byte
        string_start,   // a string's introducer: the string, or an Alt key
        string,         // a terminal's string, swallowed to its terminator
        string_escape,  // an Esc inside a string: ST, or a new key
        mouse,          // the three bytes of an X10 mouse report
        paste,          // a bracketed paste
    };

    // Longer than any key sequence a terminal sends.
    static constexpr std::size_t max_sequence = 32;
    // As much of a terminal's string as is kept, for the name it may give.
    static constexpr std::size_t max_string_kept = 64;
    static constexpr int mouse_report_size = 3;  // X10's bytes after ESC [ M

    // False when the byte does not belong to the partial key: it was completed or dropped,
    // and the byte must be read again.
    bool step(std::uint8_t byte, Keys& out);
    bool step_ground(std::uint8_t byte, Keys& out);
    bool step_escape(std::uint8_t byte, Keys& out);
    bool step_escape_escape(std::uint8_t byte, Keys& out);
    bool step_csi(std::uint8_t byte, Keys& out);
    bool step_csi_dollar(std::uint8_t byte, Keys& out);
    bool step_csi_bracket(std::uint8_t byte, Keys& out);
    bool step_ss3(std::uint8_t byte, Keys& out);
    bool step_utf8(std::uint8_t byte, Keys& out);
    bool step_discard(std::uint8_t byte);
    bool step_string_start(std::uint8_t byte, Keys& out);
    bool step_string(std::uint8_t byte);
    bool step_string_escape(std::uint8_t byte);
    bool step_mouse(std::uint8_t byte);
    bool step_paste(std::uint8_t byte, Keys& out);
    bool step_paste_mark(std::uint8_t byte, Keys& out);

    void start_utf8(std::uint8_t lead, bool alt, Keys& out);
    void start_escape();
    void start_c1(char32_t code, std::initializer_list<std::uint8_t> bytes);
    void start_string(std::uint8_t introducer);
    void end_reply();
    void begin_paste_mark(bool c1);
    bool keep(std::uint8_t byte);
    void abandon(Keys& out);
    void complete_csi(std::uint8_t final_byte, Keys& out);
    void complete_ss3(std::uint8_t final_byte, Keys& out);
    void paste_text(std::uint8_t byte, Keys& out);
    [[nodiscard]] bool waits() const;
    [[nodiscard]] Millis wait_time() const;
    [[nodiscard]] bool rxvt_shift_form() const;

    Millis esc_delay_;
    FunctionKeyLayout layout_;
    State state_ = State::ground;
    bool alt_ = false;       // the partial key had an extra Esc before it
    bool after_cr_ = false;  // the last key was a CR: a line feed right after it is dropped
    std::array<std::uint8_t, max_sequence> sequence_{};
    std::size_t length_ = 0;
    std::array<std::uint8_t, 2> c1_{};  // the C1 introducer of the partial report, as it came
    std::size_t c1_length_ = 0;         // 0: it began with ESC
    console::Utf8Decoder utf8_;
    std::uint8_t introducer_ = 0;     // the string's
    int mouse_left_ = 0;              // bytes of the mouse report still to come
    std::array<char, 6> mark_{};      // a paste's bytes from an Esc on: its end marker, or a
    std::size_t mark_length_ = 0;     // status report, still to be told from text
    std::size_t mark_text_from_ = 1;  // the first byte of the mark that was typed text
    std::size_t status_reports_ = 0;
    std::size_t replies_ = 0;
    std::array<char, max_string_kept> string_kept_{};  // the start of a DCS string
    std::size_t string_length_ = 0;
    std::optional<std::string> terminal_name_;
    std::size_t device_attributes_ = 0;
    std::size_t pasted_ = 0;  // characters the paste has given
    Millis last_byte_{0};
};

// Some of a run of bytes, by their offsets: [start, end).
struct ByteSpan {
    std::size_t start = 0;
    std::size_t end = 0;
};

// The keys among `bytes` (what the keyboard held and the terminal still queued when the program
// stopped), for the shell. Left out are:
// - bracketed pastes, whole or cut off by the end of the bytes;
// - the terminal's replies in every form the decoder swallows (its strings, reports and the
//   sequences no key has, 7-bit and 8-bit), whole or cut off by the end;
// - each of the `bursts` (bytes that arrived together, faster than anyone types) whose keys
//   are two or more with Enter among them: a paste that the terminal did not mark.
// The rest is kept byte for byte, in whole keys, up to `room` bytes. The first key that does not
// fit and everything after it are left out too, so what is handed back is in order with nothing
// missing in the middle. A key still partial after the first `cut` bytes (one the stop cut
// short) ends there: what follows is the next key's.
[[nodiscard]] std::vector<std::uint8_t> keys_to_hand_back(std::span<const std::uint8_t> bytes,
                                                          std::span<const ByteSpan> bursts,
                                                          std::size_t room, std::size_t cut = 0);

}  // namespace kestrim::platform
