// The renderer outside UTF-8: nothing but the set's characters and the terminal's own line
// drawing reaches the terminal, the line drawing is switched once for each run that shares it,
// and it is off after every frame and in what restores the terminal.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrim/codec/charset.hpp"
#include "kestrim/codec/renderer.hpp"
#include "kestrim/console/screen.hpp"

namespace kestrim::platform {
namespace {

using console::Col;
using console::CursorState;
using console::Row;
using console::Screen;
using console::TextAttribute;

constexpr CursorState hidden{.position = {.row = Row{0}, .col = Col{0}}, .visible = false};
constexpr std::string_view xterm_acsc = "``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";

// xterm's line drawing (G0 designated) and vt100's (a shift to the G1 that enacs designates).
TextEncoding xterm_lines(Charset set) {
    return {.charset = set,
            .line_drawing = line_drawing_from(xterm_acsc, "\x1b(0", "\x1b(B", "", set)};
}
TextEncoding vt100_lines(Charset set) {
    return {.charset = set,
            .line_drawing = line_drawing_from(xterm_acsc, "\x0e", "\x0f", "\x1b(B\x1b)0", set)};
}

std::size_t count(std::string_view out, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = out.find(what); at != std::string_view::npos;
         at = out.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

void put_text(Screen& s, int row, int col, std::string_view text) {
    for (const char ch : text) {
        s.at({.row = Row{row}, .col = Col{col++}}).ch = static_cast<std::uint8_t>(ch);
    }
}

// A full-screen window as the story draws one: a frame with a header, and a line of text.
Screen window() {
    Screen s;
    s.fill({.ch = ' ', .attr = TextAttribute{0x1F}});
    for (int c = 1; c < console::screen_cols - 1; ++c) {
        s.at({.row = Row{0}, .col = Col{c}}).ch = 0xC4;
        s.at({.row = Row{console::screen_rows - 1}, .col = Col{c}}).ch = 0xC4;
    }
    for (int r = 1; r < console::screen_rows - 1; ++r) {
        s.at({.row = Row{r}, .col = Col{0}}).ch = 0xB3;
        s.at({.row = Row{r}, .col = Col{console::screen_cols - 1}}).ch = 0xB3;
    }
    s.at({.row = Row{0}, .col = Col{0}}).ch = 0xDA;
    s.at({.row = Row{0}, .col = Col{console::screen_cols - 1}}).ch = 0xBF;
    s.at({.row = Row{console::screen_rows - 1}, .col = Col{0}}).ch = 0xC0;
    s.at({.row = Row{console::screen_rows - 1}, .col = Col{console::screen_cols - 1}}).ch = 0xD9;
    put_text(s, 0, 38, " Hi ");
    put_text(s, 2, 2, "Hello");
    return s;
}

// In reading order the window's line characters make three runs: the top line up to the
// header, from after it down to the text's row, and the rest. Blanks, moves, erases and colour
// changes leave the line drawing as it is, so each run turns it on once; it is turned off
// before the header's and the text's letters, at the frame's end, and once first, for a
// terminal whose state is not known.
TEST(RendererLineDrawing, SwitchesOncePerRun) {
    for (const TerminalFeatures features :
         {TerminalFeatures{}, TerminalFeatures{.erase_characters = true}}) {
        Renderer r(ColorMode::palette16, features, xterm_lines(Charset::ascii));
        Screen s = window();
        const std::string first = r.frame(s, hidden);
        EXPECT_EQ(count(first, "\x1b(0"), 3U) << ::testing::PrintToString(first);
        EXPECT_EQ(count(first, "\x1b(B"), 4U);
        EXPECT_TRUE(first.starts_with("\x1b(B")) << "off before anything";

        put_text(s, 2, 2, "World");
        const std::string text = r.frame(s, hidden);
        EXPECT_EQ(count(text, "\x1b("), 0U) << "text alone needs no switch";

        s.at({.row = Row{5}, .col = Col{0}}).ch = 0xC3;
        s.at({.row = Row{5}, .col = Col{1}}).ch = 0xC4;
        const std::string tee = r.frame(s, hidden);
        EXPECT_NE(tee.find("\x1b(0tq\x1b(B"), std::string::npos) << ::testing::PrintToString(tee);
        EXPECT_EQ(count(tee, "\x1b("), 2U);
    }
}

// A glyph sent in the same form as the one shown costs nothing: a double corner where the
// single one stood, since both are the terminal's one corner.
TEST(RendererLineDrawing, SendsNothingForTheSameForm) {
    Renderer r(ColorMode::palette16, {}, xterm_lines(Charset::ascii));
    Screen s = window();
    ASSERT_FALSE(r.frame(s, hidden).empty());
    s.at({.row = Row{0}, .col = Col{0}}).ch = 0xC9;
    s.at({.row = Row{1}, .col = Col{0}}).ch = 0xBA;
    EXPECT_EQ(r.frame(s, hidden), "");
}

// The terminal is handed back, or a cut frame followed, with the line drawing off.
TEST(RendererLineDrawing, RestoreAndRepaintTurnItOff) {
    const CursorState at{.position = {.row = Row{7}, .col = Col{12}}, .visible = false};
    Renderer xterm(ColorMode::palette16, {}, xterm_lines(Charset::latin1));
    EXPECT_EQ(xterm.restore_bytes(at).view(), "\x1b(B\x1b[0m\x1b[8;13H\x1b[?25h");
    EXPECT_EQ(xterm.line_drawing_off(), "\x1b(B");
    Renderer vt100(ColorMode::monochrome, {}, vt100_lines(Charset::ascii));
    EXPECT_EQ(vt100.restore_bytes(at).view(), "\x0f\x1b[0m\x1b[8;13H\x1b[?25h");
    (void)vt100.frame(window(), hidden);
    vt100.invalidate();
    EXPECT_TRUE(vt100.frame(window(), hidden).starts_with("\x1b(B\x1b)0\x0f"))
        << "enabled and off before the repaint";
    const Renderer plain(ColorMode::palette16, {}, vt100_lines(Charset::utf8));
    EXPECT_EQ(plain.line_drawing_off(), "") << "UTF-8 never turns it on";
}

// UTF-8 draws the boxes with its own characters, whatever the entry offers.
TEST(RendererLineDrawing, UnusedInUtf8) {
    Renderer with(ColorMode::palette256, {}, xterm_lines(Charset::utf8));
    Renderer without(ColorMode::palette256);
    EXPECT_EQ(with.frame(window(), hidden), without.frame(window(), hidden));
}

// What a terminal of the set makes of the stream: the sequences the renderer sends (CSI, a
// G0 or G1 designation, the shifts), CR, LF and BS as controls; every other byte must be a
// character of the set. Counts how often the stream leaves the line drawing on at its end.
::testing::AssertionResult only_the_set(std::string_view out, Charset set, bool& drawing) {
    std::size_t i = 0;
    while (i < out.size()) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (b >= 0x80 && b < 0xA0) {
            return ::testing::AssertionFailure() << "C1 byte " << int{b} << " at " << i;
        }
        if (b == 0x1B && i + 1 < out.size() && out[i + 1] == '[') {
            i = out.find_first_of(
                    "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~", i + 2) +
                1;
            continue;
        }
        if (b == 0x1B && i + 2 < out.size() && (out[i + 1] == '(' || out[i + 1] == ')')) {
            drawing = out[i + 1] == '(' ? out[i + 2] == '0' : drawing;
            i += 3;
            continue;
        }
        if (b == 0x0E || b == 0x0F) {
            drawing = b == 0x0E;
            ++i;
            continue;
        }
        const bool shown = (b >= 0x20 && b < 0x7F) || (set != Charset::ascii && b >= 0xA0);
        if (!shown && b != '\r' && b != '\n' && b != '\b') {
            return ::testing::AssertionFailure() << "byte " << int{b} << " at " << i;
        }
        ++i;
    }
    return ::testing::AssertionSuccess();
}

// Every code in every colour, repainted in full and by difference, in each 8-bit set and in
// ASCII, with either kind of line drawing and without.
TEST(RendererLineDrawing, SendsNothingOutsideTheSet) {
    Screen a;
    Screen b;
    for (int r = 0; r < console::screen_rows; ++r) {
        for (int c = 0; c < console::screen_cols; ++c) {
            const int i = r * console::screen_cols + c;
            a.at({.row = Row{r}, .col = Col{c}}) = {
                .ch = static_cast<std::uint8_t>(i),
                .attr = TextAttribute{static_cast<std::uint8_t>(i / 3)}};
            b.at({.row = Row{r}, .col = Col{c}}) = {
                .ch = static_cast<std::uint8_t>(255 - i % 256),
                .attr = TextAttribute{static_cast<std::uint8_t>(i)}};
        }
    }
    for (const Charset set : {Charset::latin1, Charset::latin9, Charset::ascii}) {
        for (const TextEncoding& encoding :
             {TextEncoding{.charset = set}, xterm_lines(set), vt100_lines(set)}) {
            for (const ColorMode mode : {ColorMode::truecolor, ColorMode::monochrome}) {
                Renderer r(mode, {.erase_characters = true}, encoding);
                bool drawing = false;
                for (const Screen* s : {&a, &b, &a}) {
                    EXPECT_TRUE(only_the_set(r.frame(*s, hidden), set, drawing));
                    EXPECT_FALSE(drawing) << "left on after a frame";
                }
            }
        }
    }
}

}  // namespace
}  // namespace kestrim::platform
