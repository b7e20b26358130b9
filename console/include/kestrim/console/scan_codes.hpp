#pragma once

#include <cstdint>

// The PC keyboard's scan codes for the keys that have no character: what a read gives after
// the 0 that announces such a key. They are the enhanced keyboard's codes, and every device
// that turns its own keys into PC keys (a terminal's sequences, a browser's key names) takes
// them from here.
//
// Shift leaves the code of a cursor or editing key as it is, and when several modifiers are
// held the PC reports one: Alt before Ctrl before Shift. F1 to F10 are consecutive in each of
// the four sets; F11 and F12 came later and stand apart.
namespace kestrim::console::scan {

// The function keys.
inline constexpr std::uint8_t f1 = 0x3B;
inline constexpr std::uint8_t f2 = 0x3C;
inline constexpr std::uint8_t f3 = 0x3D;
inline constexpr std::uint8_t f4 = 0x3E;
inline constexpr std::uint8_t f5 = 0x3F;
inline constexpr std::uint8_t f6 = 0x40;
inline constexpr std::uint8_t f7 = 0x41;
inline constexpr std::uint8_t f8 = 0x42;
inline constexpr std::uint8_t f9 = 0x43;
inline constexpr std::uint8_t f10 = 0x44;
inline constexpr std::uint8_t f11 = 0x85;
inline constexpr std::uint8_t f12 = 0x86;

inline constexpr std::uint8_t shift_f1 = 0x54;
inline constexpr std::uint8_t shift_f2 = 0x55;
inline constexpr std::uint8_t shift_f3 = 0x56;
inline constexpr std::uint8_t shift_f4 = 0x57;
inline constexpr std::uint8_t shift_f5 = 0x58;
inline constexpr std::uint8_t shift_f6 = 0x59;
inline constexpr std::uint8_t shift_f7 = 0x5A;
inline constexpr std::uint8_t shift_f8 = 0x5B;
inline constexpr std::uint8_t shift_f9 = 0x5C;
inline constexpr std::uint8_t shift_f10 = 0x5D;
inline constexpr std::uint8_t shift_f11 = 0x87;
inline constexpr std::uint8_t shift_f12 = 0x88;

inline constexpr std::uint8_t ctrl_f1 = 0x5E;
inline constexpr std::uint8_t ctrl_f2 = 0x5F;
inline constexpr std::uint8_t ctrl_f3 = 0x60;
inline constexpr std::uint8_t ctrl_f4 = 0x61;
inline constexpr std::uint8_t ctrl_f5 = 0x62;
inline constexpr std::uint8_t ctrl_f6 = 0x63;
inline constexpr std::uint8_t ctrl_f7 = 0x64;
inline constexpr std::uint8_t ctrl_f8 = 0x65;
inline constexpr std::uint8_t ctrl_f9 = 0x66;
inline constexpr std::uint8_t ctrl_f10 = 0x67;
inline constexpr std::uint8_t ctrl_f11 = 0x89;
inline constexpr std::uint8_t ctrl_f12 = 0x8A;

inline constexpr std::uint8_t alt_f1 = 0x68;
inline constexpr std::uint8_t alt_f2 = 0x69;
inline constexpr std::uint8_t alt_f3 = 0x6A;
inline constexpr std::uint8_t alt_f4 = 0x6B;
inline constexpr std::uint8_t alt_f5 = 0x6C;
inline constexpr std::uint8_t alt_f6 = 0x6D;
inline constexpr std::uint8_t alt_f7 = 0x6E;
inline constexpr std::uint8_t alt_f8 = 0x6F;
inline constexpr std::uint8_t alt_f9 = 0x70;
inline constexpr std::uint8_t alt_f10 = 0x71;
inline constexpr std::uint8_t alt_f11 = 0x8B;
inline constexpr std::uint8_t alt_f12 = 0x8C;

// The cursor and editing keys, alone, with Ctrl and with Alt.
inline constexpr std::uint8_t home = 0x47;
inline constexpr std::uint8_t up = 0x48;
inline constexpr std::uint8_t page_up = 0x49;
inline constexpr std::uint8_t left = 0x4B;
inline constexpr std::uint8_t right = 0x4D;
inline constexpr std::uint8_t end = 0x4F;
inline constexpr std::uint8_t down = 0x50;
inline constexpr std::uint8_t page_down = 0x51;
inline constexpr std::uint8_t insert = 0x52;
inline constexpr std::uint8_t del = 0x53;

inline constexpr std::uint8_t ctrl_left = 0x73;
inline constexpr std::uint8_t ctrl_right = 0x74;
inline constexpr std::uint8_t ctrl_end = 0x75;
inline constexpr std::uint8_t ctrl_page_down = 0x76;
inline constexpr std::uint8_t ctrl_home = 0x77;
inline constexpr std::uint8_t ctrl_page_up = 0x84;
inline constexpr std::uint8_t ctrl_up = 0x8D;
inline constexpr std::uint8_t ctrl_down = 0x91;
inline constexpr std::uint8_t ctrl_insert = 0x92;
inline constexpr std::uint8_t ctrl_del = 0x93;

inline constexpr std::uint8_t alt_home = 0x97;
inline constexpr std::uint8_t alt_up = 0x98;
inline constexpr std::uint8_t alt_page_up = 0x99;
inline constexpr std::uint8_t alt_left = 0x9B;
inline constexpr std::uint8_t alt_right = 0x9D;
inline constexpr std::uint8_t alt_end = 0x9F;
inline constexpr std::uint8_t alt_down = 0xA0;
inline constexpr std::uint8_t alt_page_down = 0xA1;
inline constexpr std::uint8_t alt_insert = 0xA2;
inline constexpr std::uint8_t alt_del = 0xA3;

// Keys that have a character alone but none with a modifier. Ctrl-@ would be the byte 0,
// which already announces a scan code, so it has one of its own.
inline constexpr std::uint8_t ctrl_at = 0x03;
inline constexpr std::uint8_t shift_tab = 0x0F;
inline constexpr std::uint8_t ctrl_tab = 0x94;
inline constexpr std::uint8_t alt_tab = 0xA5;
inline constexpr std::uint8_t alt_backspace = 0x0E;
inline constexpr std::uint8_t alt_enter = 0x1C;

// Alt with a letter: the letter key's own code, the same with or without Shift.
inline constexpr std::uint8_t alt_a = 0x1E;
inline constexpr std::uint8_t alt_b = 0x30;
inline constexpr std::uint8_t alt_c = 0x2E;
inline constexpr std::uint8_t alt_d = 0x20;
inline constexpr std::uint8_t alt_e = 0x12;
inline constexpr std::uint8_t alt_f = 0x21;
inline constexpr std::uint8_t alt_g = 0x22;
inline constexpr std::uint8_t alt_h = 0x23;
inline constexpr std::uint8_t alt_i = 0x17;
inline constexpr std::uint8_t alt_j = 0x24;
inline constexpr std::uint8_t alt_k = 0x25;
inline constexpr std::uint8_t alt_l = 0x26;
inline constexpr std::uint8_t alt_m = 0x32;
inline constexpr std::uint8_t alt_n = 0x31;
inline constexpr std::uint8_t alt_o = 0x18;
inline constexpr std::uint8_t alt_p = 0x19;
inline constexpr std::uint8_t alt_q = 0x10;
inline constexpr std::uint8_t alt_r = 0x13;
inline constexpr std::uint8_t alt_s = 0x1F;
inline constexpr std::uint8_t alt_t = 0x14;
inline constexpr std::uint8_t alt_u = 0x16;
inline constexpr std::uint8_t alt_v = 0x2F;
inline constexpr std::uint8_t alt_w = 0x11;
inline constexpr std::uint8_t alt_x = 0x2D;
inline constexpr std::uint8_t alt_y = 0x15;
inline constexpr std::uint8_t alt_z = 0x2C;

// Alt with the other keys of a US layout, named by their unshifted character. The digit row
// has codes of its own; the rest give their key's code.
inline constexpr std::uint8_t alt_1 = 0x78;
inline constexpr std::uint8_t alt_2 = 0x79;
inline constexpr std::uint8_t alt_3 = 0x7A;
inline constexpr std::uint8_t alt_4 = 0x7B;
inline constexpr std::uint8_t alt_5 = 0x7C;
inline constexpr std::uint8_t alt_6 = 0x7D;
inline constexpr std::uint8_t alt_7 = 0x7E;
inline constexpr std::uint8_t alt_8 = 0x7F;
inline constexpr std::uint8_t alt_9 = 0x80;
inline constexpr std::uint8_t alt_0 = 0x81;
inline constexpr std::uint8_t alt_minus = 0x82;
inline constexpr std::uint8_t alt_equals = 0x83;
inline constexpr std::uint8_t alt_left_bracket = 0x1A;
inline constexpr std::uint8_t alt_right_bracket = 0x1B;
inline constexpr std::uint8_t alt_semicolon = 0x27;
inline constexpr std::uint8_t alt_apostrophe = 0x28;
inline constexpr std::uint8_t alt_backquote = 0x29;
inline constexpr std::uint8_t alt_backslash = 0x2B;
inline constexpr std::uint8_t alt_comma = 0x33;
inline constexpr std::uint8_t alt_period = 0x34;
inline constexpr std::uint8_t alt_slash = 0x35;

}  // namespace kestrim::console::scan
