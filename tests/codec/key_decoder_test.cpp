// The key decoder: terminal byte sequences to PC keys, with times given explicitly so that
// nothing waits.
#include "kestrim/codec/key_decoder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "key_event_printer.hpp"

namespace kestrim::platform {
namespace {

using namespace std::string_view_literals;
using console::KeyEvent;
using Keys = std::vector<KeyEvent>;
using Millis = KeyDecoder::Millis;

// Expected character key. The argument is the code page 437 byte the decoder should give, not the
// byte sent: é arrives as C3 A9 and is written ch(0x82).
constexpr KeyEvent ch(std::uint8_t c) {
    return KeyEvent::character(c);
}
// Expected key that has a scan code and no character. The same number means something else in
// ch(): ctrl-@ is ext(0x03) while ctrl-c is ch(0x03), and up is ext(0x48) while ch(0x48) is the
// letter H. Mixing the two helpers up gives a wrong expectation that still compiles.
constexpr KeyEvent ext(std::uint8_t scan) {
    return KeyEvent::extended(scan);
}
// The Esc key itself, which the tests expect when an Esc byte turned out to belong to no sequence
// and no Alt key. It differs from ext(0x1B), which is alt-].
constexpr KeyEvent esc_key = ch(0x1B);

// Gives the decoder a run of bytes that all carry the same time, so no delay can run out inside
// one call. The result holds the keys of this call alone, while a partial key stays in the
// decoder. A test can therefore split a sequence over several calls with growing times and see at
// which byte the key comes out.
Keys feed(KeyDecoder& decoder, std::string_view bytes, Millis at = Millis{0}) {
    Keys out;
    for (const char c : bytes) {
        decoder.feed(static_cast<std::uint8_t>(c), at, out);
    }
    return out;
}

// One input and the keys it must give. The bytes are only a view: a string built with + may be
// written straight into a call of expect_decoded, because the temporary lives until that call
// ends, but in a named list of cases it would be gone before the loop reads it. Input with a zero
// byte needs the sv suffix, as the view would otherwise stop at the zero.
struct Case {
    const char* name;
    std::string_view bytes;
    Keys keys;
};

// Every byte arrives at once; the keys must be complete without a wait.
void expect_decoded(const std::vector<Case>& cases,
                    FunctionKeyLayout layout = FunctionKeyLayout::vt220) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a decoder of its own, so a state left by one input, such as a CR that
        // would absorb a following LF, cannot change the next case.
        KeyDecoder decoder{Millis{25}, layout};
        EXPECT_EQ(feed(decoder, c.bytes), c.keys);
        // Catches a key that came out right but left bytes waiting. It also demands that keys such
        // as a bare CR are given at once, without holding back to see whether an LF follows.
        EXPECT_FALSE(decoder.pending());
    }
}

// The modifier parameter is one more than a sum of bits: shift 1, alt 2, ctrl 4, meta 8. In
// "\033[1;6D" the 6 gives 5, shift and ctrl, and ctrl-left 0x73 is expected; in "\033[1;7D" the 7
// gives 6, alt and ctrl, and alt-left 0x9B is expected. Since a PC key has one code per modifier,
// alt goes before ctrl and ctrl before shift, and shift alone leaves a cursor or editing key as it
// is.
TEST(KeyDecoderTest, CursorAndEditingKeysInEveryForm) {
    expect_decoded({
        {"CSI up", "\033[A", {ext(0x48)}},
        {"CSI down", "\033[B", {ext(0x50)}},
        {"CSI right", "\033[C", {ext(0x4D)}},
        {"CSI left", "\033[D", {ext(0x4B)}},
        {"CSI home", "\033[H", {ext(0x47)}},
        {"CSI end", "\033[F", {ext(0x4F)}},
        {"SS3 up", "\033OA", {ext(0x48)}},
        {"SS3 down", "\033OB", {ext(0x50)}},
        {"SS3 right", "\033OC", {ext(0x4D)}},
        {"SS3 left", "\033OD", {ext(0x4B)}},
        {"SS3 home", "\033OH", {ext(0x47)}},
        {"SS3 end", "\033OF", {ext(0x4F)}},
        {"VT220 home (tmux, screen, Linux)", "\033[1~", {ext(0x47)}},
        {"insert", "\033[2~", {ext(0x52)}},
        {"delete", "\033[3~", {ext(0x53)}},
        {"VT220 end (tmux, screen, Linux)", "\033[4~", {ext(0x4F)}},
        {"page up", "\033[5~", {ext(0x49)}},
        {"page down", "\033[6~", {ext(0x51)}},
        {"rxvt home", "\033[7~", {ext(0x47)}},
        {"rxvt end", "\033[8~", {ext(0x4F)}},
        {"shift-tab", "\033[Z", {ext(0x0F)}},
        // st without keypad-transmit mode. A bare CSI P is F1 in no terminal's keys: xterm's
        // F1 is SS3 P, and its CSI form comes only with a modifier (see the F1 cases).
        {"st delete", "\033[P", {ext(0x53)}},
        {"st insert", "\033[4h", {ext(0x52)}},
        {"st ctrl-delete is a mouse report's start, not a key", "\033[M!!!x", {ch('x')}},
        // xterm's modifiers, as VTE, kitty, alacritty and tmux send them too.
        {"modifier 1 is none", "\033[1;1A", {ext(0x48)}},
        {"shift-up is up", "\033[1;2A", {ext(0x48)}},
        {"alt-up", "\033[1;3A", {ext(0x98)}},
        {"ctrl-up", "\033[1;5A", {ext(0x8D)}},
        {"ctrl-down", "\033[1;5B", {ext(0x91)}},
        {"ctrl-right", "\033[1;5C", {ext(0x74)}},
        {"ctrl-left", "\033[1;5D", {ext(0x73)}},
        {"alt-right", "\033[1;3C", {ext(0x9D)}},
        {"alt-left", "\033[1;3D", {ext(0x9B)}},
        {"alt-down", "\033[1;3B", {ext(0xA0)}},
        {"ctrl-home", "\033[1;5H", {ext(0x77)}},
        {"ctrl-end", "\033[1;5F", {ext(0x75)}},
        {"alt-home", "\033[1;3H", {ext(0x97)}},
        {"alt-end", "\033[1;3F", {ext(0x9F)}},
        {"ctrl-page-up", "\033[5;5~", {ext(0x84)}},
        {"ctrl-page-down", "\033[6;5~", {ext(0x76)}},
        {"alt-page-up", "\033[5;3~", {ext(0x99)}},
        {"alt-page-down", "\033[6;3~", {ext(0xA1)}},
        {"ctrl-insert", "\033[2;5~", {ext(0x92)}},
        {"ctrl-delete", "\033[3;5~", {ext(0x93)}},
        {"alt-insert", "\033[2;3~", {ext(0xA2)}},
        {"alt-delete", "\033[3;3~", {ext(0xA3)}},
        {"shift-delete is delete", "\033[3;2~", {ext(0x53)}},
        {"ctrl-shift: ctrl wins", "\033[1;6D", {ext(0x73)}},
        {"alt-shift: alt wins", "\033[1;4A", {ext(0x98)}},
        {"ctrl-alt: alt wins", "\033[1;7D", {ext(0x9B)}},
        {"ctrl-alt-shift: alt wins", "\033[1;8C", {ext(0x9D)}},
        {"meta bit ignored", "\033[1;9A", {ext(0x48)}},
        {"SS3 with a modifier (older terminals)", "\033O5A", {ext(0x8D)}},
        // rxvt's endings and lower-case arrows; its Alt forms put an extra Esc in front. (Its
        // '$' endings wait for what follows: see the test of '$'.)
        {"rxvt ctrl-home", "\033[7^", {ext(0x77)}},
        {"rxvt ctrl-end", "\033[8^", {ext(0x75)}},
        {"rxvt ctrl-shift-end", "\033[8@", {ext(0x75)}},
        {"rxvt ctrl-page-up", "\033[5^", {ext(0x84)}},
        {"rxvt ctrl-page-down", "\033[6^", {ext(0x76)}},
        {"rxvt ctrl-insert", "\033[2^", {ext(0x92)}},
        {"rxvt ctrl-shift-delete", "\033[3@", {ext(0x93)}},
        {"rxvt shift-up", "\033[a", {ext(0x48)}},
        {"rxvt shift-left", "\033[d", {ext(0x4B)}},
        {"rxvt ctrl-up", "\033Oa", {ext(0x8D)}},
        {"rxvt ctrl-down", "\033Ob", {ext(0x91)}},
        {"rxvt ctrl-right", "\033Oc", {ext(0x74)}},
        {"rxvt ctrl-left", "\033Od", {ext(0x73)}},
        {"rxvt alt-up", "\033\033[A", {ext(0x98)}},
        {"rxvt alt-home", "\033\033[7~", {ext(0x97)}},
        {"rxvt alt-ctrl-left", "\033\033Od", {ext(0x9B)}},
        {"rxvt alt-shift-up", "\033\033[a", {ext(0x98)}},
    });
}

// F1 to F10 lie in runs of ten scan codes: plain from 0x3B, shift from 0x54, ctrl from 0x5E, alt
// from 0x68. F10 is the tenth, so its codes are 0x44, 0x5D, 0x67 and 0x71. F11 and F12 stand
// outside these runs, at 0x85 to 0x8C in pairs, so they cannot be computed by the same offset.
TEST(KeyDecoderTest, FunctionKeysInEveryForm) {
    // The numbers before '~' have gaps, so a key is not found by subtraction alone: F5 is 15 but
    // F6 is 17, and F10 is 21 but F11 is 23. Past F12, 25, 26 and 28 are shift-F1, F2 and F3, with
    // 27 left out. For the final P the parameter decides: "\033[1P" is F1, while the bare "\033[P"
    // is delete.
    expect_decoded({
        {"SS3 F1", "\033OP", {ext(0x3B)}},
        {"SS3 F2", "\033OQ", {ext(0x3C)}},
        {"SS3 F3", "\033OR", {ext(0x3D)}},
        {"SS3 F4", "\033OS", {ext(0x3E)}},
        {"VT220 F1", "\033[11~", {ext(0x3B)}},
        {"VT220 F2", "\033[12~", {ext(0x3C)}},
        {"VT220 F3", "\033[13~", {ext(0x3D)}},
        {"VT220 F4", "\033[14~", {ext(0x3E)}},
        {"F5", "\033[15~", {ext(0x3F)}},
        {"F6", "\033[17~", {ext(0x40)}},
        {"F7", "\033[18~", {ext(0x41)}},
        {"F8", "\033[19~", {ext(0x42)}},
        {"F9", "\033[20~", {ext(0x43)}},
        {"F10", "\033[21~", {ext(0x44)}},
        {"F11", "\033[23~", {ext(0x85)}},
        {"F12", "\033[24~", {ext(0x86)}},
        {"Linux F1", "\033[[A", {ext(0x3B)}},
        {"Linux F2", "\033[[B", {ext(0x3C)}},
        {"Linux F3", "\033[[C", {ext(0x3D)}},
        {"Linux F4", "\033[[D", {ext(0x3E)}},
        {"Linux F5", "\033[[E", {ext(0x3F)}},
        {"xterm shift-F1", "\033[1;2P", {ext(0x54)}},
        {"xterm shift-F4", "\033[1;2S", {ext(0x57)}},
        {"xterm ctrl-F1", "\033[1;5P", {ext(0x5E)}},
        {"xterm alt-F1", "\033[1;3P", {ext(0x68)}},
        {"F1 with an unmodified parameter", "\033[1P", {ext(0x3B)}},
        {"xterm ctrl-alt-F2: alt wins", "\033[1;7Q", {ext(0x69)}},
        {"kitty shift-F3", "\033[13;2~", {ext(0x56)}},
        {"older SS3 shift-F1", "\033O2P", {ext(0x54)}},
        {"shift-F5", "\033[15;2~", {ext(0x58)}},
        {"shift-F10", "\033[21;2~", {ext(0x5D)}},
        {"ctrl-F10", "\033[21;5~", {ext(0x67)}},
        {"alt-F10", "\033[21;3~", {ext(0x71)}},
        {"shift-F11", "\033[23;2~", {ext(0x87)}},
        {"shift-F12", "\033[24;2~", {ext(0x88)}},
        {"ctrl-F11", "\033[23;5~", {ext(0x89)}},
        {"ctrl-F12", "\033[24;5~", {ext(0x8A)}},
        {"alt-F11", "\033[23;3~", {ext(0x8B)}},
        {"alt-F12", "\033[24;3~", {ext(0x8C)}},
        {"Linux shift-F1 (F13)", "\033[25~", {ext(0x54)}},
        {"Linux shift-F2 (F14)", "\033[26~", {ext(0x55)}},
        {"Linux shift-F3 (F15)", "\033[28~", {ext(0x56)}},
        {"Linux shift-F8 (F20)", "\033[34~", {ext(0x5B)}},
        {"rxvt ctrl-F1", "\033[11^", {ext(0x5E)}},
        {"rxvt ctrl-F12", "\033[24^", {ext(0x8A)}},
        {"rxvt ctrl-shift-F11: ctrl wins", "\033[23@", {ext(0x89)}},
        {"rxvt alt-F1", "\033\033OP", {ext(0x68)}},
        {"Linux alt-F1 after an extra Esc", "\033\033[[A", {ext(0x68)}},
    });
}

// In this layout the numbers from 25 on mean a key two places further than in the vt220 one: 25 is
// shift-F3 (0x56) instead of shift-F1 (0x54), and 34 is shift-F10 (0x5D) instead of shift-F8
// (0x5B). The bytes are identical in both layouts, so only the layout given to the constructor can
// tell them apart. Numbers below 25 keep their meaning.
TEST(KeyDecoderTest, RxvtLayoutShiftsTheKeysPastF12) {
    expect_decoded(
        {
            {"rxvt shift-F3", "\033[25~", {ext(0x56)}},
            {"rxvt shift-F4", "\033[26~", {ext(0x57)}},
            {"rxvt shift-F5", "\033[28~", {ext(0x58)}},
            {"rxvt shift-F10", "\033[34~", {ext(0x5D)}},
            {"rxvt ctrl-shift-F10: ctrl wins", "\033[34^", {ext(0x67)}},
            {"F11 stays F11", "\033[23~", {ext(0x85)}},
            {"F1 stays F1", "\033[11~", {ext(0x3B)}},
        },
        FunctionKeyLayout::rxvt);
}

// An LF is dropped only directly after a CR, so "\r\n" is one Enter but "\n\r" is two. Most keypad
// finals after SS3 are the character plus 0x40: 'p' is 0x70 and gives '0' (0x30), 'j' is 0x6A and
// gives '*' (0x2A), 'M' is 0x4D and gives CR. 'X' for '=' breaks that pattern and needs an entry
// of its own.
TEST(KeyDecoderTest, CharactersAndControlBytes) {
    expect_decoded({
        {"letters and digits", "aZ9", {ch('a'), ch('Z'), ch('9')}},
        {"backspace 0x7F is the PC's 0x08", "\x7F", {ch(0x08)}},
        {"backspace 0x08 stays", "\x08", {ch(0x08)}},
        {"enter", "\r", {ch('\r')}},
        {"line feed is enter", "\n", {ch('\r')}},
        {"CR LF is one enter", "\r\na", {ch('\r'), ch('a')}},
        {"two line feeds are two enters", "\n\n", {ch('\r'), ch('\r')}},
        {"two CRs are two enters", "\r\r", {ch('\r'), ch('\r')}},
        {"LF CR are two enters", "\n\r", {ch('\r'), ch('\r')}},
        {"ctrl-c and ctrl-z are plain bytes", "\x03\x1A", {ch(0x03), ch(0x1A)}},
        {"tab", "\t", {ch('\t')}},
        {"ctrl-@ is 0 then 3", "\0"sv, {ext(0x03)}},
        {"keypad enter (application mode)", "\033OM", {ch('\r')}},
        {"keypad digits", "\033Op\033Oy", {ch('0'), ch('9')}},
        {"keypad operators",
         "\033Oj\033Ok\033Om\033Oo\033OX",
         {ch('*'), ch('+'), ch('-'), ch('/'), ch('=')}},
    });
}

// What follows the Esc decides. A character with an Alt code becomes that one key, with shift
// ignored, so 'a' and 'A' both give 0x1E. Ctrl-z and ctrl-@ have none, and there the Esc is a key
// of its own. Of several Escs the last belongs to what follows: "\033\033x" is Esc and alt-x. The
// literals use octal escapes because these stop after three digits: "\0331" is Esc and '1',
// whereas in "\x1Ba" the 'a' would be read as part of the number.
TEST(KeyDecoderTest, EscBeforeAKeyIsAlt) {
    expect_decoded({
        {"alt-a", "\033a", {ext(0x1E)}},
        {"alt-shift-a is alt-a", "\033A", {ext(0x1E)}},
        {"alt-q", "\033q", {ext(0x10)}},
        {"alt-m", "\033m", {ext(0x32)}},
        {"alt-z", "\033z", {ext(0x2C)}},
        {"alt-1", "\0331", {ext(0x78)}},
        {"alt-0", "\0330", {ext(0x81)}},
        {"alt-shift-1 is alt-1", "\033!", {ext(0x78)}},
        {"alt-minus", "\033-", {ext(0x82)}},
        {"alt-equals", "\033=", {ext(0x83)}},
        {"alt-slash", "\033/", {ext(0x35)}},
        {"alt-backquote", "\033`", {ext(0x29)}},
        {"alt-space is a space", "\033 ", {ch(' ')}},
        {"alt-backspace", "\033\x7F", {ext(0x0E)}},
        {"alt-enter", "\033\r", {ext(0x1C)}},
        {"alt-tab", "\033\t", {ext(0xA5)}},
        {"esc then ctrl-z", "\033\x1A", {esc_key, ch(0x1A)}},
        {"esc then ctrl-@", "\033\0"sv, {esc_key, ext(0x03)}},
        {"esc then alt-x", "\033\033x", {esc_key, ext(0x2D)}},
        {"esc, esc, then up", "\033\033\033[A", {esc_key, ext(0x98)}},
        {"alt with a non-ASCII character gives nothing",
         "\033\xC3\xA9"
         "b",
         {ch('b')}},
    });
}

// Code page 437 has glyphs at control positions too, such as the smiley at 0x01 and the right
// arrow at 0x1A. Returning those bytes would turn a typed symbol into ctrl-a or ctrl-z, so '?' is
// expected instead. Bad input gives one '?' for each piece that cannot be part of a character: E2
// 82 is a valid beginning, so cutting it short gives one, but 80 cannot follow E0, so E0 80 AF
// gives three.
TEST(KeyDecoderTest, Utf8BecomesCodePage437) {
    expect_decoded({
        {"e acute", "\xC3\xA9", {ch(0x82)}},
        {"u umlaut", "\xC3\xBC", {ch(0x81)}},
        {"one half", "\xC2\xBD", {ch(0xAB)}},
        {"box vertical (3 bytes)", "\xE2\x94\x82", {ch(0xB3)}},
        {"no-break space", "\xC2\xA0", {ch(0xFF)}},
        {"euro: no byte", "\xE2\x82\xAC", {ch('?')}},
        {"emoji (4 bytes): no byte", "\xF0\x9F\x98\x80", {ch('?')}},
        {"smiley glyph never becomes ctrl-a", "\xE2\x98\xBA", {ch('?')}},
        {"right arrow glyph never becomes ctrl-z", "\xE2\x86\x92", {ch('?')}},
        {"house glyph never becomes 0x7F", "\xE2\x8C\x82", {ch('?')}},
        {"C1 control", "\xC2\x85", {ch('?')}},
        {"stray continuation",
         "\x80"
         "a",
         {ch('?'), ch('a')}},
        {"cut short by ASCII",
         "\xC3"
         "a",
         {ch('?'), ch('a')}},
        {"cut short by esc", "\xE2\x82\033[A", {ch('?'), ext(0x48)}},
        {"cut short by another lead", "\xC3\xC3\xA9", {ch('?'), ch(0x82)}},
        {"overlong slash", "\xC0\xAF", {ch('?'), ch('?')}},
        {"overlong 3 bytes", "\xE0\x80\xAF", {ch('?'), ch('?'), ch('?')}},
        {"surrogate", "\xED\xA0\x80", {ch('?'), ch('?'), ch('?')}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", {ch('?'), ch('?'), ch('?'), ch('?')}},
        {"never used bytes", "\xFE\xFF", {ch('?'), ch('?')}},
    });
}

// The parser has to find the end of a sequence even where it knows no key for it, or the remaining
// bytes would appear as typed text. The huge number does not fit in 32 bits; it must not wrap
// round to a number that does name a key. A known final byte is not enough either: 'A' after five
// fields gives nothing, though "\033[1;1A" is up.
TEST(KeyDecoderTest, UnknownSequencesAreSwallowedWhole) {
    // Each is followed by 'x': nothing of the sequence may come out, the key after it must.
    expect_decoded({
        {"device attributes reply", "\033[?1;2cx", {ch('x')}},
        {"paste end without a start", "\033[201~x", {ch('x')}},
        {"focus in", "\033[Ix", {ch('x')}},
        {"SGR mouse", "\033[<0;10;5Mx", {ch('x')}},
        {"kitty CSI u", "\033[97;5ux", {ch('x')}},
        {"modifyOtherKeys", "\033[27;5;97~x", {ch('x')}},
        {"unknown tilde number", "\033[99~x", {ch('x')}},
        {"huge tilde number", "\033[99999999999999~x", {ch('x')}},
        {"unknown final", "\033[1;5Xx", {ch('x')}},
        {"intermediate byte", "\033[1 qx", {ch('x')}},
        {"too many fields", "\033[1;1;1;1;1Ax", {ch('x')}},
        {"unknown SS3", "\033OZx", {ch('x')}},
        {"keypad 5 (begin)", "\033[Ex\033OEx", {ch('x'), ch('x')}},
        {"Linux console unknown", "\033[[Zx", {ch('x')}},
        {"rxvt arrow with parameters", "\033[1ax", {ch('x')}},
    });
}

// rxvt ends its Shift forms with '$' and nothing after it; a terminal's reply puts '$' before
// its final byte, in the same burst.
TEST(KeyDecoderTest, DollarEndsAnRxvtShiftFormOrIsAReplysIntermediate) {
    // The same bytes mean different things depending on time, so a case has two bursts. With 'y'
    // in the first burst, "\033[2$y" is a reply and gives nothing; with 'y' 100 ms later,
    // "\033[2$" has already become shift-insert and 'y' is a key. The expected keys are those of
    // both bursts together.
    struct DollarCase {
        const char* name;
        std::string_view at_once;  // arrives at 0 ms
        std::string_view later;    // arrives at 100 ms, after the Esc delay
        Keys keys;
    };
    // The array takes its element type and its size from the entries, which is why each names
    // DollarCase; a bare brace list would leave nothing to deduce from.
    const std::array cases = {
        DollarCase{"rxvt shift-home, alone", "\033[7$", "", {ext(0x47)}},
        DollarCase{"rxvt shift-delete, alone", "\033[3$", "", {ext(0x53)}},
        DollarCase{"rxvt shift-F11, alone", "\033[23$", "", {ext(0x87)}},
        DollarCase{"rxvt shift-F12, alone", "\033[24$", "", {ext(0x88)}},
        DollarCase{"rxvt alt-shift-home", "\033\033[7$", "", {ext(0x97)}},
        DollarCase{
            "rxvt shift-insert, then a key typed later", "\033[2$", "y", {ext(0x52), ch('y')}},
        DollarCase{"rxvt shift-insert, then Enter at once", "\033[2$\r", "", {ext(0x52), ch('\r')}},
        DollarCase{
            "rxvt shift-delete, then up at once", "\033[3$\033[A", "", {ext(0x53), ext(0x48)}},
        DollarCase{"DECRPM of a private mode", "\033[?2004;1$yx", "", {ch('x')}},
        DollarCase{"DECRPM of an ANSI mode", "\033[2$yx", "", {ch('x')}},
        DollarCase{"DECRPM with two fields", "\033[2;1$yx", "", {ch('x')}},
        DollarCase{"a '$' sequence with one number", "\033[1$qx", "", {ch('x')}},
        DollarCase{"a '$' with no number", "\033[$qx", "", {ch('x')}},
        DollarCase{"a reply cut short", "\033[?2004;1$", "x", {ch('x')}},
    };
    for (const DollarCase& c : cases) {
        SCOPED_TRACE(c.name);
        KeyDecoder decoder{Millis{25}};
        Keys keys = feed(decoder, c.at_once, Millis{0});
        if (c.later.empty()) {
            // At 25 ms the wait is over, and a '$' form still held must now come out as its Shift
            // key. For the entries that were complete already the tick changes nothing.
            decoder.tick(Millis{25}, keys);
        } else {
            // No tick comes in between, so feed itself has to notice that the delay ran out and
            // settle the held bytes before it looks at the new one. The Shift key therefore
            // appears in this second list, ahead of the late character.
            const Keys late = feed(decoder, c.later, Millis{100});
            keys.insert(keys.end(), late.begin(), late.end());
        }
        EXPECT_EQ(keys, c.keys);
        EXPECT_FALSE(decoder.pending());
    }
}

// An OSC ends at BEL or ST, the other strings at ST alone. An Esc that does not begin ST ends the
// string and starts a new sequence, so the key after an unfinished reply is kept. An X10 mouse
// report is "\033[M" and exactly three bytes of any value, not to be read as UTF-8 or as keys.
// Only the first of them is tested: its value is offset by 32, so a control byte such as CR there
// means that no report follows and the CR is a key.
TEST(KeyDecoderTest, TerminalStringsAndMouseReportsGiveNoKey) {
    // Each is followed by 'x': nothing of the reply may come out, the key after it must.
    expect_decoded({
        {"OSC colour reply ended by BEL", "\033]11;rgb:0000/0000/0000\007x", {ch('x')}},
        {"OSC colour reply ended by ST", "\033]11;rgb:0000/0000/0000\033\\x", {ch('x')}},
        {"OSC with UTF-8 and control bytes", "\033]2;caf\xC3\xA9\r\x1A\007x", {ch('x')}},
        {"DCS reply (DECRQSS)", "\033P1$r0m\033\\x", {ch('x')}},
        {"BEL does not end a DCS", "\033Pab\007cd\033\\x", {ch('x')}},
        {"APC", "\033_Gi=1;OK\033\\x", {ch('x')}},
        {"PM", "\033^note\033\\x", {ch('x')}},
        {"SOS", "\033Xtext\033\\x", {ch('x')}},
        {"a long string", "\033]" + std::string(5000, 'a') + "\007x", {ch('x')}},
        {"a string cut off by a key", "\033]11;rgb\033[Ax", {ext(0x48), ch('x')}},
        {"a string cut off by Esc Esc", "\033]11\033\033[Ax", {ext(0x98), ch('x')}},
        {"X10 mouse report", "\033[M !!x", {ch('x')}},
        {"X10 mouse report with high bytes", "\033[M\xC3\xFF\x80x", {ch('x')}},
        {"X10 mouse report with control bytes", "\033[M \033\x1Ax", {ch('x')}},
        {"st ctrl-delete before a control key", "\033[M\rx", {ch('\r'), ch('x')}},
        {"X10 mouse report after an extra Esc", "\033\033[M!!!x", {ch('x')}},
        {"SGR mouse press", "\033[<0;10;5Mx", {ch('x')}},
        {"SGR mouse release", "\033[<0;10;5mx", {ch('x')}},
        {"urxvt mouse report", "\033[32;10;5Mx", {ch('x')}},
        // A string's introducer before anything but printable ASCII is an Alt key.
        {"alt-] then enter", "\033]\r", {ext(0x1B), ch('\r')}},
        {"alt-P then up", "\033P\033[A", {ext(0x19), ext(0x48)}},
        {"alt-X then a character", "\033X\xC3\xA9", {ext(0x2D), ch(0x82)}},
    });
}

// The terminal's answer to a status request, wherever it comes, is counted and gives no key;
// the keys around it stay as they are.
TEST(KeyDecoderTest, StatusReportsAreNoKeysInEveryState) {
    // The expected result has two parts, the keys and how many reports were counted. The bytes are
    // an owned string, unlike in Case, because one entry is built with + and the list outlives
    // that temporary.
    struct ReportCase {
        const char* name;
        std::string bytes;
        Keys keys;
        std::size_t reports;
    };
    // A report has no Alt form, so an Esc in front of it must be given back as a key, where
    // "\033\033[A" would be alt-up. The report also ends whatever was half read, and that part is
    // settled by its own rule: "\033[2$" becomes shift-insert, C3 becomes '?', "\033[1;"
    // disappears. Only a single plain parameter of an answer counts; "\033[0;0n" and "\033[?0n"
    // are swallowed with the count left at 0.
    const std::vector<ReportCase> cases = {
        {"alone", "\033[0nx", {ch('x')}, 1},
        {"a fault", "\033[3nx", {ch('x')}, 1},
        {"between keys, twice", "a\033[0n\033[0nb", {ch('a'), ch('b')}, 2},
        {"after a lone Esc, which stays a key", "\033\033[0nx", {esc_key, ch('x')}, 1},
        {"after two lone Escs", "\033\033\033[0nx", {esc_key, esc_key, ch('x')}, 1},
        {"cutting a partial key", "\033[1;\033[0nx", {ch('x')}, 1},
        {"cutting an rxvt Shift form", "\033[2$\033[0nx", {ext(0x52), ch('x')}, 1},
        {"cutting a character", "\xC3\033[0nx", {ch('?'), ch('x')}, 1},
        {"cutting a string", "\033]11;rgb\033[0nx", {ch('x')}, 1},
        {"after a string's introducer", "\033]\033[0nx", {ext(0x1B), ch('x')}, 1},
        {"after st's ctrl-delete", "\033[M\033[0nx", {ch('x')}, 1},
        {"cutting an overlong sequence", "\033[" + std::string(40, '1') + "\033[0nx", {ch('x')}, 1},
        {"inside a paste",
         "\033[200~ab\033[0ncd\033[201~x",
         {ch('a'), ch('b'), ch('c'), ch('d'), ch('x')},
         1},
        {"right after a paste", "\033[200~a\033[201~\033[0nx", {ch('a'), ch('x')}, 1},
        {"lookalikes in a paste are text",
         "\033[200~\033[0x\033[20n\033[201~",
         {ch('['), ch('0'), ch('x'), ch('['), ch('2'), ch('0'), ch('n')},
         0},
        // Not the answers to the request the program sends.
        {"the request itself", "\033[5nx", {ch('x')}, 0},
        {"a private report", "\033[?0nx", {ch('x')}, 0},
        {"two parameters", "\033[0;0nx", {ch('x')}, 0},
        // Why the cursor report would not do: at row 1, column 5 it is Ctrl-F3.
        {"a cursor report is a key's form", "\033[1;5R", {ext(0x60)}, 0},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.name);
        KeyDecoder decoder{Millis{25}};
        EXPECT_EQ(feed(decoder, c.bytes), c.keys);
        EXPECT_EQ(decoder.take_status_reports(), c.reports);
        // Taking the count also resets it, so a caller that asks again does not see the same
        // report twice.
        EXPECT_EQ(decoder.take_status_reports(), 0U);
        EXPECT_FALSE(decoder.pending());
    }
}

// The 8-bit forms of a reply in 7-bit form: each ESC and its byte as the C1 control, a byte of
// its own or that code point in UTF-8.
std::string in_c1(std::string_view seven_bit, bool utf8) {
    // The two strings run in parallel: the byte at an index in the first becomes the byte at that
    // index in the second, so a new entry has to go into both at the same place. Each C1 byte is
    // its partner plus 0x40, for example '[' 0x5B and 0x9B, or '\\' 0x5C and 0x9C.
    static constexpr std::string_view introducers = "[OP]^_X\\";
    static constexpr std::string_view c1 = "\x9B\x8F\x90\x9D\x9E\x9F\x98\x9C";
    std::string out;
    for (std::size_t i = 0; i < seven_bit.size(); ++i) {
        // The length is tested before the next byte is read, so an Esc at the very end is copied
        // as it is. An Esc followed by a byte outside the list gives npos as well and also stays
        // in its 7-bit form.
        const auto at = i + 1 < seven_bit.size() && seven_bit[i] == '\033'
                            ? introducers.find(seven_bit[i + 1])
                            : std::string_view::npos;
        if (at == std::string_view::npos) {
            out += seven_bit[i];
            continue;
        }
        // The code points U+0080 to U+009F are C2 and then the byte itself in UTF-8, so one prefix
        // is all that differs. "\033[0n" becomes 9B '0' 'n', or C2 9B '0' 'n'.
        out += utf8 ? std::string("\xC2") + c1[at] : std::string(1, c1[at]);
        // Steps over the byte after the Esc, which is already part of the C1 control. Without it
        // "\033[0n" would come out as 9B '[' '0' 'n'.
        ++i;
    }
    return out;
}

// Every reply a terminal sends, and the forms it sends them in: swallowed whole, counted, and
// the key after it kept. (An 8-bit DECRQSS reply typed as keys gave the roommate the name
// "??1$r0m?Bob".)
TEST(KeyDecoderTest, EveryReplyFormIsSwallowedIn7BitAnd8Bit) {
    struct Reply {
        const char* name;
        std::string_view bytes;
    };
    // Some entries sit close to something else. "\033[1;1R" and "\033[1;40R" have the shape of F3
    // with a modifier, yet are expected to be cursor reports, while "\033[1;5R" is ctrl-F3. The
    // title contains C3 9C, one character whose second byte equals the 8-bit ST; a decoder that
    // looked at single bytes would end the string there and give "ber" as typed keys.
    const std::array replies = {
        Reply{"cursor report", "\033[24;80R"},
        Reply{"cursor report at row 1", "\033[1;40R"},
        Reply{"cursor report at the top left", "\033[1;1R"},
        Reply{"DEC cursor report", "\033[?24;80;1R"},
        Reply{"primary device attributes", "\033[?64;1;2;6;22c"},
        Reply{"secondary device attributes", "\033[>41;354;0c"},
        Reply{"tertiary device attributes", "\033P!|00000000\033\\"},
        Reply{"OSC colour ended by ST", "\033]11;rgb:0000/0000/0000\033\\"},
        Reply{"OSC colour ended by BEL", "\033]10;rgb:ffff/ffff/ffff\007"},
        Reply{"OSC title with a character ending in 0x9C",
              "\033]l\xC3\x9C"
              "ber\033\\"},
        Reply{"DECRPM", "\033[?2004;1$y"},
        Reply{"DECRQSS", "\033P1$r0m\033\\"},
        Reply{"XTGETTCAP", "\033P1+r544e=787465726d\033\\"},
        Reply{"XTVERSION", "\033P>|xterm(388)\033\\"},
        Reply{"window size", "\033[8;25;80t"},
        Reply{"focus in", "\033[I"},
        Reply{"focus out", "\033[O"},
        Reply{"X10 mouse report", "\033[M !!"},
        Reply{"SGR mouse report", "\033[<0;10;5M"},
        Reply{"status report", "\033[0n"},
        Reply{"APC", "\033_Gi=1;OK\033\\"},
        Reply{"PM", "\033^note\033\\"},
        Reply{"SOS", "\033Xtext\033\\"},
    };
    for (const Reply& r : replies) {
        // Each reply runs in three forms. The first is turned into a std::string so that the three
        // pairs have one type, which the braced list needs.
        for (const auto& [form, bytes] :
             {std::pair{"7-bit", std::string(r.bytes)}, std::pair{"8-bit", in_c1(r.bytes, false)},
              std::pair{"8-bit in UTF-8", in_c1(r.bytes, true)}}) {
            SCOPED_TRACE(std::string(r.name) + ", " + form);
            KeyDecoder decoder{Millis{25}};
            // The 'a' shows that a key before the reply is not lost, the 'x' that the swallowing
            // stops in time. The parentheses round Keys are needed: the macro would otherwise take
            // the comma between the braces as the end of its argument.
            EXPECT_EQ(feed(decoder, "a" + bytes + "x"), (Keys{ch('a'), ch('x')}));
            // Exactly one, whatever the form: a reply split in two by the parser would give the
            // right keys but a count of 2.
            EXPECT_EQ(decoder.take_replies(), 1U);
            EXPECT_FALSE(decoder.pending());
        }
    }
}

// Around the 8-bit forms: a key after them, an Esc before them, what is not one of them.
TEST(KeyDecoderTest, C1ControlsBeginReportsAndStringsOnly) {
    // Literals are split after a hex escape because such an escape takes as many hex digits as
    // follow: "\x9B24" would be one number, not 9B and "24". An 8-bit introducer stands for Esc
    // and its byte together, so an Esc before it is a separate key when a report follows. In a
    // paste a C1 CSI that starts no marker is dropped like other controls, and the text after it
    // stays.
    expect_decoded({
        {"SS3 up",
         "\x8F"
         "A",
         {ext(0x48)}},
        {"CSI up in UTF-8",
         "\xC2\x9B"
         "A",
         {ext(0x48)}},
        {"an Esc key before a report",
         "\033\x9B"
         "24;80Rx",
         {esc_key, ch('x')}},
        {"an Esc key before a report in UTF-8",
         "\033\xC2\x9B"
         "0nx",
         {esc_key, ch('x')}},
        {"a C1 string ends at ST, not at BEL",
         "\x90"
         "ab\007cd\x9C"
         "x",
         {ch('x')}},
        {"an OSC ends at BEL",
         "\x9D"
         "0;t\007x",
         {ch('x')}},
        {"a string cut off by a key",
         "\x9D"
         "11;rgb\033[Ax",
         {ext(0x48), ch('x')}},
        {"another C1 control is a stray byte", "\x85x", {ch('?'), ch('x')}},
        {"a stray ST", "\x9Cx", {ch('?'), ch('x')}},
        {"a paste marked in 8-bit",
         "\x9B"
         "200~a\rb\x9B"
         "201~x",
         {ch('a'), ch('b'), ch('x')}},
        {"a status report in an 8-bit paste",
         "\x9B"
         "200~a\x9B"
         "0nb\x9B"
         "201~",
         {ch('a'), ch('b')}},
        {"a C1 CSI in a paste that marks nothing",
         "\x9B"
         "200~\x9B"
         "x\x9B"
         "201~",
         {ch('x')}},
    });
    // A C1 CSI left alone is no key: it has no Alt form.
    KeyDecoder decoder{Millis{25}};
    EXPECT_EQ(feed(decoder, "\x9B"), Keys{});
    Keys out;
    // At this moment a held "\033[" would be given as alt-[ (0x1A). The single byte 9B has to
    // vanish instead, and the decoder must be idle again.
    decoder.tick(Millis{25}, out);
    EXPECT_EQ(out, Keys{});
    EXPECT_FALSE(decoder.pending());
}

// The answers to the questions of who the terminal is give no key: the name it gives (XTVERSION's
// answer) is taken, the device attributes are counted, and the keys around them stay.
TEST(KeyDecoderTest, IdentityAnswersAreNoKeys) {
    // In the expected name, nullopt means that no name was given at all. The bytes are owned
    // strings, so an entry may also be built with +.
    struct AnswerCase {
        const char* name;
        std::string bytes;
        Keys keys;
        std::optional<std::string> terminal;
        std::size_t attributes;
    };
    // Name and attributes are independent and may come in one burst, in which case both must be
    // recorded. A name is taken only when its string ends properly: "\033P>|XTe" cut by an Esc
    // leaves nullopt, while the attributes that cut it are still counted. Of the attribute replies
    // the '?' form counts and the '>' form does not.
    const std::vector<AnswerCase> cases = {
        {"xterm's name", "\033P>|XTerm(379)\033\\x", {ch('x')}, "XTerm(379)", 0},
        {"tmux's name and attributes",
         "a\033P>|tmux 3.3a\033\\\033[?1;2cb",
         {ch('a'), ch('b')},
         "tmux 3.3a",
         1},
        {"attributes alone", "\033[?64;1;2;6;9;15;16;17;18;21;22;28cx", {ch('x')}, std::nullopt, 1},
        {"after a lone Esc, which stays a key",
         "\033\033[?6cx",
         {esc_key, ch('x')},
         std::nullopt,
         1},
        {"another DCS names no one", "\033P1$r0m\033\\x", {ch('x')}, std::nullopt, 0},
        {"a name cut short by an Esc", "\033P>|XTe\033[?1;2cx", {ch('x')}, std::nullopt, 1},
        {"the secondary attributes are no answer of ours",
         "\033[>41;379;0cx",
         {ch('x')},
         std::nullopt,
         0},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        KeyDecoder decoder{Millis{25}};
        EXPECT_EQ(feed(decoder, c.bytes), c.keys);
        EXPECT_EQ(decoder.take_terminal_name(), c.terminal);
        EXPECT_EQ(decoder.take_device_attributes(), c.attributes);
        // The name is handed over once. The second call must give nothing, or a later question
        // could be answered with an old name.
        EXPECT_EQ(decoder.take_terminal_name(), std::nullopt);
        EXPECT_FALSE(decoder.pending());
    }
}

// In a paste, control bytes are dropped one by one and what stands after them remains text:
// "\033[A" gives '[' and 'A', not the up key, and a pasted line break cannot act as Enter. Only
// the end marker is recognised as a whole, besides status reports. A character cut short by that
// marker still gives its '?'.
TEST(KeyDecoderTest, PasteIsTypedTextWithoutControls) {
    // 300 is chosen to lie above the limit of 255 characters for one paste. The surplus is
    // dropped, but the end marker after it must still be found, and a second paste begins with its
    // full allowance.
    const std::string many(300, 'a');
    expect_decoded({
        {"lines become one line",
         "\033[200~Bob\necho PWNED\n\033[201~",
         {ch('B'), ch('o'), ch('b'), ch('e'), ch('c'), ch('h'), ch('o'), ch(' '), ch('P'), ch('W'),
          ch('N'), ch('E'), ch('D')}},
        {"control bytes give nothing",
         "\033[200~a\r\tb\033c\x1A\x03\x7F\x08\0d\033[201~"sv,
         {ch('a'), ch('b'), ch('c'), ch('d')}},
        {"UTF-8 as typed",
         "\033[200~\xC3\xA9\xE2\x98\xBA\xE2\x82\xAC\x80\033[201~",
         {ch(0x82), ch('?'), ch('?'), ch('?')}},
        {"a character cut short by the end marker", "\033[200~\xC3\033[201~", {ch('?')}},
        {"a sequence inside is text",
         "\033[200~\033[A\033[20x\033[201~",
         {ch('['), ch('A'), ch('['), ch('2'), ch('0'), ch('x')}},
        {"a start marker inside is text",
         "\033[200~\033[200~\033[201~",
         {ch('['), ch('2'), ch('0'), ch('0'), ch('~')}},
        {"keys after the paste are keys again",
         "\033[200~a\033[201~\r\033[A",
         {ch('a'), ch('\r'), ext(0x48)}},
        {"an empty paste", "\033[200~\033[201~x", {ch('x')}},
        {"at most 255 characters", "\033[200~" + many + "\033[201~", Keys(255, ch('a'))},
        {"each paste has its own limit", "\033[200~" + many + "\033[201~\033[200~b\033[201~",
         [] {
             Keys keys(255, ch('a'));
             keys.push_back(ch('b'));
             return keys;
         }()},
    });
}

// A paste whose end marker never comes ends once the input has been quiet for a second, or with
// the input; what it gave stays typed text, and the keys after it are keys. A paste that stalls
// for half a second (a slow link, a busy terminal) is still one paste: its rest is text.
TEST(KeyDecoderTest, PasteWithoutItsEndEndsAfterAQuietTime) {
    KeyDecoder decoder{Millis{25}};
    EXPECT_EQ(feed(decoder, "\033[200~a\r", Millis{0}), Keys{ch('a')});
    EXPECT_TRUE(decoder.in_paste());
    // A paste has its own quiet time of 1000 ms; the 25 ms given to the constructor do not apply
    // while it is open.
    EXPECT_EQ(decoder.deadline(), Millis{1000});
    Keys out;
    decoder.tick(Millis{999}, out);
    EXPECT_TRUE(decoder.in_paste());
    // Bytes after a stall are still the paste's, and each starts the quiet time again.
    EXPECT_EQ(feed(decoder, "b\r\033", Millis{500}), Keys{ch('b')});
    // The Esc that ended the previous call was held as a possible end marker. The 'c' shows that
    // it was not one, so the Esc is dropped and 'c' is text. This call comes 900 ms after the last
    // one, within the quiet time, and moves the deadline to 1400 + 1000 = 2400.
    EXPECT_EQ(feed(decoder, "c\r\x1a", Millis{1400}), Keys{ch('c')});
    EXPECT_EQ(decoder.deadline(), Millis{2400});
    decoder.tick(Millis{2400}, out);
    EXPECT_EQ(out, Keys{});
    EXPECT_FALSE(decoder.pending());
    // The bytes that were dropped as controls inside the paste are keys now, which shows that the
    // paste state is really gone.
    EXPECT_EQ(feed(decoder, "\r\x1a\033[A", Millis{3000}), (Keys{ch('\r'), ch(0x1A), ext(0x48)}));

    // A byte after the quiet time ends the paste first, as the tick would have.
    EXPECT_EQ(feed(decoder, "\033[200~\xC3", Millis{4000}), Keys{});
    // The quiet time ended at 5000. The byte at 5001 therefore first closes the paste, where the
    // lone C3 becomes '?', and is then read as ctrl-c; inside the paste it would have been
    // dropped.
    EXPECT_EQ(feed(decoder, "\x03", Millis{5001}), (Keys{ch('?'), ch(0x03)}));

    EXPECT_EQ(feed(decoder, "\033[200~c\xC3", Millis{6000}), Keys{ch('c')});
    decoder.finish(out);
    EXPECT_EQ(out, Keys{ch('?')});
    EXPECT_FALSE(decoder.pending());
}

TEST(KeyDecoderTest, HeldBytesAreThoseOfAPartialKey) {
    // A decoder in the middle of something is in one of two states: it holds bytes that may still
    // turn out to be a key, or it is swallowing a reply, a paste or an overlong sequence, and then
    // it reports no held bytes. "\033]" is still held, since it may be alt-]; with text after it,
    // it is a string and the held bytes are gone.
    struct Held {
        const char* name;
        std::string bytes;
        std::string_view held;
        bool swallowing = false;
    };
    const std::array cases = {
        Held{"nothing", "a", ""},
        Held{"esc", "\033", "\033"},
        Held{"esc esc", "\033\033", "\033\033"},
        Held{"partial CSI", "\033[1;5", "\033[1;5"},
        Held{"partial CSI after an extra Esc", "\033\033[2", "\033\033[2"},
        Held{"partial Linux form", "\033[[", "\033[["},
        Held{"rxvt shift form (or a reply)", "\033\033[2$", "\033\033[2$"},
        Held{"partial SS3", "\033O2", "\033O2"},
        Held{"partial 8-bit CSI",
             "\x9B"
             "1;",
             "\x9B"
             "1;"},
        Held{"partial 8-bit CSI in UTF-8",
             "\xC2\x9B"
             "1;",
             "\xC2\x9B"
             "1;"},
        Held{"an 8-bit string",
             "\x90"
             "1$r",
             "", true},
        Held{"partial UTF-8", "\xE2\x82", "\xE2\x82"},
        Held{"partial Alt UTF-8", "\033\xE2", "\033\xE2"},
        Held{"a string's introducer (or an Alt key)", "\033]", "\033]"},
        Held{"a string", "\033]11;rgb", "", true},
        Held{"a string's Esc", "\033]11;rgb\033", "", true},
        Held{"a mouse report", "\033[M!", "", true},
        Held{"an overlong sequence", "\033[" + std::string(40, '1'), "", true},
        Held{"a paste", "\033[200~ab\033[20", "", true},
    };
    for (const Held& c : cases) {
        SCOPED_TRACE(c.name);
        KeyDecoder decoder;
        // The keys given on the way, such as the 'a' in the first case, do not matter here.
        static_cast<void>(feed(decoder, c.bytes));
        const std::vector<std::uint8_t> held = decoder.held();
        EXPECT_EQ(std::string(held.begin(), held.end()), c.held);
        EXPECT_EQ(decoder.swallowing(), c.swallowing);
        decoder.clear();
        EXPECT_FALSE(decoder.pending());
        // Shows that clear() forgets the prefix and gives no key for it. Had an Esc remained, 'x'
        // would come out as alt-x (0x2D).
        EXPECT_EQ(feed(decoder, "x"), Keys{ch('x')});
    }
}

// Whether something stood after the introducer decides. "\033[1;5" can only be a sequence, so when
// it is cut short it is dropped without a key. "\033[" alone can also be alt-[ and is given as
// that key. In both cases the byte that did the cutting is read afresh, as a key or as the start
// of one.
TEST(KeyDecoderTest, MalformedSequencesAreDroppedAndTheNextKeyKept) {
    expect_decoded({
        {"cut short by ctrl-z", "\033[1;5\x1A", {ch(0x1A)}},
        {"cut short by a new sequence", "\033[12\033[A", {ext(0x48)}},
        {"cut short by UTF-8", "\033O1\xC3\xA9", {ch(0x82)}},
        {"Linux form cut short", "\033[[\x01", {ch(0x01)}},
        {"introducer alone before a control: alt-[", "\033[\x03", {ext(0x1A), ch(0x03)}},
        {"SS3 alone before a space: alt-O", "\033O ", {ext(0x18), ch(' ')}},
    });
}

TEST(KeyDecoderTest, OverlongSequencesAreBoundedAndSwallowedToTheirEnd) {
    const std::string digits(300, '1');
    // Ends in ";5A" on purpose: a decoder that kept only the last part of an overlong sequence
    // would report a cursor key here. The strings are named variables, so the views in the cases
    // stay valid.
    const std::string csi = "\033[" + digits + ";5A" + "x";
    const std::string ss3 = "\033O" + digits + "Px";
    const std::string cut = "\033[" + digits + "\x1A";
    expect_decoded({
        {"CSI", csi, {ch('x')}},
        {"SS3", ss3, {ch('x')}},
        {"cut short", cut, {ch(0x1A)}},
    });

    KeyDecoder decoder;
    EXPECT_EQ(feed(decoder, "\033[" + digits), Keys{});
    Keys out;
    decoder.tick(Millis{25}, out);
    EXPECT_EQ(out, Keys{});
    EXPECT_FALSE(decoder.pending());
    // The wait ended the swallowing, so this 'A' is a typed letter and no longer the final byte of
    // the sequence from before.
    EXPECT_EQ(feed(decoder, "A", Millis{30}), Keys{ch('A')});
}

TEST(KeyDecoderTest, LoneEscWaitsForTheDelay) {
    KeyDecoder decoder{Millis{25}};
    EXPECT_EQ(decoder.deadline(), std::nullopt);
    EXPECT_EQ(feed(decoder, "\033", Millis{100}), Keys{});
    EXPECT_TRUE(decoder.pending());
    // The last byte's time plus the delay: 100 + 25. The tick below does nothing at 124 and gives
    // the key at 125, so the deadline itself already counts as run out.
    EXPECT_EQ(decoder.deadline(), Millis{125});

    Keys out;
    decoder.tick(Millis{124}, out);
    EXPECT_EQ(out, Keys{});
    EXPECT_TRUE(decoder.pending());
    decoder.tick(Millis{125}, out);
    EXPECT_EQ(out, Keys{esc_key});
    EXPECT_FALSE(decoder.pending());
    EXPECT_EQ(decoder.deadline(), std::nullopt);
}

TEST(KeyDecoderTest, TheWaitRunsFromTheLastByte) {
    // Each byte within the delay of the one before: still one key, however long in total.
    KeyDecoder decoder{Millis{25}};
    Keys out;
    Millis t{0};
    // The sv suffix keeps the literal's terminating zero out of the loop; over the plain array it
    // would be fed as a seventh byte.
    for (const char c : "\033[15;2"sv) {
        decoder.feed(static_cast<std::uint8_t>(c), t, out);
        t += Millis{20};
    }
    // The loop has already moved t past the last byte. The six bytes came at 0, 20 and so on to
    // 100, so t is 120 and the deadline is 100 + 25 = 125. The tick at 120 must leave the key
    // waiting, and '~' then completes shift-F5, although 120 ms have passed since the Esc.
    EXPECT_EQ(decoder.deadline(), t - Millis{20} + Millis{25});
    decoder.tick(t, out);
    EXPECT_EQ(out, Keys{});
    decoder.feed('~', t, out);
    EXPECT_EQ(out, Keys{ext(0x58)});
}

TEST(KeyDecoderTest, ByteAfterTheDelayIsAKeyOfItsOwn) {
    struct Gap {
        Millis gap;
        Keys keys;
    };
    // At the deadline itself a new byte still joins: 25 ms after the Esc, 'a' makes alt-a, and
    // only at 26 ms are they two keys. A tick at 25 ms does end the wait, so a caller that finds
    // input ready at the deadline has to feed it before it ticks, or the key is torn apart.
    for (const Gap& g : {Gap{Millis{25}, {ext(0x1E)}}, Gap{Millis{26}, {esc_key, ch('a')}}}) {
        SCOPED_TRACE(g.gap.count());
        KeyDecoder decoder{Millis{25}};
        Keys out = feed(decoder, "\033", Millis{0});
        decoder.feed('a', g.gap, out);
        EXPECT_EQ(out, g.keys);
    }
}

// The reads are 10 ms apart, which has to lie within the decoder's default delay. The splits fall
// inside the parameters, directly after the Esc and between the bytes of one UTF-8 character, and
// each key appears only with its last byte.
TEST(KeyDecoderTest, SequencesSplitAcrossReads) {
    KeyDecoder decoder;
    EXPECT_EQ(feed(decoder, "\033[1;", Millis{0}), Keys{});
    EXPECT_TRUE(decoder.pending());
    EXPECT_EQ(feed(decoder, "5D", Millis{10}), Keys{ext(0x73)});

    EXPECT_EQ(feed(decoder, "\033", Millis{100}), Keys{});
    EXPECT_EQ(feed(decoder, "O", Millis{110}), Keys{});
    EXPECT_EQ(feed(decoder, "P", Millis{120}), Keys{ext(0x3B)});

    EXPECT_EQ(feed(decoder, "\xE2", Millis{200}), Keys{});
    EXPECT_EQ(feed(decoder, "\x94", Millis{210}), Keys{});
    EXPECT_EQ(feed(decoder, "\x82", Millis{220}), Keys{ch(0xB3)});
    EXPECT_FALSE(decoder.pending());
}

TEST(KeyDecoderTest, EscKeyThenASequence) {
    KeyDecoder decoder;
    EXPECT_EQ(feed(decoder, "\033", Millis{0}), Keys{});
    Keys out;
    decoder.tick(Millis{30}, out);
    EXPECT_EQ(out, Keys{esc_key});
    // Once the Esc has been given as a key it is no longer a prefix. If it were remembered, this
    // would be alt-up (0x98) instead of up.
    EXPECT_EQ(feed(decoder, "\033[A", Millis{40}), Keys{ext(0x48)});
}

TEST(KeyDecoderTest, PartialKeysWhenTheWaitEndsOrTheInputEnds) {
    // What is held is given as keys only if it can be read as whole keys: an Esc, or an Esc with
    // one character, as in "\033_", which is alt-minus. Anything longer was a sequence and gives
    // nothing. A cut UTF-8 character gives one '?', but none with an Esc before it. The entries
    // are plain literals, which is what the views in Case need in a list that is stored.
    const std::vector<Case> cases = {
        {"esc", "\033", {esc_key}},
        {"esc esc", "\033\033", {esc_key, esc_key}},
        {"esc [ is alt-[", "\033[", {ext(0x1A)}},
        {"esc O is alt-O", "\033O", {ext(0x18)}},
        {"esc esc [ is esc, alt-[", "\033\033[", {esc_key, ext(0x1A)}},
        {"partial CSI dropped", "\033[1;5", {}},
        {"partial SS3 dropped", "\033O2", {}},
        {"partial Linux form dropped", "\033[[", {}},
        {"partial UTF-8", "\xE2\x82", {ch('?')}},
        {"partial alt UTF-8 dropped", "\033\xE2\x82", {}},
        {"esc ] alone is alt-]", "\033]", {ext(0x1B)}},
        {"esc P alone is alt-P", "\033P", {ext(0x19)}},
        {"esc _ alone is alt-_", "\033_", {ext(0x82)}},
        {"esc ^ alone is alt-^", "\033^", {ext(0x7D)}},
        {"esc X alone is alt-X", "\033X", {ext(0x2D)}},
        {"partial string dropped", "\033]11;rgb:00", {}},
        {"string's Esc dropped", "\033P1$r\033", {}},
        {"partial mouse report dropped", "\033[M !", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyDecoder waited{Millis{25}};
        EXPECT_EQ(feed(waited, c.bytes, Millis{0}), Keys{});
        Keys out;
        waited.tick(Millis{25}, out);
        EXPECT_EQ(out, c.keys);
        EXPECT_FALSE(waited.pending());

        // The end of the input must settle a partial key just as the delay does, so the same bytes
        // go through a second decoder and finish() is held to the same keys.
        KeyDecoder ended{Millis{25}};
        EXPECT_EQ(feed(ended, c.bytes, Millis{0}), Keys{});
        out.clear();
        ended.finish(out);
        EXPECT_EQ(out, c.keys);
        EXPECT_FALSE(ended.pending());
    }
}

// With no delay, bytes of the same millisecond are still joined, since a gap of 0 is not greater
// than 0. A tick at the time of the Esc already finds the wait over, so a lone Esc is given
// without any pause.
TEST(KeyDecoderTest, ZeroDelayStillJoinsBytesThatArriveTogether) {
    KeyDecoder decoder{Millis{0}};
    EXPECT_EQ(feed(decoder, "\033[A", Millis{5}), Keys{ext(0x48)});
    EXPECT_EQ(feed(decoder, "\033", Millis{6}), Keys{});
    Keys out;
    decoder.tick(Millis{6}, out);
    EXPECT_EQ(out, Keys{esc_key});
}

// What goes back to the shell of what was still queued at the stop.
TEST(KeysToHandBack, DropsPastesAndRepliesAndKeepsWholeKeysInOrderUpToTheRoom) {
    // Room is counted in bytes. Cut is the number of leading bytes that came before the stop: a
    // key left partial there is not joined with what follows. In "\033[1;x" with a cut of 4,
    // "\033[1;" is one piece and 'x' a key, and both are kept; with 0, the default, it is a
    // complete sequence that no key has, and it is dropped.
    struct HandBackCase {
        const char* name;
        std::string_view queued;
        std::size_t room;
        std::string_view kept;
        std::size_t cut = 0;
    };
    // Filling stops at the first key that does not fit, even if a later one would. In "abc\033[Ad"
    // with room for 5, "abc" takes 3, the arrow would make it 6, and the 'd' is left out too,
    // since handing it back would change what was typed. The three bytes of the euro sign are
    // treated as one piece in the same way.
    const std::array cases = {
        HandBackCase{"keys as they are", "ls -l\r\033[A\xC3\xA9", 100, "ls -l\r\033[A\xC3\xA9"},
        HandBackCase{"pastes dropped, the keys between kept",
                     "a\033[200~echo PWNED\r\033[201~b\033[200~x\033[201~c", 100, "abc"},
        HandBackCase{"a paste cut off by the end", "ab\033[200~rm -rf", 100, "ab"},
        HandBackCase{"a start marker in a paste is text", "\033[200~\033[200~x\033[201~y", 100,
                     "y"},
        HandBackCase{"a key half typed at the end", "a\033[1;", 100, "a\033[1;"},
        HandBackCase{"a key cut short by the stop, then a key", "\033[1;x", 100, "\033[1;x", 4},
        HandBackCase{"the same bytes uncut are a reply", "\033[1;x", 100, ""},
        HandBackCase{"replies and sequences no key has dropped",
                     "a\033[?2004;1$yb\033[Ic\033[24;80Rd\033]11;rgb:0/0/0\007e\033[M !!f", 100,
                     "abcdef"},
        HandBackCase{"8-bit replies dropped",
                     "a\x90"
                     "1$r0m\x9C"
                     "b\xC2\x9B?1;2cc",
                     100, "abc"},
        HandBackCase{"a reply cut off by the end", "ls\033P1$r0", 100, "ls"},
        HandBackCase{"F3 with Ctrl kept", "\033[1;5R", 100, "\033[1;5R"},
        HandBackCase{"status reports dropped, an Esc before one too",
                     "a\033[0nb\033\033[3nc\033[200~\033[0n\033[201~d", 100, "abcd"},
        HandBackCase{"the terminal's name and attributes dropped",
                     "a\033P>|XTerm(379)\033\\b\033[?1;2cc", 100, "abc"},
        HandBackCase{"what fits, in whole keys", "abc\033[Ad", 5, "abc"},
        HandBackCase{"a character is never cut", "a\xE2\x82\xAC", 3, "a"},
        HandBackCase{"room for nothing", "abc", 0, ""},
        HandBackCase{"nothing", "", 100, ""},
    };
    for (const HandBackCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* first = reinterpret_cast<const std::uint8_t*>(c.queued.data());
        const std::vector<std::uint8_t> kept =
            keys_to_hand_back({first, c.queued.size()}, {}, c.room, c.cut);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), c.kept);
    }
}

// Input that came in one go, faster than anyone types: a burst that holds a line and more is a
// paste the terminal did not mark, and is dropped; any other burst is keys.
TEST(KeysToHandBack, DropsBurstsThatHoldALine) {
    // A burst is a range of offsets into the queued bytes, with its end not included. In "ls -l\r"
    // the range 0 to 5 covers the text and leaves the CR at offset 5 outside, so the burst holds
    // no line break and is kept.
    struct BurstCase {
        const char* name;
        std::string_view queued;
        std::vector<ByteSpan> bursts;
        std::string_view kept;
    };
    // In the first entry the range 2 to 16 runs from 'b' to the second LF; "ls" before it and the
    // CR at 16 stay. A line break alone does not condemn a burst, as something must come with it:
    // a single Enter is kept, alt-Enter counts as one key, and a status report beside an Enter is
    // no key and does not count. "b\r" in the last entry is enough to be dropped.
    const std::vector<BurstCase> cases = {
        {"a pasted command among typed keys", "lsb\ntouch PWNED\n\r", {{2, 16}}, "ls\r"},
        {"two pastes", "a\rb\rcx\ny\r", {{0, 4}, {5, 9}}, "c"},
        {"a burst without a line break is keys", "ls -l\r", {{0, 5}}, "ls -l\r"},
        {"Enter alone is a key", "ls\r", {{2, 3}}, "ls\r"},
        {"an arrow key's bytes", "\033[A\r", {{0, 3}}, "\033[A\r"},
        {"Alt-Enter is one key", "\033\r", {{0, 2}}, "\033\r"},
        {"Enter with a reply beside it", "\r\033[0n", {{0, 5}}, "\r"},
        {"keys outside the burst stay", "ab\rcd", {{1, 3}}, "acd"},
    };
    for (const BurstCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* first = reinterpret_cast<const std::uint8_t*>(c.queued.data());
        const std::vector<std::uint8_t> kept =
            keys_to_hand_back({first, c.queued.size()}, c.bursts, 100);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), c.kept);
    }
}

}  // namespace
}  // namespace kestrim::platform
