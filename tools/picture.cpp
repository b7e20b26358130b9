// Draws a screen of the story: the program plays the given keys on the headless devices, and
// the screen that waits for the key after them (or, with --final, the last screen of the run)
// is written with the PC's CGA colours and code page 437 glyphs. As SVG, the single-line box
// characters are drawn as lines, so that frames join whatever font shows the text; with --ppm
// it is the 640x400 raster of the VGA text mode in the project's own 8x16 font, the picture the
// web page draws. With --frames it prints, instead, the cells of every frame shown with the
// cursor (each key wait, and the last screen), one line each: the cells as hex byte pairs
// (character, attribute), then the cursor's row and column and what the key is awaited for
// ("choice", "none" at the last screen).
//
//   kestrim_picture [--final] [--ppm | --frames] [--keys KEYS] [--output FILE]
//
// KEYS are bytes as typed; \r, \e, \xHH and \\ stand for Enter, Esc, any byte and a
// backslash, and \kHH for a key without a character with scan code HH (\k48 is Up). The
// default shows the first scene with the invalid-choice window over it.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "kestrim/console/break_flag.hpp"
#include "kestrim/console/cga_palette.hpp"
#include "kestrim/console/cp437.hpp"
#include "kestrim/console/screen.hpp"
#include "kestrim/headless/headless.hpp"
#include "kestrim/raster/raster.hpp"
#include "run.hpp"

namespace {

namespace con = kestrim::console;
using kestrim::platform::HeadlessDevices;

constexpr int cell_width = 9;
constexpr int cell_height = 18;
constexpr int font_size = 15;
constexpr int baseline = 14;  // from the top of a cell

std::string hex_color(int pc_color) {
    const con::Rgb c = con::cga_color(pc_color);
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "#%02X%02X%02X", c.r, c.g, c.b);
    return text.data();
}

// Which arms of a single-line box character reach the cell's edges.
struct Arms {
    bool up, down, left, right;
};

std::optional<Arms> box_arms(std::uint8_t glyph) {
    switch (glyph) {
        case 0xB3:
            return Arms{true, true, false, false};
        case 0xC4:
            return Arms{false, false, true, true};
        case 0xDA:
            return Arms{false, true, false, true};
        case 0xBF:
            return Arms{false, true, true, false};
        case 0xC0:
            return Arms{true, false, false, true};
        case 0xD9:
            return Arms{true, false, true, false};
        case 0xC3:
            return Arms{true, true, false, true};
        case 0xB4:
            return Arms{true, true, true, false};
        case 0xC2:
            return Arms{false, true, true, true};
        case 0xC1:
            return Arms{true, false, true, true};
        case 0xC5:
            return Arms{true, true, true, true};
        default:
            return std::nullopt;
    }
}

std::string xml_escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

const con::Cell& at(const con::Screen& s, int r, int c) {
    return s.at({.row = con::Row{r}, .col = con::Col{c}});
}

bool drawn_as_text(std::uint8_t glyph) {
    return !con::cp437_blank(glyph) && !box_arms(glyph);
}

// The lines of one box character as path data.
void append_box(std::ostringstream& d, Arms arms, int r, int c) {
    const int top = r * cell_height;
    const int left = c * cell_width;
    const double mx = left + cell_width / 2.0;
    const double my = top + cell_height / 2.0;
    if (arms.up || arms.down) {
        d << 'M' << mx << ' ' << (arms.up ? top : my) << 'V'
          << (arms.down ? top + cell_height : my);
    }
    if (arms.left || arms.right) {
        d << 'M' << (arms.left ? left : mx) << ' ' << my << 'H'
          << (arms.right ? left + cell_width : mx);
    }
}

// The box lines of each foreground colour, as path data.
using BoxLines = std::array<std::ostringstream, 16>;

void open_svg(std::ostringstream& out) {
    const int width = con::screen_cols * cell_width;
    const int height = con::screen_rows * cell_height;
    out << R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" << width << R"(" height=")"
        << height << R"(" viewBox="0 0 )" << width << ' ' << height << R"(">)" << '\n';
    out << R"(<g font-family="'DejaVu Sans Mono', 'Liberation Mono', Consolas, monospace" )"
        << R"(font-size=")" << font_size << R"(" xml:space="preserve">)" << '\n';
}

// A row's backgrounds, a rectangle for each run of one colour.
void append_backgrounds(std::ostringstream& out, const con::Screen& screen, int r) {
    for (int c = 0; c < con::screen_cols;) {
        const int bg = at(screen, r, c).attr.background();
        int end = c + 1;
        while (end < con::screen_cols && at(screen, r, end).attr.background() == bg) {
            ++end;
        }
        out << "<rect x=\"" << c * cell_width << "\" y=\"" << r * cell_height << "\" width=\""
            << (end - c) * cell_width << "\" height=\"" << cell_height << "\" fill=\""
            << hex_color(bg) << "\"/>\n";
        c = end;
    }
}

// A row's box characters as lines through the middle of their cells.
void collect_boxes(BoxLines& lines, const con::Screen& screen, int r) {
    for (int c = 0; c < con::screen_cols; ++c) {
        const con::Cell& cell = at(screen, r, c);
        if (const auto arms = box_arms(cell.ch)) {
            append_box(lines[static_cast<std::size_t>(cell.attr.foreground())], *arms, r, c);
        }
    }
}

// The last column of the run of text in one colour that starts at `c`: blanks inside it join
// it, a box character ends it.
int text_run_end(const con::Screen& screen, int r, int c) {
    const int fg = at(screen, r, c).attr.foreground();
    int last = c;
    for (int end = c + 1; end < con::screen_cols && !box_arms(at(screen, r, end).ch); ++end) {
        const con::Cell& cell = at(screen, r, end);
        if (drawn_as_text(cell.ch)) {
            if (cell.attr.foreground() != fg) {
                break;
            }
            last = end;
        }
    }
    return last;
}

// A row's text, one element for each run of glyphs in one colour, stretched to its cells.
void append_text(std::ostringstream& out, const con::Screen& screen, int r) {
    for (int c = 0; c < con::screen_cols;) {
        if (!drawn_as_text(at(screen, r, c).ch)) {
            ++c;
            continue;
        }
        const int last = text_run_end(screen, r, c);
        std::string text;
        for (int i = c; i <= last; ++i) {
            text += con::cp437_to_utf8(at(screen, r, i).ch);
        }
        out << "<text x=\"" << c * cell_width << "\" y=\"" << r * cell_height + baseline
            << "\" textLength=\"" << (last - c + 1) * cell_width
            << R"(" lengthAdjust="spacing" fill=")" << hex_color(at(screen, r, c).attr.foreground())
            << "\">" << xml_escaped(text) << "</text>\n";
        c = last + 1;
    }
}

void append_box_paths(std::ostringstream& out, const BoxLines& lines) {
    for (int color = 0; color < 16; ++color) {
        const std::string d = lines[static_cast<std::size_t>(color)].str();
        if (!d.empty()) {
            out << "<path stroke=\"" << hex_color(color)
                << R"(" stroke-width="1.5" fill="none" d=")" << d << "\"/>\n";
        }
    }
}

void append_cursor(std::ostringstream& out, const con::Screen& screen, con::CursorState cursor) {
    if (!cursor.visible) {
        return;
    }
    const int r = cursor.position.row.value;
    const int c = cursor.position.col.value;
    out << "<rect x=\"" << c * cell_width << "\" y=\"" << (r + 1) * cell_height - 3 << "\" width=\""
        << cell_width << R"(" height="2" fill=")" << hex_color(at(screen, r, c).attr.foreground())
        << "\"/>\n";
}

// The screen in layers: every row's backgrounds and text, then the box lines over them, then
// the cursor.
std::string svg(const con::Screen& screen, con::CursorState cursor) {
    std::ostringstream out;
    open_svg(out);
    BoxLines lines;
    for (int r = 0; r < con::screen_rows; ++r) {
        append_backgrounds(out, screen, r);
        collect_boxes(lines, screen, r);
        append_text(out, screen, r);
    }
    append_box_paths(out, lines);
    append_cursor(out, screen, cursor);
    out << "</g>\n</svg>\n";
    return out.str();
}

std::optional<std::uint8_t> hex_byte(std::string_view keys, std::size_t at) {
    if (keys.size() < at + 2) {
        return std::nullopt;
    }
    int value = 0;
    const char* first = keys.data() + at;
    const auto [end, error] = std::from_chars(first, first + 2, value, 16);
    if (error != std::errc{} || end != first + 2) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

std::optional<con::KeyEvent> escaped_key(std::string_view keys, std::size_t& i) {
    switch (keys[i]) {
        case 'r':
            return con::KeyEvent::character('\r');
        case 'e':
            return con::KeyEvent::character(0x1B);
        case '\\':
            return con::KeyEvent::character('\\');
        case 'x':
        case 'k': {
            const auto byte = hex_byte(keys, i + 1);
            if (!byte) {
                return std::nullopt;
            }
            const bool extended = keys[i] == 'k';
            i += 2;
            return extended ? con::KeyEvent::extended(*byte) : con::KeyEvent::character(*byte);
        }
        default:
            return std::nullopt;
    }
}

std::optional<std::vector<con::KeyEvent>> parsed_keys(std::string_view keys) {
    std::vector<con::KeyEvent> out;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] != '\\') {
            out.push_back(con::KeyEvent::character(static_cast<std::uint8_t>(keys[i])));
            continue;
        }
        if (++i == keys.size()) {
            return std::nullopt;
        }
        const auto key = escaped_key(keys, i);
        if (!key) {
            return std::nullopt;
        }
        out.push_back(*key);
    }
    return out;
}

std::string ppm(const con::Screen& screen, con::CursorState cursor) {
    std::vector<std::uint8_t> rgba(kestrim::raster::rgba_size);
    kestrim::raster::draw_cells(screen, rgba);
    if (const auto mark = kestrim::raster::cursor_mark(screen, cursor)) {
        kestrim::raster::draw_cursor(*mark, rgba);
    }
    std::string out = "P6\n" + std::to_string(kestrim::raster::image_width) + ' ' +
                      std::to_string(kestrim::raster::image_height) + "\n255\n";
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        out.append(reinterpret_cast<const char*>(&rgba[i]), 3);
    }
    return out;
}

// One line of --frames: every cell's character and attribute as hex, the cursor, the wait.
std::string frame_line(const con::Screen& screen, con::CursorState cursor, con::KeyWait wait) {
    std::string line;
    std::array<char, 8> hex{};
    for (int r = 0; r < con::screen_rows; ++r) {
        for (int c = 0; c < con::screen_cols; ++c) {
            const con::Cell& cell = at(screen, r, c);
            std::snprintf(hex.data(), hex.size(), "%02x%02x", cell.ch, cell.attr.value);
            line += hex.data();
        }
    }
    line += ' ' + std::to_string(cursor.position.row.value) + ' ' +
            std::to_string(cursor.position.col.value) + ' ' +
            std::string(con::key_wait_name(wait)) + '\n';
    return line;
}

int usage() {
    std::cerr
        << "usage: kestrim_picture [--final] [--ppm | --frames] [--keys KEYS] [--output FILE]\n";
    return 2;
}

enum class Form : std::uint8_t { svg, ppm, frames };

struct Options {
    std::vector<con::KeyEvent> keys;
    std::string output;
    bool final_screen = false;
    Form form = Form::svg;
};

std::optional<Options> parsed_options(int argc, char** argv) {
    Options options;
    options.keys = *parsed_keys("xyzq");
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--final") {
            options.final_screen = true;
        } else if (arg == "--ppm" || arg == "--frames") {
            options.form = arg == "--ppm" ? Form::ppm : Form::frames;
        } else if (arg == "--keys" && i + 1 < argc) {
            auto keys = parsed_keys(argv[++i]);
            if (!keys) {
                return std::nullopt;
            }
            options.keys = std::move(*keys);
        } else if (arg == "--output" && i + 1 < argc) {
            options.output = argv[++i];
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// Plays the keys and gives what was asked for, or nothing when the run failed.
std::optional<std::string> drawn(const Options& options) {
    HeadlessDevices dev;
    dev.keyboard = kestrim::platform::ScriptedKeyboard(options.keys);
    std::optional<std::pair<con::Screen, con::CursorState>> waiting;
    std::string frames;
    dev.display.observe([&](const con::Screen& screen, con::CursorState cursor) {
        // The first frame shown with every key taken waits for the one after them.
        if (!waiting && dev.keyboard.remaining() == 0) {
            waiting.emplace(screen, cursor);
        }
        if (cursor.visible) {
            frames += frame_line(screen, cursor, dev.keyboard.expected());
        }
    });
    con::clear_break_request();
    const int code = kestrim::app::run_program(dev.devices());
    if (code != 0) {
        std::cerr << "kestrim_picture: the run ended with exit code " << code << '\n';
        return std::nullopt;
    }
    const auto& [screen, cursor] = options.final_screen || !waiting
                                       ? std::pair{dev.display.screen(), dev.display.cursor()}
                                       : *waiting;
    switch (options.form) {
        case Form::svg:
            return svg(screen, cursor);
        case Form::ppm:
            return ppm(screen, cursor);
        case Form::frames:
            return frames;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parsed_options(argc, argv);
    if (!options) {
        return usage();
    }
    const auto picture = drawn(*options);
    if (!picture) {
        return 1;
    }
    if (options->output.empty()) {
        std::cout << *picture;
        return std::cout ? 0 : 1;
    }
    std::ofstream file(options->output, std::ios::binary);
    file << *picture;
    if (!file.flush()) {
        std::cerr << "kestrim_picture: cannot write " << options->output << '\n';
        return 1;
    }
    return 0;
}
