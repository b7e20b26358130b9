// The console under random use: windows opened (inside and outside the legal ranges), written
// to, cleared and removed, keys and lines read from a scripted keyboard, tones played. The
// input is a key count, that many two-byte keys, then operations to the end.
//
// Every operation either raises one of the numbered errors that its arguments call for and
// changes nothing, or leaves a consistent console: the depth is what was opened minus what was
// removed, the cursor is inside the current window's inside, nothing outside that inside has
// changed, text lands where the PC's rules for line breaks, tabs and scrolling put it, and a
// removed window gives back exactly the screen it covered.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "kestrim/console/break_flag.hpp"
#include "kestrim/console/console.hpp"
#include "kestrim/headless/headless.hpp"

namespace {

namespace con = kestrim::console;
using con::Cell;
using con::Col;
using con::ErrorNumber;
using con::KeyEvent;
using con::Position;
using con::Row;
using con::Screen;
using con::TextAttribute;
using kestrim::fuzz::check;
using kestrim::fuzz::fail;
using kestrim::fuzz::Input;

constexpr int rows = con::screen_rows;
constexpr int cols = con::screen_cols;

// What the fuzzer believes about one open window.
struct ModelWindow {
    // The defaults from here to the cursor describe the full screen with the cursor at its top
    // left, and run() pushes such an entry as stack[0]. The default attribute therefore has to be
    // the one a fresh console writes in, because write() compares whole cells.
    TextAttribute text{};
    // The inside, in screen coordinates.
    int top = 0;
    int left = 0;
    int height = rows;
    int width = cols;
    // The cursor relative to the inside; col == width is past the right edge.
    int row = 0;
    int col = 0;
    // The screen as it was before the window opened.
    Screen before;
};

Cell& cell(Screen& s, int r, int c) {
    return s.at({.row = Row{r}, .col = Col{c}});
}

const Cell& cell(const Screen& s, int r, int c) {
    return s.at({.row = Row{r}, .col = Col{c}});
}

// The screen written by the PC's rules, to hold the console's text output against.
class TextModel {
public:
    // Both references are written through: the text goes into the given screen and the cursor
    // moves in the caller's window, where check_state() later reads it.
    TextModel(Screen& screen, ModelWindow& w) : s_(screen), w_(w) {}

    void write(std::string_view text) {
        for (const char c : text) {
            put(static_cast<std::uint8_t>(c));
        }
    }

private:
    // Works on inside coordinates and stops before `to`, so from == to blanks nothing.
    void blank(int row, int from, int to) {
        for (int c = from; c < to; ++c) {
            cell(s_, w_.top + row, w_.left + c) = {.ch = ' ', .attr = w_.text};
        }
    }

    // Moves to the start of the next row. On the last row the cursor's row stays put and the
    // contents move up instead.
    void line_break() {
        w_.col = 0;
        if (w_.row + 1 < w_.height) {
            ++w_.row;
            return;
        }
        // Going from the top down reads each row before it is overwritten. Whole cells move, so
        // attributes scroll along with the characters. With a height of 1 nothing is copied and
        // the only row is blanked below.
        for (int r = 0; r + 1 < w_.height; ++r) {
            for (int c = 0; c < w_.width; ++c) {
                cell(s_, w_.top + r, w_.left + c) = cell(s_, w_.top + r + 1, w_.left + c);
            }
        }
        blank(w_.height - 1, 0, w_.width);
    }

    void put(std::uint8_t ch) {
        // A full row wraps only when another byte arrives, so filling the last row exactly does
        // not scroll it. The wrap comes before the byte is looked at, line breaks included: in an
        // inside 10 wide, ten letters and a '\n' first wrap to the next row, then blank that row
        // and break again, two rows down in all.
        if (w_.col >= w_.width) {
            line_break();
        }
        if (ch == '\n') {
            // The rest of the row is erased, which shows after a '\r': "ab\rc\n" writes c over a,
            // and the break then wipes b.
            blank(w_.row, w_.col, w_.width);
            line_break();
        } else if (ch == '\r') {
            w_.col = 0;
        } else if (ch == '\t') {
            // Tab stops lie every 8 columns from the inside's left edge, and a tab already on a
            // stop goes on to the next: 3 leads to 8, and 8 to 16. The right edge cuts the last
            // one short: at width 20, column 17 leads to 20 instead of 24, and the wrap waits for
            // the next byte.
            const int next = std::min((w_.col / 8 + 1) * 8, w_.width);
            blank(w_.row, w_.col, next);
            w_.col = next;
        } else {
            // Every other byte, control codes included, is stored as a character cell.
            cell(s_, w_.top + w_.row, w_.left + w_.col) = {.ch = ch, .attr = w_.text};
            ++w_.col;
        }
    }

    Screen& s_;
    ModelWindow& w_;
};

// The fields are 64 bits wide because a requested window may hold any int: top + height can then
// pass the largest int without overflowing.
struct Rect {
    std::int64_t top, left, height, width;
};

// The bottom and right limits are exclusive, so a rectangle of height or width 0 contains no cell.
bool inside_rect(const Rect& r, int row, int col) {
    return row >= r.top && row < r.top + r.height && col >= r.left && col < r.left + r.width;
}

// Every cell outside the rectangle is the same on both screens.
void check_unchanged_outside(const Screen& before, const Screen& after, const Rect& keep,
                             const char* what) {
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            if (!inside_rect(keep, r, c) && !(cell(before, r, c) == cell(after, r, c))) {
                fail(what);
            }
        }
    }
}

// A window number: mostly near the legal range, now and then far outside it.
int window_number(Input& in) {
    // One byte chooses the number; the six highest values stand for the unusual cases.
    const std::uint8_t b = in.byte();
    switch (b) {
        case 0xFA:
            return -1;
        case 0xFB:
            return 128;
        case 0xFC:
            return 256 + 1;  // 1 once truncated to a byte
        case 0xFD:
            return std::numeric_limits<int>::min();
        case 0xFE:
            return std::numeric_limits<int>::max();
        case 0xFF:
            // Only this case takes more input, to reach any int.
            return static_cast<int>(in.word());
        default:
            // The remaining bytes, 0 to 249, give 0 to 129, which includes 0, 128 and 129 just
            // outside the legal 1 to 127. For example, 130 gives 0 and 249 gives 119.
            return b % 130;  // 0 to 129
    }
}

// One coordinate or size: a small signed value, or any int at all.
int geometry(Input& in, bool wide) {
    if (wide) {
        return static_cast<int>(in.word());
    }
    // The byte is read as signed, so 0xFF becomes -1 and the range is -128 to 127.
    return static_cast<std::int8_t>(in.byte());
}

// Runs the real console on headless devices beside a model of it. Each operation is applied to
// both, the results are compared, and check_state() closes the step, so a method that changes the
// console must bring the top ModelWindow up to date before that call.
struct Fuzz {
    kestrim::platform::HeadlessDevices dev;
    // Has to stay below dev: members are initialised in declaration order, and this one is built
    // from dev's devices.
    con::Console console{dev.devices()};
    // The same events the keyboard is given, kept so that read_key() can look up which one comes
    // next.
    std::vector<KeyEvent> script;
    std::vector<ModelWindow> stack;  // stack[0] is the full screen
    // The second byte of a key that reads as two. It is set when read_key() has returned the
    // leading 0 and is owed by the next read.
    std::optional<std::uint8_t> pending_scan;

    // The full screen at stack[0] is not an opened window, hence the 1 taken off.
    int depth() const { return static_cast<int>(stack.size()) - 1; }
    // Needs a stack that is not empty. The reference does not outlast a push or pop on the vector.
    ModelWindow& top() { return stack.back(); }

    Rect inside() {
        const ModelWindow& w = top();
        return {w.top, w.left, w.height, w.width};
    }

    void check_state() {
        check(console.depth() == depth(), "depth is not what was opened minus what was removed");
        const ModelWindow& w = top();
        const Position p = console.cursor();
        check(inside_rect({w.top, w.left, w.height, w.width}, p.row.value, p.col.value),
              "cursor outside the current window's inside");
        // The model's column may stand one past the right edge while a wrap is pending, but the
        // visible cursor stays on the last cell: at width 10, column 10 is shown as 9.
        const int shown_col = std::min(w.col, w.width - 1);
        check(p.row.value == w.top + w.row && p.col.value == w.left + shown_col,
              "cursor not where the text left it");
    }

    void open(const con::WindowSpec& request) {
        // Collects every error the request deserves. Several can apply at once, and any one of
        // them is accepted, so the order in which the console checks its arguments is left open.
        std::vector<ErrorNumber> allowed;
        if (request.number < 1 || request.number > 127) {
            allowed.push_back(ErrorNumber::bad_window_number);
        }
        // A frame attribute of 0 means no frame.
        const bool framed = request.frame.value != 0;
        const Rect r{request.top.value, request.left.value, request.height, request.width};
        // A frame takes one cell on each side, so 3 is the least size that leaves an inside of 1.
        const int least = framed ? 3 : 1;
        if (r.top < 0 || r.left < 0 || r.height < least || r.width < least ||
            r.top + r.height > rows || r.left + r.width > cols) {
            allowed.push_back(ErrorNumber::bad_rectangle);
        }
        if (depth() >= con::max_windows) {
            allowed.push_back(ErrorNumber::too_many_windows);
        }

        // A copy taken before the call. It shows whether a refusal left the screen alone, and
        // after a success it becomes the screen that removing this window must bring back.
        const Screen before = console.screen();
        try {
            console.open_window(request);
        } catch (const con::ConsoleError& e) {
            bool expected = false;
            for (const ErrorNumber n : allowed) {
                expected = expected || e.number() == n;
            }
            // With an empty list this is false for any error, so refusing a legal request fails
            // here too.
            check(expected, "open_window raised an error its arguments do not call for");
            check(console.screen() == before, "a refused window changed the screen");
            check_state();
            return;
        }
        check(allowed.empty(), "open_window accepted arguments it must refuse");

        // The model keeps only the inside. A framed window at row 2, column 5, 10 high and 40
        // wide, is stored as row 3, column 6, 8 high and 38 wide.
        const int margin = framed ? 1 : 0;
        stack.push_back({.text = request.text,
                         .top = request.top.value + margin,
                         .left = request.left.value + margin,
                         .height = request.height - 2 * margin,
                         .width = request.width - 2 * margin,
                         .before = before});
        const Screen& now = console.screen();
        // The limit is the whole requested rectangle, frame included, not the inside.
        check_unchanged_outside(before, now, r, "open_window drew outside its rectangle");
        const ModelWindow& w = top();
        for (int row = 0; row < w.height; ++row) {
            for (int c = 0; c < w.width; ++c) {
                check(cell(now, w.top + row, w.left + c) == Cell{.ch = ' ', .attr = w.text},
                      "a new window's inside is not blank in its attribute");
            }
        }
        if (framed) {
            check_frame(request, now);
        }
        check_state();
    }

    // Expects single box-drawing lines in the frame's attribute, with the header set into the top
    // line. Called only for an accepted framed window, so width is at least 3 and width - 2 below
    // cannot go negative.
    static void check_frame(const con::WindowSpec& request, const Screen& now) {
        const int top = request.top.value;
        const int left = request.left.value;
        const int bottom = top + request.height - 1;
        const int right = left + request.width - 1;
        const auto is = [&](int r, int c, std::uint8_t ch) {
            return cell(now, r, c) == Cell{.ch = ch, .attr = request.frame};
        };
        check(is(top, left, 0xDA) && is(top, right, 0xBF) && is(bottom, left, 0xC0) &&
                  is(bottom, right, 0xD9),
              "frame corners");
        for (int r = top + 1; r < bottom; ++r) {
            check(is(r, left, 0xB3) && is(r, right, 0xB3), "frame sides");
        }
        const std::string_view header = request.header.substr(
            0, std::min(request.header.size(), static_cast<std::size_t>(request.width - 2)));
        // Centres the header between the corners and gives an odd spare column to the left. Nine
        // characters in a width of 38 start at left + 1 + (37 - 9) / 2, which leaves 14 line cells
        // before them and 13 after.
        const int start = left + 1 + (request.width - 1 - static_cast<int>(header.size())) / 2;
        for (int c = left + 1; c < right; ++c) {
            check(is(bottom, c, 0xC4), "frame bottom line");
            // The distance from the header's start is negative before it and reaches its size
            // after it; both cases expect the plain line. An empty header gives a plain line
            // throughout.
            const int h = c - start;
            const bool in_header = h >= 0 && h < static_cast<int>(header.size());
            const std::uint8_t want =
                in_header ? static_cast<std::uint8_t>(header[static_cast<std::size_t>(h)]) : 0xC4;
            check(is(top, c, want), "frame top line or header");
        }
    }

    void write(std::string_view text) {
        // The model writes on a copy of the console's own screen, so comparing whole screens
        // afterwards also catches text that strays outside the window.
        Screen expected = console.screen();
        ModelWindow& w = top();
        TextModel(expected, w).write(text);
        console.write_text(text);
        check(console.screen() == expected, "write_text put text where the rules do not");
        check_state();
    }

    void remove() {
        // With nothing open the call must raise its error and leave both the screen and the
        // model's stack as they were.
        if (depth() == 0) {
            const Screen before = console.screen();
            try {
                console.remove_window();
            } catch (const con::ConsoleError& e) {
                check(e.number() == ErrorNumber::no_window_to_remove,
                      "removing with none open raised the wrong error");
                check(console.screen() == before, "a refused remove changed the screen");
                check_state();
                return;
            }
            fail("remove_window with none open did not raise 1209");
        }
        // Copied out because pop_back() destroys the entry that holds it.
        const Screen restored = top().before;
        console.remove_window();
        stack.pop_back();
        check(console.screen() == restored, "a removed window left the screen changed");
        // The window beneath is on top again, so this also checks that its cursor came back to
        // where its own text had left it.
        check_state();
    }

    void clear() {
        const Screen before = console.screen();
        console.clear_window();
        ModelWindow& w = top();
        // Clearing also sends the cursor home, and the model must follow before check_state()
        // compares the two.
        w.row = 0;
        w.col = 0;
        const Screen& now = console.screen();
        check_unchanged_outside(before, now, inside(), "clear_window blanked outside the inside");
        for (int r = 0; r < w.height; ++r) {
            for (int c = 0; c < w.width; ++c) {
                check(cell(now, w.top + r, w.left + c) == Cell{.ch = ' ', .attr = w.text},
                      "clear_window left a cell unblanked");
            }
        }
        check_state();
    }

    void read_key() {
        const Screen before = console.screen();
        // The number of events taken so far is also the index in the script of the event that the
        // next read should take.
        const std::size_t taken = dev.keyboard.taken();
        const std::optional<std::uint8_t> got = console.read_key();
        check(console.screen() == before, "read_key changed the screen");
        // The scan code owed from the last read comes first and must not use up another event,
        // whatever the script holds next.
        if (pending_scan) {
            check(got == pending_scan && dev.keyboard.taken() == taken,
                  "the scan code after a 0 was not the next read");
            pending_scan.reset();
            check_state();
            return;
        }
        // Once the script has run out, the keyboard is expected to report the end of input.
        const KeyEvent key = taken < script.size() ? script[taken] : KeyEvent::end();
        // Stays empty where the read should give no byte: at the end of input and for a typed
        // 0x1A.
        std::optional<std::uint8_t> want;
        switch (key.kind) {
            case KeyEvent::Kind::character:
                // A typed 0x00 would look like the lead byte of an extended key, so it is expected
                // as a pair: 0 now, then the scan code ctrl_at.
                if (key.code == 0x00) {
                    want = 0;
                    pending_scan = con::scan::ctrl_at;
                } else if (key.code != 0x1A) {
                    want = key.code;
                }
                break;
            case KeyEvent::Kind::extended:
                // An extended key reads as 0 followed by its code on the next call.
                want = 0;
                pending_scan = key.code;
                break;
            case KeyEvent::Kind::end_of_input:
            // A break raised as BreakRequest leaves this method at the read itself and is caught
            // in run().
            case KeyEvent::Kind::break_request:
                break;
        }
        check(got == want, "read_key gave another byte than the key typed");
        check_state();
    }

    // Checks what must hold for any line: its length, its bytes and where the echo went. The exact
    // text is not predicted from the script.
    void read_line() {
        const Screen before = console.screen();
        const std::optional<std::string> line = console.read_line();
        pending_scan.reset();  // an edit takes a waiting scan code as its first key
        if (line) {
            check(line->size() <= con::max_line, "read_line gave a line over 255 characters");
            for (const char c : *line) {
                const auto b = static_cast<std::uint8_t>(c);
                check(b >= 0x20 && b != 0x7F, "read_line kept a control byte");
            }
        }
        check_unchanged_outside(before, console.screen(), inside(),
                                "read_line echoed outside the inside");
        // A finished line ends with a line break and an abandoned one stops inside a row, so
        // the cursor the console shows is the whole story.
        ModelWindow& w = top();
        // The echo is not modelled, so the cursor is taken over from the console. In the
        // check_state() below, the two positions then agree by construction, and what it still
        // tests is the depth and that the cursor lies in the inside.
        const Position p = console.cursor();
        w.row = p.row.value - w.top;
        w.col = p.col.value - w.left;
        if (line) {
            check(w.col == 0, "a finished line did not end with a line break");
        }
        check_state();
    }

    void tone(con::Hundredths duration, con::Hertz frequency) {
        // Counted beforehand so that the checks below can tell a new tone from the ones already
        // recorded.
        const std::size_t before = dev.speaker.tones().size();
        console.play_tone(duration, frequency);
        // Whole ticks of the PC clock in a duration of hundredths of a second.
        const auto ticks = static_cast<int>(std::intmax_t{duration.value} * con::TickRate::num /
                                            (con::TickRate::den * 100));
        const auto& tones = dev.speaker.tones();
        // A duration under one tick rounds down to none and must stay silent, as must any
        // frequency up to 40. At the PC's roughly 18.2 ticks a second, 75 hundredths are 13.65
        // ticks and count as 13, while 5 are 0.91 and count as 0.
        if (ticks == 0 || frequency.value <= 40) {
            check(tones.size() == before, "a silent tone reached the speaker");
        } else {
            check(tones.size() == before + 1 && tones.back().frequency == frequency &&
                      tones.back().ticks.count == ticks,
                  "a tone of the wrong length or pitch");
        }
        check_state();
    }
};

std::string text_from(Input& in) {
    const std::size_t length = in.byte();
    std::string text;
    for (const std::uint8_t b : in.bytes(length)) {
        // Line breaks, returns and tabs are what the rules are about: make them common.
        switch (b % 16) {
            // Sixteen byte values, 0x0D to 0xFD in steps of 16, become a line break, and 0x0A
            // passes through as one, so 17 of the 256 values break the line.
            case 13:
                text.push_back('\n');
                break;
            case 14:
                text.push_back('\t');
                break;
            case 15:
                // 0xFF is the only source of '\r', since 0x0D has become '\n' above. The other
                // bytes ending in F stay as they are.
                text.push_back(b == 0xFF ? '\r' : static_cast<char>(b));
                break;
            default:
                text.push_back(static_cast<char>(b));
                break;
        }
    }
    return text;
}

KeyEvent key_from(Input& in) {
    // Both bytes are read whatever the kind turns out to be, so the operations start at a place
    // fixed by the key count alone.
    const std::uint8_t kind = in.byte();
    const std::uint8_t code = in.byte();
    // Of eight kinds, five are plain characters, two are extended keys and one ends the input or
    // breaks.
    switch (kind % 8) {
        case 5:
        case 6:
            return KeyEvent::extended(code);
        case 7:
            // Eight of the 256 codes make a break, which ends the whole run; the rest make an end
            // of input.
            return code < 8 ? KeyEvent::interrupt() : KeyEvent::end();
        default:
            return KeyEvent::character(code);
    }
}

void play(Fuzz& f, Input& in) {
    while (!in.empty()) {
        const std::uint8_t op = in.byte();
        // The low three bits choose the operation; some operations use the higher bits as flags,
        // so one byte carries both.
        switch (op % 8) {
            case 0: {
                const bool wide = (op & 0x80) != 0;
                const int number = window_number(in);
                const TextAttribute text{in.byte()};
                // With bit 0x40 set the window has no frame and no byte is read for it.
                const TextAttribute frame{
                    static_cast<std::uint8_t>((op & 0x40) != 0 ? 0 : in.byte())};
                const std::string header = text_from(in);
                // These four may describe an impossible window on purpose; open() works out which
                // errors that allows.
                const int top = geometry(in, wide);
                const int left = geometry(in, wide);
                const int height = geometry(in, wide);
                const int width = geometry(in, wide);
                f.open({.number = number,
                        .text = text,
                        .frame = frame,
                        .header = header,
                        .top = Row{top},
                        .left = Col{left},
                        .height = height,
                        .width = width});
                break;
            }
            case 1: {
                // A window inside the screen by construction, to reach deep stacks quickly.
                const int top = in.byte() % rows;
                const int left = in.byte() % cols;
                // The size is at least 1 and at most what is left below and to the right: from the
                // last row, rows - top is 1 and the height can only be 1. A framed window may
                // still come out smaller than 3 and be refused.
                const int height = 1 + in.byte() % (rows - top);
                const int width = 1 + in.byte() % (cols - left);
                const TextAttribute frame{static_cast<std::uint8_t>((op & 0x80) != 0 ? 0x0F : 0)};
                // 1 + op % 127 is always within 1 to 127; op 0x81, which is 129, gives 3.
                f.open({.number = 1 + op % 127,
                        .text = TextAttribute{static_cast<std::uint8_t>(op ^ 0x5A)},
                        .frame = frame,
                        .header = " Header ",
                        .top = Row{top},
                        .left = Col{left},
                        .height = height,
                        .width = width});
                break;
            }
            case 2:
                f.write(text_from(in));
                break;
            case 3:
                f.remove();
                break;
            case 4:
                f.clear();
                break;
            case 5:
                f.read_key();
                break;
            case 6:
                f.read_line();
                break;
            case 7: {
                const auto duration = static_cast<std::uint16_t>(in.byte() | (in.byte() << 8));
                const auto frequency = static_cast<std::uint16_t>(in.byte() | (in.byte() << 8));
                f.tone(con::Hundredths{duration}, con::Hertz{frequency});
                break;
            }
            default:
                break;
        }
    }
}

void run(Input& in) {
    Fuzz f;
    const std::size_t keys = in.byte();
    for (std::size_t i = 0; i < keys; ++i) {
        f.script.push_back(key_from(in));
    }
    // The script must be complete by now, as the keyboard is made from it and read_key() compares
    // against the same list.
    f.dev.keyboard = kestrim::platform::ScriptedKeyboard(f.script);
    // The full screen has to be on the stack before the first check, because top() reads the last
    // entry.
    f.stack.emplace_back();
    f.check_state();
    try {
        play(f, in);
    } catch (const con::BreakRequest&) {
        // The one way out that a key can cause: a break typed at a key wait.
        const std::size_t taken = f.dev.keyboard.taken();
        // The break has already been taken, so it is the event just before the count. Testing
        // taken > 0 first keeps the index from wrapping below 0.
        check(taken > 0 && f.script[taken - 1].kind == KeyEvent::Kind::break_request,
              "a break with no break typed");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The break request is kept outside the Console, and one process runs many inputs, so it is
    // cleared on both sides of a run to keep one input from affecting the next.
    con::clear_break_request();
    Input in(data, size);
    try {
        run(in);
    } catch (const con::ConsoleError& e) {
        // open() and remove() catch the errors they expect, so one that arrives here came from a
        // call the model holds to be legal. Its number is printed before the failure is reported.
        std::fprintf(stderr, "console error %d\n", static_cast<int>(e.number()));
        fail("a numbered error from an operation that must not raise one");
    }
    con::clear_break_request();
    return 0;
}
