// The key decoder against any byte stream with any timing. The input is a configuration byte
// (Esc delay, function-key layout) and then a list of operations, each a byte:
//   0x00-0x3F  wait that many milliseconds, then feed the next input byte
//   0x40-0x7F  feed the next 1 to 64 input bytes at one instant (a terminal's burst)
//   0x80-0xBF  let (op & 0x3F) * 4 milliseconds pass, telling the decoder with tick
//   0xC0-0xFE  tick at the decoder's deadline, if it has one
//   0xFF       the input ends (finish)
// Properties: every key is a character the bytes could give or a PC scan code the decoder has
// a sequence for; no key appears out of nothing (never more keys than bytes); a partial key
// always has a deadline within the Esc delay (a paste: within its quiet time) and is complete
// once it has passed; a paste gives only printable characters, at most max_paste of them;
// the bytes held for handing back are few, and only those of a key; a late byte completes a
// partial key exactly as tick at the deadline would have; every input ends in ground. And what
// keys_to_hand_back keeps of all the bytes (the bursts being those fed at one instant) fits its
// room and is the bytes themselves, in order: all of them as far as it goes when no Esc or C1
// control (and so no paste or reply) and no burst was among them.
#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.hpp"
#include "kestrim/codec/key_decoder.hpp"
#include "kestrim/console/devices.hpp"

namespace {

using kestrim::console::KeyEvent;
using kestrim::fuzz::check;
using kestrim::platform::FunctionKeyLayout;
using kestrim::platform::KeyDecoder;
using Millis = KeyDecoder::Millis;

// The PC scan codes a terminal's keys can stand for, written out from the PC's keyboard
// rather than taken from the decoder, so that a wrong table entry shows up here.
std::bitset<256> pc_scan_codes() {
    std::bitset<256> set;
    auto add = [&](int from, int to) {
        for (int c = from; c <= to; ++c) {
            set.set(static_cast<std::size_t>(c));
        }
    };
    add(0x03, 0x03);  // Ctrl-@
    add(0x0E, 0x0F);  // Alt-Backspace, Shift-Tab
    add(0x10, 0x1C);  // Alt-Q to Alt-P, Alt-[ Alt-], Alt-Enter
    add(0x1E, 0x29);  // Alt-A to Alt-L, Alt-; Alt-' Alt-`
    add(0x2B, 0x35);  // Alt-\, Alt-Z to Alt-M, Alt-, Alt-. Alt-/
    add(0x3B, 0x44);  // F1-F10
    for (const int c : {0x47, 0x48, 0x49, 0x4B, 0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53}) {
        add(c, c);  // Home Up PgUp Left Right End Down PgDn Ins Del
    }
    add(0x54, 0x71);  // Shift-, Ctrl- and Alt-F1 to F10
    add(0x73, 0x77);  // Ctrl-Left Ctrl-Right Ctrl-End Ctrl-PgDn Ctrl-Home
    add(0x78, 0x83);  // Alt-1 to Alt-0, Alt-- Alt-=
    add(0x84, 0x8D);  // Ctrl-PgUp, F11 F12 and their Shift, Ctrl, Alt forms, Ctrl-Up
    add(0x91, 0x94);  // Ctrl-Down Ctrl-Ins Ctrl-Del Ctrl-Tab
    for (const int c : {0x97, 0x98, 0x99, 0x9B, 0x9D, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3, 0xA5}) {
        add(c, c);  // the Alt forms of the cursor block, Alt-Tab
    }
    return set;
}

const std::bitset<256> scan_codes = pc_scan_codes();

// What the bytes fed so far allow: a control character key needs a byte that gives it.
struct Tally {
    std::array<std::size_t, 256> bytes_in{};
    std::array<std::size_t, 256> keys_out{};
    std::size_t fed = 0;
    std::size_t emitted = 0;
    std::size_t glyphs_out = 0;  // characters past ASCII

    void count_in(std::uint8_t b) {
        ++bytes_in[b];
        ++fed;
    }

    void count_out(const std::vector<KeyEvent>& keys, std::size_t from) {
        for (std::size_t i = from; i < keys.size(); ++i) {
            const KeyEvent k = keys[i];
            ++emitted;
            if (k.kind == KeyEvent::Kind::extended) {
                check(scan_codes.test(k.code), "an extended key with a scan code of no PC key");
                continue;
            }
            check(k.kind == KeyEvent::Kind::character, "a key that is neither character nor scan");
            check(k.code != 0x00 && k.code != 0x0A && k.code != 0x7F,
                  "a character key the PC keyboard never gives (NUL, LF or DEL)");
            ++keys_out[k.code];
            if (k.code >= 0x80) {
                ++glyphs_out;
            }
        }
        check(emitted <= fed, "more keys than bytes");
        const auto in = [&](int b) { return bytes_in[static_cast<std::size_t>(b)]; };
        // Backspace comes from BS or DEL, Enter from CR, LF or the keypad's ESC O M (or its
        // 8-bit form, SS3 M), Esc only from ESC; every other control only from itself.
        check(keys_out[0x08] <= in(0x08) + in(0x7F), "a Backspace no byte gave");
        check(keys_out[0x0D] <= in(0x0D) + in(0x0A) + in(0x1B) + in(0x8F), "an Enter no byte gave");
        check(keys_out[0x1B] <= in(0x1B), "an Esc no byte gave");
        for (int c = 0x01; c < 0x20; ++c) {
            if (c != 0x08 && c != 0x0D && c != 0x1B) {
                check(keys_out[static_cast<std::size_t>(c)] <= in(c),
                      "a control key whose byte was never typed");
            }
        }
        std::size_t leads = 0;
        for (int b = 0xC2; b <= 0xF4; ++b) {
            leads += in(b);
        }
        check(glyphs_out <= leads, "a character past ASCII without a UTF-8 lead byte");
    }
};

// The decoder under test and a twin that is told of every deadline before a late byte.
struct Rig {
    KeyDecoder decoder;
    KeyDecoder twin;
    Millis esc_delay;
    Millis now{0};
    Millis last_byte{0};
    std::vector<KeyEvent> keys;
    std::vector<KeyEvent> twin_keys;
    Tally tally;

    std::size_t pasted = 0;         // keys given by the paste in progress
    std::vector<std::uint8_t> fed;  // every byte, for what would be handed back

    void check_state() const {
        const auto deadline = decoder.deadline();
        check(decoder.pending() == deadline.has_value(), "pending without a deadline");
        if (deadline) {
            const Millis wait = decoder.in_paste() ? KeyDecoder::paste_quiet : esc_delay;
            check(*deadline >= last_byte && *deadline <= last_byte + wait,
                  "a deadline outside the wait after the last byte");
        }
        const auto held = decoder.held();
        check(held.size() <= 40, "more bytes held than any key has");
        check(held.empty() || (decoder.pending() && !decoder.swallowing()),
              "bytes held for handing back that are no partial key");
    }

    // Keys that came while a paste was in progress: typed text only, and not too much of it.
    void check_paste(bool was_paste, std::size_t from) {
        if (!was_paste) {
            pasted = 0;
            return;
        }
        for (std::size_t i = from; i < keys.size(); ++i) {
            const KeyEvent k = keys[i];
            check(k.kind == KeyEvent::Kind::character && k.code >= 0x20 && k.code != 0x7F,
                  "a paste gave a control or an extended key");
            ++pasted;
        }
        check(pasted <= KeyDecoder::max_paste, "a paste gave more than max_paste characters");
    }

    void feed(std::uint8_t byte) {
        if (const auto d = twin.deadline(); d && now > *d) {
            twin.tick(*d, twin_keys);
        }
        const std::size_t before = keys.size();
        // A byte after a paste's quiet time ends the paste first, and is a key of its own.
        const auto deadline = decoder.deadline();
        const bool was_paste = decoder.in_paste() && !(deadline && now > *deadline);
        decoder.feed(byte, now, keys);
        twin.feed(byte, now, twin_keys);
        fed.push_back(byte);
        last_byte = now;
        tally.count_in(byte);
        tally.count_out(keys, before);
        check_paste(was_paste, before);
        check(keys == twin_keys, "a late byte completed a key unlike tick at its deadline");
        check_state();
    }

    void tick(Millis at) {
        now = at;
        const std::size_t before = keys.size();
        const auto deadline = decoder.deadline();
        decoder.tick(now, keys);
        twin.tick(now, twin_keys);
        tally.count_out(keys, before);
        if (deadline && now >= *deadline) {
            check(!decoder.pending(), "still partial after its deadline");
        }
        check(keys == twin_keys, "the twins disagree after a tick");
        check_state();
    }

    void finish() {
        const std::size_t before = keys.size();
        const bool was_paste = decoder.in_paste();
        decoder.finish(keys);
        twin.finish(twin_keys);
        tally.count_out(keys, before);
        check_paste(was_paste, before);
        check(!decoder.pending() && decoder.held().empty(), "partial after the end of input");
        check(keys == twin_keys, "the twins disagree at the end");
    }
};

constexpr std::array<Millis, 4> delays{Millis{0}, Millis{1}, Millis{25}, Millis{300}};

void check_hand_back(const std::vector<std::uint8_t>& bytes,
                     const std::vector<kestrim::platform::ByteSpan>& bursts, std::size_t room) {
    const std::vector<std::uint8_t> kept =
        kestrim::platform::keys_to_hand_back(bytes, bursts, room);
    check(kept.size() <= room, "more handed back than there is room for");
    std::size_t at = 0;
    for (const std::uint8_t b : kept) {
        while (at < bytes.size() && bytes[at] != b) {
            ++at;
        }
        check(at < bytes.size(), "a byte handed back that was never typed, or out of order");
        ++at;
    }
    const bool plain = std::none_of(bytes.begin(), bytes.end(), [](std::uint8_t b) {
        return b == 0x1B || (b >= 0x80 && b <= 0x9F);
    });
    if (plain && bursts.empty()) {
        check(std::equal(kept.begin(), kept.end(), bytes.begin()),
              "typed keys handed back with a gap");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kestrim::fuzz::Input in(data, size);
    const std::uint8_t config = in.byte();
    const Millis delay = delays[config & 3U];
    const auto layout = (config & 4U) != 0 ? FunctionKeyLayout::rxvt : FunctionKeyLayout::vt220;
    Rig rig{.decoder = KeyDecoder{delay, layout},
            .twin = KeyDecoder{delay, layout},
            .esc_delay = delay};

    std::vector<kestrim::platform::ByteSpan> bursts;
    while (!in.empty()) {
        const std::uint8_t op = in.byte();
        if (op < 0x40) {
            rig.now += Millis{op};
            rig.feed(in.byte());
        } else if (op < 0x80) {
            const std::size_t start = rig.fed.size();
            for (const std::uint8_t b : in.bytes(static_cast<std::size_t>(op - 0x3F))) {
                rig.feed(b);
            }
            bursts.push_back({.start = start, .end = rig.fed.size()});
        } else if (op < 0xC0) {
            rig.tick(rig.now + Millis{(op & 0x3FU) * 4U});
        } else if (op < 0xFF) {
            if (const auto d = rig.decoder.deadline()) {
                rig.tick(std::max(*d, rig.now));
            }
        } else {
            rig.finish();
        }
    }
    rig.finish();
    check_hand_back(rig.fed, bursts, (config >> 3U) * 8U);
    return 0;
}
