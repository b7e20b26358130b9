// Byte-level checks of the renderer: the properties of its stream that an emulator replay does
// not show (that it sends nothing when nothing changed, which sequences it never sends).
// Whether the stream draws the right picture, and within what budget, is checked against
// libvterm.

#include "kestrim/codec/renderer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrim/console/screen.hpp"
#include "kestrim/console/utf8_decoder.hpp"

namespace kestrim::platform {
namespace {

using console::Col;
using console::CursorState;
using console::Row;
using console::Screen;
using console::TextAttribute;

constexpr CursorState home{.position = {.row = Row{0}, .col = Col{0}}, .visible = true};
constexpr TerminalFeatures erase{.erase_characters = true};

Screen filled(std::uint8_t ch, TextAttribute attr) {
    Screen s;
    s.fill({.ch = ch, .attr = attr});
    return s;
}

// A frame the terminal already shows costs nothing, however it was reached; a change that
// cannot be seen (a blank's foreground, a byte that shows the same glyph) costs nothing either.
TEST(RendererDiff, SendsNothingForWhatTheTerminalShows) {
    Renderer r(ColorMode::palette16, erase);
    Screen s = filled(' ', TextAttribute{0x1F});
    ASSERT_FALSE(r.frame(s, home).empty());
    EXPECT_EQ(r.frame(s, home), "") << "the same frame again";
    s.at({.row = Row{3}, .col = Col{3}}) = {.ch = 0x00, .attr = TextAttribute{0x1E}};
    EXPECT_EQ(r.frame(s, home), "") << "a blank that differs only where it cannot be seen";
    Renderer skipped(ColorMode::palette16, erase);
    (void)skipped.frame(filled('x', TextAttribute{0x2F}), home);
    (void)skipped.frame(s, home);
    EXPECT_EQ(skipped.frame(s, home), "") << "after a different frame";
}

// A renderer that is told the terminal was lost starts from nothing, as a new one would.
TEST(RendererDiff, InvalidateRepaintsLikeAFreshRenderer) {
    Screen a = filled('a', TextAttribute{0x1E});
    Screen b = filled(0xC4, TextAttribute{0x4F});
    b.at({.row = Row{24}, .col = Col{79}}) = {.ch = 0xD9, .attr = TextAttribute{0x9A}};
    for (const ColorMode mode : {ColorMode::truecolor, ColorMode::monochrome}) {
        Renderer used(mode, erase);
        (void)used.frame(a, home);
        (void)used.frame(b, {.position = {.row = Row{24}, .col = Col{79}}, .visible = false});
        used.invalidate();
        Renderer fresh(mode, erase);
        EXPECT_EQ(used.frame(b, home), fresh.frame(b, home));
    }
}

// The character that starts at `i`, read strictly, with `i` moved past it; nothing when the
// bytes there are not one whole character.
std::optional<char32_t> utf8_character(std::string_view out, std::size_t& i) {
    console::Utf8Decoder utf8;
    while (i < out.size()) {
        switch (utf8.feed(static_cast<std::uint8_t>(out[i++]))) {
            case console::Utf8Decoder::Step::more:
                continue;
            case console::Utf8Decoder::Step::complete:
                return utf8.code_point();
            case console::Utf8Decoder::Step::malformed:
            case console::Utf8Decoder::Step::cut_short:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

// Checks a stream: no control byte except CR, LF, BS and the CSI sequences the renderer
// means to send (cursor position and moves, colours, erase, cursor shown or hidden: never a
// repeat, which terminals that lack it turn into missing cells), and text that is UTF-8
// without C1 controls.
::testing::AssertionResult only_safe_bytes(std::string_view out) {
    const std::string_view allowed_finals = "HmXCDABhl";
    std::size_t i = 0;
    while (i < out.size()) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (b == 0x1B) {
            if (i + 1 >= out.size() || out[i + 1] != '[') {
                return ::testing::AssertionFailure() << "ESC not starting CSI at " << i;
            }
            std::size_t j = i + 2;
            while (j < out.size() && (std::isdigit(static_cast<unsigned char>(out[j])) != 0 ||
                                      out[j] == ';' || out[j] == '?')) {
                ++j;
            }
            if (j >= out.size() || allowed_finals.find(out[j]) == std::string_view::npos) {
                return ::testing::AssertionFailure()
                       << "unexpected sequence at " << i << ": " << out.substr(i, j - i + 1);
            }
            const std::string_view seq = out.substr(i, j - i + 1);
            if ((out[j] == 'h' || out[j] == 'l') && seq.substr(2, 3) != "?25") {
                return ::testing::AssertionFailure() << "mode change " << seq;
            }
            i = j + 1;
            continue;
        }
        if (b == '\r' || b == '\n' || b == '\b') {
            ++i;
            continue;
        }
        if (b < 0x20 || b == 0x7F) {
            return ::testing::AssertionFailure() << "control byte " << int{b} << " at " << i;
        }
        if (b < 0x80) {
            ++i;
            continue;
        }
        const std::size_t at = i;
        const auto point = utf8_character(out, i);
        if (!point) {
            return ::testing::AssertionFailure() << "bad UTF-8 at " << at;
        }
        if (*point >= 0x80 && *point < 0xA0) {
            return ::testing::AssertionFailure() << "C1 control at " << at;
        }
    }
    return ::testing::AssertionSuccess();
}

// Screen content never reaches the terminal as a control, and the renderer neither clears
// nor switches screens: every code in every colour, in every mode, repainted in full and by
// difference.
TEST(RendererStream, SendsNoControlFromContent) {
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
    for (const ColorMode mode : {ColorMode::truecolor, ColorMode::palette256, ColorMode::palette16,
                                 ColorMode::monochrome}) {
        for (const TerminalFeatures f : {TerminalFeatures{}, erase}) {
            Renderer r(mode, f);
            EXPECT_TRUE(only_safe_bytes(r.frame(a, home))) << static_cast<int>(mode);
            EXPECT_TRUE(only_safe_bytes(r.frame(b, home))) << static_cast<int>(mode);
        }
    }
    EXPECT_TRUE(only_safe_bytes(Renderer{ColorMode::palette16}.restore_bytes(home).view()));
}

// Whether the cursor was hidden from a frame's first byte to its last drawing byte (a
// character, a colour or an erase), `visible` carried from frame to frame; a frame that only
// moves the cursor or shows it needs no hiding.
::testing::AssertionResult hidden_while_drawing(std::string_view out, bool& visible) {
    std::size_t last_drawing = 0;
    bool draws = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\x1b') {
            const std::size_t end = out.find_first_of("HmXKCDABhl", i);
            if (end == std::string_view::npos) {
                return ::testing::AssertionFailure() << "a sequence cut short at byte " << i;
            }
            if (std::string_view{"mXK"}.find(out[end]) != std::string_view::npos) {
                draws = true;
                last_drawing = end;
            }
            i = end;
        } else if (out[i] != '\r' && out[i] != '\n' && out[i] != '\b') {
            draws = true;
            last_drawing = i;
        }
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out.substr(i).starts_with("\x1b[?25l") || out.substr(i).starts_with("\x1b[?25h")) {
            visible = out[i + 5] == 'h';
            i += 5;
        } else if (draws && i <= last_drawing && visible) {
            return ::testing::AssertionFailure()
                   << "cursor shown at byte " << i << " of " << ::testing::PrintToString(out);
        }
    }
    return ::testing::AssertionSuccess();
}

// The cursor never wanders across the screen as a frame draws: it is hidden first and shown
// again only in its place, in every mode, whether it was shown before or not.
TEST(RendererStream, HidesTheCursorWhileDrawing) {
    constexpr CursorState hidden{.position = {.row = Row{12}, .col = Col{40}}, .visible = false};
    constexpr CursorState low{.position = {.row = Row{24}, .col = Col{79}}, .visible = true};
    Screen text = filled(' ', TextAttribute{0x1F});
    text.at({.row = Row{3}, .col = Col{5}}) = {.ch = 'k', .attr = TextAttribute{0x4E}};
    Screen blanks = text;
    for (int c = 0; c < console::screen_cols; ++c) {
        blanks.at({.row = Row{9}, .col = Col{c}}) = {.ch = ' ', .attr = TextAttribute{0x20}};
    }
    const std::array<std::pair<const Screen*, CursorState>, 6> frames = {{{&text, home},
                                                                          {&blanks, home},
                                                                          {&blanks, low},
                                                                          {&text, low},
                                                                          {&blanks, hidden},
                                                                          {&text, home}}};
    for (const ColorMode mode : {ColorMode::palette256, ColorMode::monochrome}) {
        Renderer r(mode, erase);
        bool visible = true;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const auto& [screen, cursor] = frames[i];
            EXPECT_TRUE(hidden_while_drawing(r.frame(*screen, cursor), visible)) << "frame " << i;
            EXPECT_EQ(visible, cursor.visible) << "after frame " << i;
        }
    }
}

// What is typed at the cursor is drawn as a terminal echoes it, the cursor shown all along and
// going on as the letters are written; a frame that draws anywhere else hides the cursor while
// it draws, as before.
TEST(RendererStream, KeepsTheCursorShownForWhatIsTypedAtIt) {
    struct Edit {
        const char* what;
        int col;  // the cell changed on the cursor's row (-1: none), to `ch`
        std::uint8_t ch;
        int cursor;      // where the cursor goes on that row
        bool elsewhere;  // a cell of another row changes too
        bool hides;
    };
    const std::array<Edit, 6> edits = {{
        {"a letter at the end", 20, 'P', 21, false, false},
        {"another", 21, 'a', 22, false, false},
        {"a letter rubbed out", 21, ' ', 21, false, false},
        {"the cursor moved left", -1, ' ', 20, false, false},
        {"a change far along the row", 40, 'x', 21, false, true},
        {"a change on another row", 21, 'q', 22, true, true},
    }};
    Renderer r(ColorMode::palette16, erase);
    Screen s = filled(' ', TextAttribute{0x1F});
    const auto at = [](int col) {
        return CursorState{.position = {.row = Row{10}, .col = Col{col}}, .visible = true};
    };
    (void)r.frame(s, at(20));
    for (const Edit& e : edits) {
        if (e.col >= 0) {
            s.at({.row = Row{10}, .col = Col{e.col}}) = {.ch = e.ch, .attr = TextAttribute{0x1F}};
        }
        if (e.elsewhere) {
            s.at({.row = Row{3}, .col = Col{3}}) = {.ch = e.ch, .attr = TextAttribute{0x1F}};
        }
        const std::string out = r.frame(s, at(e.cursor));
        EXPECT_EQ(out.find("\x1b[?25l") != std::string::npos, e.hides)
            << e.what << ": " << ::testing::PrintToString(out);
        if (!e.hides) {
            EXPECT_LE(out.size(), 4U) << e.what << ": " << ::testing::PrintToString(out);
        }
    }
}

// The restore is fixed: it must fit its buffer, and it is what a signal handler writes.
TEST(RendererStream, RestoreResetsColoursAndShowsCursorInPlace) {
    const Renderer r(ColorMode::palette16);
    EXPECT_EQ(
        r.restore_bytes({.position = {.row = Row{7}, .col = Col{12}}, .visible = false}).view(),
        "\x1b[0m\x1b[8;13H\x1b[?25h");
    EXPECT_EQ(r.restore_bytes({.position = {.row = Row{24}, .col = Col{79}}}).view(),
              "\x1b[0m\x1b[25;80H\x1b[?25h");
    EXPECT_EQ(r.restore_bytes({.position = {.row = Row{99}, .col = Col{-4}}}).view(),
              "\x1b[0m\x1b[25;1H\x1b[?25h")
        << "clamped to the picture";
}

}  // namespace
}  // namespace kestrim::platform
