// The renderer's bytes, fed into a real terminal emulator, must reproduce the console's screen
// cell by cell: characters as Unicode and colours as each colour mode writes them.

#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "kestrim/codec/charset.hpp"
#include "kestrim/codec/renderer.hpp"
#include "kestrim/console/console.hpp"
#include "kestrim/console/cp437.hpp"
#include "kestrim/console/screen.hpp"
#include "kestrim/headless/headless.hpp"
#include "virtual_terminal.hpp"

namespace kestrim::platform {

// Readable parameters in test names and failure messages.
static void PrintTo(ColorMode mode, std::ostream* os) {
    constexpr std::array<const char*, 4> names{"truecolor", "palette256", "palette16",
                                               "monochrome"};
    *os << names.at(static_cast<std::size_t>(mode));
}
static void PrintTo(TerminalFeatures f, std::ostream* os) {
    *os << (f.erase_characters ? "erase" : "no-erase");
}

namespace {

using console::Cell;
using console::Col;
using console::CursorState;
using console::Hertz;
using console::Hundredths;
using console::Position;
using console::Row;
using console::Screen;
using console::TextAttribute;

struct Frame {
    Screen screen;
    CursorState cursor;
};

using emulated::VirtualTerminal;

// Checks that the terminal shows a frame in its top left corner.
class Checker {
public:
    // `encoding` outside UTF-8: its character set is ASCII.
    explicit Checker(ColorMode mode, const TextEncoding& encoding = {})
        : checker_(mode, encoding) {}

    ::testing::AssertionResult shows(const VirtualTerminal& vt, const Frame& frame) const {
        const std::string faults = checker_.faults(vt, frame.screen, frame.cursor);
        if (faults.empty()) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << faults;
    }

private:
    emulated::ScreenChecker checker_;
};

// The frames the console gives for a run of windows much like the story's: three full-screen
// introductory windows, a scene, the invalid-key window opened and removed, text that scrolls,
// a blinking header, a line read with editing, and tones (which show the cursor hidden).
std::vector<Frame> console_frames() {
    HeadlessDevices dev;
    dev.keyboard.type("xyz").type("q").type("a").type("b").type("Sa").key(0x08).type("am\r");
    dev.keyboard.type("k").type("k");
    std::vector<Frame> frames;
    dev.display.observe([&frames](const Screen& s, CursorState c) {
        frames.push_back({.screen = s, .cursor = c});
    });
    console::Console con(dev.devices());
    using console::WindowSpec;

    const std::array<TextAttribute, 3> intro_text = {TextAttribute{0x1F}, TextAttribute{0x2E},
                                                     TextAttribute{0x70}};
    const std::array<TextAttribute, 3> intro_frame = {TextAttribute{0x1E}, TextAttribute{0x2F},
                                                      TextAttribute{0x74}};
    for (std::size_t i = 0; i < intro_text.size(); ++i) {
        con.open_window({.number = 1,
                         .text = intro_text[i],
                         .frame = intro_frame[i],
                         .header = "Welcome to camp",
                         .top = Row{0},
                         .left = Col{0},
                         .height = 25,
                         .width = 80});
        con.write_text(
            "\n\tThe bus drops you at the gate.\n\tA counsellor waves a clipboard."
            "\n\n\t\tPress any key.");
        (void)con.read_key();
    }
    // A scene: narrative, question, and a wrong key.
    const WindowSpec scene{.number = 3,
                           .text = TextAttribute{0x3F},
                           .frame = TextAttribute{0x3E},
                           .header = "Morning",
                           .top = Row{0},
                           .left = Col{0},
                           .height = 25,
                           .width = 80};
    con.open_window(scene);
    con.write_text("\n  Your alarm rings at seven.\n\n  a) get up\n  b) sleep on\n\n  ? ");
    (void)con.read_key();
    con.open_window({.number = 9,
                     .text = TextAttribute{0x4F},
                     .frame = TextAttribute{0x4E},
                     .header = "OOPS!!!!!",
                     .top = Row{5},
                     .left = Col{22},
                     .height = 13,
                     .width = 38});
    con.write_text("\n\n    Press a or b, please.\n\n    Any key goes back.");
    (void)con.read_key();
    con.remove_window();
    (void)con.read_key();
    // Text that scrolls in a small window, blinking and bright colours.
    con.open_window({.number = 4,
                     .text = TextAttribute{0x8E},
                     .frame = TextAttribute{0x0C},
                     .header = "Lunch",
                     .top = Row{12},
                     .left = Col{4},
                     .height = 13,
                     .width = 76});
    for (int i = 0; i < 14; ++i) {
        con.write_text("Line " + std::to_string(i) + " of the menu, tab\tstop\n");
    }
    (void)con.read_key();
    // A line with an edit in a window reaching the bottom-right corner.
    con.open_window({.number = 5,
                     .text = TextAttribute{0x5A},
                     .frame = TextAttribute{0x5B},
                     .header = "Roommate",
                     .top = Row{20},
                     .left = Col{40},
                     .height = 5,
                     .width = 40});
    con.write_text("Name? ");
    (void)con.read_line();
    con.write_text("Hi!");
    con.play_tone(Hundredths{10}, Hertz{440});
    con.play_tone(Hundredths{10}, Hertz{880});
    (void)con.read_key();
    con.finish();
    return frames;
}

// Every code page 437 byte and every attribute byte, including blink.
Frame all_codes_frame() {
    Frame f;
    for (int r = 0; r < console::screen_rows; ++r) {
        for (int c = 0; c < console::screen_cols; ++c) {
            const int i = r * console::screen_cols + c;
            f.screen.at({.row = Row{r}, .col = Col{c}}) = {
                .ch = static_cast<std::uint8_t>(i),
                .attr = TextAttribute{static_cast<std::uint8_t>(i * 7 + r)}};
        }
    }
    f.cursor = {.position = {.row = Row{24}, .col = Col{79}}, .visible = true};
    return f;
}

// Frames that change at the edges: the bottom-right cell alone, the last column, the first.
std::vector<Frame> edge_frames() {
    std::vector<Frame> frames;
    Frame f;
    f.screen.fill({.ch = ' ', .attr = TextAttribute{0x17}});
    f.cursor = {.position = {.row = Row{0}, .col = Col{0}}, .visible = true};
    frames.push_back(f);
    const Position corner{.row = Row{24}, .col = Col{79}};
    f.screen.at(corner) = {.ch = 0xD9, .attr = TextAttribute{0x1E}};
    frames.push_back(f);
    f.screen.at(corner) = {.ch = 'Z', .attr = TextAttribute{0x4F}};
    f.cursor = {.position = corner, .visible = true};
    frames.push_back(f);
    for (int r = 0; r < console::screen_rows; ++r) {
        f.screen.at({.row = Row{r}, .col = Col{79}}) = {.ch = 0xB3, .attr = TextAttribute{0x2A}};
        f.screen.at({.row = Row{r}, .col = Col{0}}) = {.ch = 0xB3, .attr = TextAttribute{0x2A}};
    }
    f.cursor = {.position = {.row = Row{24}, .col = Col{0}}, .visible = false};
    frames.push_back(f);
    // Blanks that differ only in their foreground: nothing to see, but under the cursor.
    f.screen.at({.row = Row{3}, .col = Col{5}}) = {.ch = ' ', .attr = TextAttribute{0x1C}};
    f.cursor = {.position = {.row = Row{3}, .col = Col{5}}, .visible = true};
    frames.push_back(f);
    return frames;
}

// Random rectangles of random characters and attributes, with runs that invite repeats and
// erases: a fixed seed, so a failure repeats.
std::vector<Frame> random_frames(unsigned seed, int count) {
    std::mt19937 rng(seed);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<Frame> frames;
    Frame f;
    for (int n = 0; n < count; ++n) {
        const int changes = pick(1, 6);
        for (int k = 0; k < changes; ++k) {
            const int top = pick(0, 24);
            const int left = pick(0, 79);
            const int height = pick(1, 25 - top);
            const int width = pick(1, 80 - left);
            const int style = pick(0, 3);
            const auto attr = TextAttribute{static_cast<std::uint8_t>(pick(0, 255))};
            const auto fill = static_cast<std::uint8_t>(pick(0, 255));
            for (int r = top; r < top + height; ++r) {
                for (int c = left; c < left + width; ++c) {
                    Cell& cell = f.screen.at({.row = Row{r}, .col = Col{c}});
                    switch (style) {
                        case 0:  // blanks of one colour
                            cell = {.ch = static_cast<std::uint8_t>(pick(0, 1) != 0 ? ' ' : 0),
                                    .attr = attr};
                            break;
                        case 1:  // one repeated character
                            cell = {.ch = fill, .attr = attr};
                            break;
                        case 2:  // noise
                            cell = {.ch = static_cast<std::uint8_t>(pick(0, 255)),
                                    .attr = TextAttribute{static_cast<std::uint8_t>(pick(0, 255))}};
                            break;
                        default:  // only the colours change
                            cell.attr = attr;
                            break;
                    }
                }
            }
        }
        f.cursor = {.position = {.row = Row{pick(0, 24)}, .col = Col{pick(0, 79)}},
                    .visible = pick(0, 3) != 0};
        frames.push_back(f);
    }
    return frames;
}

// What the renderer is told of the terminal.
struct TerminalSetup {
    const char* name;
    TerminalFeatures features;
    bool told_size = false;          // the window's size, so that an 80-column one is known as such
    Repeats repeat = Repeats::none;  // what the terminal has said it repeats (REP)
};

// What xterm's entry lists, as the profile gives it for a terminal in raw mode.
constexpr TerminalFeatures xterm_features{.erase_characters = true,
                                          .bare_line_feed = true,
                                          .empty_parameters = true,
                                          .last_column_wraps = true,
                                          .holds_wrap = true,
                                          .inserts_blank = true};

constexpr std::array<TerminalSetup, 5> setups = {{
    {.name = "plain", .features = {}},
    {.name = "erase", .features = {.erase_characters = true}},
    {.name = "xterm", .features = xterm_features, .told_size = true},
    {.name = "xterm_repeat", .features = xterm_features, .told_size = true, .repeat = Repeats::all},
    {.name = "ascii_repeat",
     .features = xterm_features,
     .told_size = true,
     .repeat = Repeats::ascii},
}};

void PrintTo(const TerminalSetup& setup, std::ostream* os) {
    *os << setup.name;
}

using Param = std::tuple<ColorMode, TerminalSetup, int /*rows*/, int /*cols*/>;

class RendererInTerminal : public ::testing::TestWithParam<Param> {
protected:
    [[nodiscard]] ColorMode mode() const { return std::get<0>(GetParam()); }
    [[nodiscard]] Renderer make_renderer() const {
        const TerminalSetup& setup = std::get<1>(GetParam());
        Renderer r{mode(), setup.features};
        tell_size(r, std::get<2>(GetParam()), std::get<3>(GetParam()));
        r.allow_repeat(setup.repeat);
        return r;
    }
    void tell_size(Renderer& r, int rows, int cols) const {
        if (std::get<1>(GetParam()).told_size) {
            r.set_window(TerminalSize{.rows = rows, .cols = cols});
        }
    }
    [[nodiscard]] VirtualTerminal make_terminal() const {
        VirtualTerminal vt(std::get<2>(GetParam()), std::get<3>(GetParam()));
        // Something already on the screen, as a shell leaves it; outside the picture it must
        // survive, inside it must be painted over without any clearing.
        std::string before = "\x1b[33;44m";
        for (int r = 0; r < vt.rows(); ++r) {
            before += std::string(static_cast<std::size_t>(vt.cols()), '#');
            if (r + 1 < vt.rows()) {
                before += "\r\n";
            }
        }
        before += "\x1b[4;7H";
        vt.feed(before);
        return vt;
    }

    static ::testing::AssertionResult outside_untouched(const VirtualTerminal& vt) {
        for (int r = 0; r < vt.rows(); ++r) {
            for (int c = 0; c < vt.cols(); ++c) {
                if (r < console::screen_rows && c < console::screen_cols) {
                    continue;
                }
                const VTermScreenCell cell = vt.cell(r, c);
                if (cell.chars[0] != '#' || !VTERM_COLOR_IS_INDEXED(&cell.bg) ||
                    cell.bg.indexed.idx != 4) {
                    return ::testing::AssertionFailure()
                           << "row " << r << " col " << c << " was written over";
                }
            }
        }
        return ::testing::AssertionSuccess();
    }

    void replay(const std::vector<Frame>& frames, Renderer& renderer, VirtualTerminal& vt,
                const char* what) {
        const Checker checker(mode());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            vt.feed(renderer.frame(frames[i].screen, frames[i].cursor));
            ASSERT_TRUE(checker.shows(vt, frames[i])) << what << " frame " << i;
        }
        EXPECT_TRUE(outside_untouched(vt)) << what;
    }
};

TEST_P(RendererInTerminal, ReproducesConsoleFrames) {
    const std::vector<Frame> frames = console_frames();
    ASSERT_GT(frames.size(), 10U);
    Renderer renderer = make_renderer();
    VirtualTerminal vt = make_terminal();
    replay(frames, renderer, vt, "console");
}

TEST_P(RendererInTerminal, ReproducesEveryCodeAndAttribute) {
    Renderer renderer = make_renderer();
    VirtualTerminal vt = make_terminal();
    Frame f = all_codes_frame();
    std::vector<Frame> frames{f};
    // The same picture shifted by one cell: every cell changes, in place.
    for (int r = 0; r < console::screen_rows; ++r) {
        for (int c = 0; c < console::screen_cols; ++c) {
            Cell& cell = f.screen.at({.row = Row{r}, .col = Col{c}});
            cell.ch = static_cast<std::uint8_t>(cell.ch + 1);
        }
    }
    frames.push_back(f);
    replay(frames, renderer, vt, "all codes");
}

TEST_P(RendererInTerminal, ReproducesEdgeFrames) {
    Renderer renderer = make_renderer();
    VirtualTerminal vt = make_terminal();
    replay(edge_frames(), renderer, vt, "edges");
}

class RendererInTerminalRandom : public RendererInTerminal {};

TEST_P(RendererInTerminalRandom, ReproducesRandomFrames) {
    Renderer renderer = make_renderer();
    VirtualTerminal vt = make_terminal();
    replay(random_frames(4711, 60), renderer, vt, "random");
}

// After a resize the terminal's contents are not to be trusted: invalidate, then the next frame
// repaints everything, also onto a terminal that has scrambled or lost the picture.
TEST_P(RendererInTerminal, RepaintsAfterResize) {
    const std::vector<Frame> frames = console_frames();
    Renderer renderer = make_renderer();
    VirtualTerminal vt = make_terminal();
    const std::size_t half = frames.size() / 2;
    const Checker checker(mode());
    for (std::size_t i = 0; i < half; ++i) {
        vt.feed(renderer.frame(frames[i].screen, frames[i].cursor));
    }
    for (const auto& [rows, cols] : {std::pair{30, 100}, std::pair{25, 80}, std::pair{40, 120}}) {
        vt.resize(rows, cols);
        vt.feed("\x1b[0;35m\x1b[2J\x1b[Hscrambled\x1b[?25h");
        renderer.invalidate();
        tell_size(renderer, rows, cols);
        const Frame& f = frames[half];
        vt.feed(renderer.frame(f.screen, f.cursor));
        ASSERT_TRUE(checker.shows(vt, f)) << rows << "x" << cols;
        for (std::size_t i = half + 1; i < frames.size(); ++i) {
            vt.feed(renderer.frame(frames[i].screen, frames[i].cursor));
            ASSERT_TRUE(checker.shows(vt, frames[i])) << rows << "x" << cols << " frame " << i;
        }
    }
}

// What restore sends leaves default colours and a visible cursor where the window's cursor is.
TEST_P(RendererInTerminal, RestoreLeavesTerminalUsable) {
    Renderer renderer = make_renderer();
    VirtualTerminal vt = make_terminal();
    const Frame f = all_codes_frame();
    vt.feed(
        renderer.frame(f.screen, {.position = {.row = Row{3}, .col = Col{9}}, .visible = false}));
    const CursorState at{.position = {.row = Row{7}, .col = Col{12}}, .visible = false};
    vt.feed(renderer.restore_bytes(at).view());
    vt.feed("x");
    const VTermScreenCell cell = vt.cell(7, 12);
    EXPECT_EQ(cell.chars[0], U'x');
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
    EXPECT_EQ(cell.attrs.blink, 0U);
    EXPECT_EQ(cell.attrs.reverse, 0U);
    EXPECT_EQ(cell.attrs.bold, 0U);
    EXPECT_TRUE(vt.cursor_visible());
}

// The display may send only the newest of several frames, or the bytes of several in one
// write: either way the terminal ends on the newest picture, exactly.
TEST_P(RendererInTerminal, SkippedOrMergedFramesEndOnTheNewest) {
    std::vector<Frame> frames = console_frames();
    const std::vector<Frame> random = random_frames(99, 24);
    frames.insert(frames.end(), random.begin(), random.end());
    const Checker checker(mode());
    for (const std::size_t stride : {2U, 3U, 7U}) {
        Renderer skipping = make_renderer();
        VirtualTerminal shown_newest = make_terminal();
        Renderer merging = make_renderer();
        VirtualTerminal shown_merged = make_terminal();
        std::string pending;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const Frame& f = frames[i];
            pending += merging.frame(f.screen, f.cursor);
            if ((i + 1) % stride != 0 && i + 1 != frames.size()) {
                continue;
            }
            shown_newest.feed(skipping.frame(f.screen, f.cursor));
            ASSERT_TRUE(checker.shows(shown_newest, f)) << "every " << stride << ", frame " << i;
            shown_merged.feed(pending);
            pending.clear();
            ASSERT_TRUE(checker.shows(shown_merged, f)) << stride << " merged, frame " << i;
        }
        EXPECT_TRUE(outside_untouched(shown_newest));
        EXPECT_TRUE(outside_untouched(shown_merged));
    }
}

std::string param_name(const ::testing::TestParamInfo<Param>& info) {
    static constexpr std::array<const char*, 4> modes = {"truecolor", "palette256", "palette16",
                                                         "monochrome"};
    const auto& [mode, setup, rows, cols] = info.param;
    std::string name = modes[static_cast<std::size_t>(mode)];
    name += std::string{"_"} + setup.name;
    name += "_" + std::to_string(rows) + "x" + std::to_string(cols);
    return name;
}

// Every colour mode with every set-up, on terminals of these sizes.
std::vector<Param> params(std::initializer_list<std::pair<int, int>> sizes) {
    std::vector<Param> out;
    for (const ColorMode mode : {ColorMode::truecolor, ColorMode::palette256, ColorMode::palette16,
                                 ColorMode::monochrome}) {
        for (const TerminalSetup& setup : setups) {
            for (const auto& [rows, cols] : sizes) {
                out.emplace_back(mode, setup, rows, cols);
            }
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Modes, RendererInTerminal,
                         ::testing::ValuesIn(params({{25, 80}, {25, 100}, {30, 80}, {30, 100}})),
                         param_name);
// Many frames each: the two sizes at the extremes are enough.
INSTANTIATE_TEST_SUITE_P(Modes, RendererInTerminalRandom,
                         ::testing::ValuesIn(params({{25, 80}, {30, 100}})), param_name);

// A terminal of ASCII: the boxes in its own line drawing, switched on by a G0 designation
// (xterm) or by a shift to G1 (vt100), or made of ASCII where it has none. Every frame must
// show as the glyphs' forms say, in exact colours, also after a repaint onto a terminal that
// a cut frame left drawing lines.
enum class Lines : std::uint8_t { none, xterm, vt100 };
using AsciiParam = std::tuple<Lines, TerminalFeatures>;

TextEncoding ascii_encoding(Lines lines) {
    constexpr std::string_view acsc = "``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
    switch (lines) {
        case Lines::xterm:
            return {
                .charset = Charset::ascii,
                .line_drawing = line_drawing_from(acsc, "\x1b(0", "\x1b(B", "", Charset::ascii)};
        case Lines::vt100:
            return {.charset = Charset::ascii,
                    .line_drawing =
                        line_drawing_from(acsc, "\x0e", "\x0f", "\x1b(B\x1b)0", Charset::ascii)};
        case Lines::none:
            break;
    }
    return {.charset = Charset::ascii};
}

class RendererInAsciiTerminal : public ::testing::TestWithParam<AsciiParam> {};

TEST_P(RendererInAsciiTerminal, ShowsEachGlyphsForm) {
    const auto [lines, features] = GetParam();
    const TextEncoding encoding = ascii_encoding(lines);
    std::vector<Frame> frames = console_frames();
    for (const std::vector<Frame>& more :
         {edge_frames(), std::vector<Frame>{all_codes_frame()}, random_frames(11, 30)}) {
        frames.insert(frames.end(), more.begin(), more.end());
    }
    Renderer renderer(ColorMode::palette16, features, encoding);
    VirtualTerminal vt(console::screen_rows, console::screen_cols, false);
    const Checker checker(ColorMode::palette16, encoding);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (i == frames.size() / 2 && lines != Lines::none) {
            // A frame cut short: the line drawing left on, as far as it got.
            vt.feed(lines == Lines::xterm ? "\x1b(0lqk" : "\x1b)0\x0elqk");
            renderer.invalidate();
        }
        vt.feed(renderer.frame(frames[i].screen, frames[i].cursor));
        ASSERT_TRUE(checker.shows(vt, frames[i])) << "frame " << i;
    }
}

std::string ascii_param_name(const ::testing::TestParamInfo<AsciiParam>& info) {
    static constexpr std::array<const char*, 3> names = {"ascii", "xterm_lines", "vt100_lines"};
    return std::string{names.at(static_cast<std::size_t>(std::get<0>(info.param)))} +
           (std::get<1>(info.param).erase_characters ? "_erase" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RendererInAsciiTerminal,
    ::testing::Combine(::testing::Values(Lines::none, Lines::xterm, Lines::vt100),
                       ::testing::Values(TerminalFeatures{},
                                         TerminalFeatures{.erase_characters = true})),
    ascii_param_name);

// What a plain VT220-class terminal makes of a stream. It knows CR, LF and BS, the cursor
// position and the four relative moves, the erases, showing and hiding the cursor, and the
// attributes bold, underline, blink and reverse with their resets. Any other sequence (a
// colour, a column address, a repeat) has no effect there: it is dropped, whole.
struct PlainTerminalStream {
    std::string bytes;
    int dropped = 0;
};

PlainTerminalStream as_plain_terminal_sees(std::string_view in) {
    constexpr std::array<std::string_view, 10> known_sgr = {"",  "0",  "1",  "4",  "5",
                                                            "7", "22", "24", "25", "27"};
    auto sgr_known = [&known_sgr](std::string_view params) {
        while (true) {
            const std::size_t semi = params.find(';');
            const std::string_view p = params.substr(0, semi);
            if (std::find(known_sgr.begin(), known_sgr.end(), p) == known_sgr.end()) {
                return false;
            }
            if (semi == std::string_view::npos) {
                return true;
            }
            params.remove_prefix(semi + 1);
        }
    };
    PlainTerminalStream out;
    std::size_t i = 0;
    while (i < in.size()) {
        if (in[i] != '\x1b' || i + 1 >= in.size() || in[i + 1] != '[') {
            out.bytes += in[i++];
            continue;
        }
        std::size_t end = i + 2;
        while (end < in.size() && (in[end] < 0x40 || in[end] > 0x7E)) {
            ++end;
        }
        const std::string_view seq = in.substr(i, end - i + 1);
        const std::string_view params = seq.substr(2, seq.size() - 3);
        const char final_byte = seq.back();
        const bool known =
            params.starts_with('?') ? params == "?25" && (final_byte == 'h' || final_byte == 'l')
            : final_byte == 'm'
                ? sgr_known(params)
                : std::string_view{"ABCDHfJKX"}.find(final_byte) != std::string_view::npos;
        if (known) {
            out.bytes += seq;
        } else {
            ++out.dropped;
        }
        i = end + 1;
    }
    return out;
}

class RendererOnPlainTerminal : public ::testing::TestWithParam<TerminalFeatures> {};

// Without colour, and with only the features the profile grants, the picture on a terminal
// that knows nothing beyond the VT220's sequences is still exact: nothing the renderer relies
// on is lost on it.
TEST_P(RendererOnPlainTerminal, ShowsEveryFrameExactly) {
    const TerminalFeatures features = GetParam();
    std::vector<Frame> frames = console_frames();
    for (const std::vector<Frame>& more :
         {edge_frames(), std::vector<Frame>{all_codes_frame()}, random_frames(7, 30)}) {
        frames.insert(frames.end(), more.begin(), more.end());
    }
    Renderer renderer(ColorMode::monochrome, features);
    VirtualTerminal vt(console::screen_rows, console::screen_cols);
    const Checker checker(ColorMode::monochrome);
    int dropped = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const PlainTerminalStream seen =
            as_plain_terminal_sees(renderer.frame(frames[i].screen, frames[i].cursor));
        dropped += seen.dropped;
        vt.feed(seen.bytes);
        ASSERT_TRUE(checker.shows(vt, frames[i]))
            << "frame " << i << ", " << dropped << " sequences dropped so far";
    }
}

INSTANTIATE_TEST_SUITE_P(Features, RendererOnPlainTerminal,
                         ::testing::Values(TerminalFeatures{},
                                           TerminalFeatures{.erase_characters = true}),
                         [](const ::testing::TestParamInfo<TerminalFeatures>& p) {
                             return std::string{p.param.erase_characters ? "erase" : "no_erase"};
                         });

// What a terminal whose last column wraps at once (am without xenl) makes of a stream: the
// emulator holds the wrap instead, so after each character written in the last column the
// cursor is moved on to the next row's start, scrolling the window where that was its last
// row.
void feed_wrapping_at_once(VirtualTerminal& vt, std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t end = i + 1;
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead == 0x1B && end < bytes.size() && bytes[end] == '[') {
            end = bytes.find_first_of("@ABCDGHJKXabdhlm", end);
            end = end == std::string_view::npos ? bytes.size() : end + 1;
        } else {
            while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) {
                ++end;
            }
        }
        const bool printable = lead >= 0x20 && lead != 0x7F;
        const bool in_last_column = vt.cursor().col == vt.cols() - 1;
        vt.feed(bytes.substr(i, end - i));
        if (printable && in_last_column) {
            vt.feed("\r\n");
        }
        i = end;
    }
}

struct WrapCase {
    const char* name;
    bool inserts_blank;
    int rows;
};

void PrintTo(const WrapCase& c, std::ostream* os) {
    *os << c.name;
}

class RendererOnWrappingTerminal : public ::testing::TestWithParam<WrapCase> {};

// Told that the window is exactly 80 columns wide, the renderer finds the cursor at the next
// row's start after the last column, and never writes the bottom-right cell where that would
// scroll the window: it inserts it, or (without the insert) leaves it out.
TEST_P(RendererOnWrappingTerminal, ShowsEveryFrameWithoutScrolling) {
    const WrapCase& c = GetParam();
    std::vector<Frame> frames = console_frames();
    for (const std::vector<Frame>& more :
         {edge_frames(), std::vector<Frame>{all_codes_frame()}, random_frames(11, 30)}) {
        frames.insert(frames.end(), more.begin(), more.end());
    }
    TerminalFeatures features = xterm_features;
    features.holds_wrap = false;
    features.inserts_blank = c.inserts_blank;
    Renderer renderer(ColorMode::palette16, features);
    renderer.set_window(TerminalSize{.rows = c.rows, .cols = console::screen_cols});
    VirtualTerminal vt(c.rows, console::screen_cols);
    const emulated::ScreenChecker checker(ColorMode::palette16);
    const bool left_out = !c.inserts_blank && c.rows == console::screen_rows;
    const std::optional<Position> corner =
        left_out ? std::optional<Position>{Position{.row = Row{24}, .col = Col{79}}} : std::nullopt;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        feed_wrapping_at_once(vt, renderer.frame(frames[i].screen, frames[i].cursor));
        const std::string faults = checker.faults(vt, frames[i].screen, frames[i].cursor, corner);
        ASSERT_EQ(faults, "") << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Corners, RendererOnWrappingTerminal,
    ::testing::Values(WrapCase{"inserted", true, 25}, WrapCase{"rows_below", true, 30},
                      WrapCase{"left_out", false, 25}, WrapCase{"left_out_rows_below", false, 30}),
    [](const ::testing::TestParamInfo<WrapCase>& p) { return std::string{p.param.name}; });

// Small changes cost little: the picture is right and the bytes stay within a budget that
// leaves the renderer free to choose its sequences.
struct BudgetCase {
    const char* name;
    void (*change)(Frame&);
    std::size_t budget;
    // Without erases every blank's colours are known, so the cursor can land on any.
    TerminalSetup setup = setups[0];
};

// A frame around the whole screen, its inside of another colour: a window opening.
void open_framed_window(Frame& f) {
    for (int r = 0; r < console::screen_rows; ++r) {
        for (int c = 0; c < console::screen_cols; ++c) {
            const bool top = r == 0;
            const bool bottom = r == console::screen_rows - 1;
            const bool side = c == 0 || c == console::screen_cols - 1;
            std::uint8_t ch = ' ';
            if (top || bottom) {
                ch = side ? (top ? (c == 0 ? 0xDA : 0xBF) : (c == 0 ? 0xC0 : 0xD9)) : 0xC4;
            } else if (side) {
                ch = 0xB3;
            }
            const bool edge = top || bottom || side;
            f.screen.at({.row = Row{r}, .col = Col{c}}) = {
                .ch = ch, .attr = TextAttribute{static_cast<std::uint8_t>(edge ? 0x0F : 0x2F)}};
        }
    }
}

void PrintTo(const BudgetCase& c, std::ostream* os) {
    *os << c.name;
}

const std::array<BudgetCase, 12> budget_cases = {{
    {"CursorMovedDown", [](Frame& f) { f.cursor.position.row = Row{2}; }, 3},
    {"CursorHidden", [](Frame& f) { f.cursor.visible = false; }, 6},
    {"OneCharacter",
     [](Frame& f) {
         f.screen.at({.row = Row{10}, .col = Col{40}}) = {.ch = 'X', .attr = TextAttribute{0x1F}};
     },
     24},
    {"OneCharacterInAnotherColour",
     [](Frame& f) {
         f.screen.at({.row = Row{10}, .col = Col{40}}) = {.ch = 'X', .attr = TextAttribute{0x1E}};
     },
     29},
    // Printed through, the colour set once.
    {"RunOfOneCharacter",
     [](Frame& f) {
         for (int c = 10; c < 30; ++c) {
             f.screen.at({.row = Row{0}, .col = Col{c}}) = {.ch = '=', .attr = TextAttribute{0x1E}};
         }
     },
     44},
    // New words between spaces that stay: the short gaps are printed through, not moved over.
    {"WordsBetweenUnchangedSpaces",
     [](Frame& f) {
         const std::string_view words = "a bb c dd e ff g hh i";
         for (std::size_t i = 0; i < words.size(); ++i) {
             if (words[i] != ' ') {
                 f.screen.at({.row = Row{10}, .col = Col{20 + static_cast<int>(i)}}) = {
                     .ch = static_cast<std::uint8_t>(words[i]), .attr = TextAttribute{0x1F}};
             }
         }
     },
     46},
    // A window's worth of blanks in another colour: erased, not printed.
    {"BlockOfBlanks",
     [](Frame& f) {
         for (int r = 5; r < 18; ++r) {
             for (int c = 22; c < 60; ++c) {
                 f.screen.at({.row = Row{r}, .col = Col{c}}) = {.ch = ' ',
                                                                .attr = TextAttribute{0x4F}};
             }
         }
     },
     140, setups[1]},
    // Drawn pen by pen: the frame's cells, then the inside's, two colour changes in all.
    {"FramedWindowPenByPen", open_framed_window, 1000, setups[1]},
    {"ErasesToTheRowsEnd",
     [](Frame& f) {
         for (int c = 40; c < console::screen_cols; ++c) {
             f.screen.at({.row = Row{10}, .col = Col{c}}) = {.ch = ' ',
                                                             .attr = TextAttribute{0x4F}};
         }
     },
     31, setups[2]},
    {"RepeatsARunOfOneCharacter",
     [](Frame& f) {
         for (int c = 10; c < 70; ++c) {
             f.screen.at({.row = Row{0}, .col = Col{c}}) = {.ch = 0xC4,
                                                            .attr = TextAttribute{0x1E}};
         }
     },
     40, setups[3]},
    {"LineFeedKeepsTheColumn",
     [](Frame& f) {
         for (const int r : {5, 6}) {
             f.screen.at({.row = Row{r}, .col = Col{30}}) = {.ch = 'X',
                                                             .attr = TextAttribute{0x1F}};
         }
     },
     26, setups[2]},
    // A letter typed at the cursor, which goes on: the cursor stays shown.
    {"LetterTypedAtTheCursor",
     [](Frame& f) {
         f.screen.at({.row = Row{0}, .col = Col{0}}) = {.ch = 'P', .attr = TextAttribute{0x1F}};
         f.cursor.position.col = Col{1};
     },
     4, setups[2]},
}};

class RendererBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(RendererBudget, DrawsTheChangeWithinBudget) {
    const BudgetCase& c = GetParam();
    Renderer renderer(ColorMode::palette16, c.setup.features);
    if (c.setup.told_size) {
        renderer.set_window(
            TerminalSize{.rows = console::screen_rows, .cols = console::screen_cols});
    }
    renderer.allow_repeat(c.setup.repeat);
    VirtualTerminal vt(console::screen_rows, console::screen_cols);
    const Checker checker(ColorMode::palette16);
    Frame f;
    f.screen.fill({.ch = ' ', .attr = TextAttribute{0x1F}});
    f.cursor = {.position = {.row = Row{0}, .col = Col{0}}, .visible = true};
    vt.feed(renderer.frame(f.screen, f.cursor));
    c.change(f);
    const std::string bytes = renderer.frame(f.screen, f.cursor);
    vt.feed(bytes);
    EXPECT_TRUE(checker.shows(vt, f));
    EXPECT_LE(bytes.size(), c.budget) << ::testing::PrintToString(bytes);
}

INSTANTIATE_TEST_SUITE_P(Changes, RendererBudget, ::testing::ValuesIn(budget_cases),
                         [](const ::testing::TestParamInfo<BudgetCase>& p) {
                             return std::string{p.param.name};
                         });

}  // namespace
}  // namespace kestrim::platform
