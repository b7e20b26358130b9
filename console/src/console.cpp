#include "kestrim/console/console.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <span>
#include <string>

#include "kestrim/console/break_flag.hpp"
#include "kestrim/console/listener.hpp"
#include "kestrim/console/scan_codes.hpp"

namespace kestrim::console {
namespace {

constexpr std::uint8_t box_top_left = 0xDA;
constexpr std::uint8_t box_top_right = 0xBF;
constexpr std::uint8_t box_bottom_left = 0xC0;
constexpr std::uint8_t box_bottom_right = 0xD9;
constexpr std::uint8_t box_horizontal = 0xC4;
constexpr std::uint8_t box_vertical = 0xB3;

constexpr std::uint8_t key_backspace = 0x08;
constexpr std::uint8_t key_line_feed = 0x0A;
constexpr std::uint8_t key_enter = 0x0D;
constexpr std::uint8_t key_ctrl_z = 0x1A;
constexpr std::uint8_t key_esc = 0x1B;

constexpr int tab_width = 8;

// Every cell of `cells` made `cell`: a few one by one, then the cells made so far copied on,
// doubling each time (a copy of cells goes a block at a time, a fill of them one by one).
void fill(std::span<Cell> cells, Cell cell) {
    constexpr std::size_t by_hand = 16;
    const std::size_t size = cells.size();
    std::fill_n(cells.begin(), std::min(size, by_hand), cell);
    for (std::size_t done = by_hand; done < size; done *= 2) {
        std::copy_n(cells.begin(), std::min(done, size - done),
                    cells.begin() + static_cast<std::ptrdiff_t>(done));
    }
}

// The characters that write_text does more with than put them in the next cell.
constexpr bool moves_the_cursor(char c) {
    return c == '\n' || c == '\r' || c == '\t';
}

bool rectangle_fits(const WindowSpec& s) {
    const bool framed = s.frame.value != 0;
    const int min_size = framed ? 3 : 1;
    // Compared as room left, never as a sum: a huge top or left must not overflow.
    return s.top.value >= 0 && s.left.value >= 0 && s.height >= min_size && s.width >= min_size &&
           s.height <= screen_rows - s.top.value && s.width <= screen_cols - s.left.value;
}

// The line that read_line is editing, and the cursor's place in it.
struct LineEdit {
    std::string text;
    std::size_t pos = 0;
};

enum class LineStep : std::uint8_t { goes_on, ends, abandoned };

LineStep edit_by_scan(LineEdit& line, std::uint8_t code) {
    switch (code) {
        case scan::left:
            if (line.pos > 0) {
                --line.pos;
            }
            break;
        case scan::right:
            if (line.pos < line.text.size()) {
                ++line.pos;
            }
            break;
        case scan::home:
            line.pos = 0;
            break;
        case scan::end:
            line.pos = line.text.size();
            break;
        case scan::del:
            if (line.pos < line.text.size()) {
                line.text.erase(line.pos, 1);
            }
            break;
        case scan::f10:
            return LineStep::ends;
        default:
            break;
    }
    return LineStep::goes_on;
}

LineStep edit_by_character(LineEdit& line, std::uint8_t ch) {
    if (ch == key_esc || ch == key_ctrl_z) {
        return LineStep::abandoned;
    }
    if (ch == key_enter || ch == key_line_feed) {
        return LineStep::ends;
    }
    if (ch == key_backspace) {
        if (line.pos > 0) {
            line.text.erase(--line.pos, 1);
        }
    } else if (ch >= 0x20 && ch != 0x7F && line.text.size() < max_line) {
        line.text.insert(line.pos, 1, static_cast<char>(ch));
        ++line.pos;
    }
    return LineStep::goes_on;
}

// What one key does to the line. A break never gets here: the read throws it.
LineStep edit(LineEdit& line, KeyEvent key) {
    switch (key.kind) {
        case KeyEvent::Kind::extended:
            return edit_by_scan(line, key.code);
        case KeyEvent::Kind::character:
            return edit_by_character(line, key.code);
        case KeyEvent::Kind::end_of_input:
        case KeyEvent::Kind::break_request:
            break;
    }
    return LineStep::abandoned;
}

// Hears nothing: the listener of a console that was given none.
Listener& nobody() {
    static Listener none;
    return none;
}

}  // namespace

Console::Console(Devices devices)
    : devices_(devices), listener_(devices.listener != nullptr ? *devices.listener : nobody()) {
    // The bottom window is the whole screen, without frame; the screen is not cleared.
    windows_.reserve(max_windows + 1);
    spare_.reserve(max_windows);
    windows_.push_back(Window{});
    listener_.started();
}

Ticks Console::ticks_for(Hundredths duration) {
    constexpr std::intmax_t hundredths_per_second = 100;
    return Ticks{static_cast<int>(std::intmax_t{duration.value} * TickRate::num /
                                  (TickRate::den * hundredths_per_second))};
}

void Console::check_break() {
    if (break_requested()) {
        throw BreakRequest{};
    }
}

Position Console::cursor() const {
    const Window& w = top();
    const int col = std::min(w.col, w.width - 1);
    return {.row = Row{w.top + w.row}, .col = Col{w.left + col}};
}

void Console::present(bool cursor_visible) {
    devices_.display.present(screen_, {.position = cursor(), .visible = cursor_visible});
}

void Console::present_before_key() {
    // The second read of an extended key still draws: it is the same key press, and the
    // invalid-choice window it closes must have been on the screen.
    if (devices_.keyboard.key_ready()) {
        return;
    }
    present(true);
}

void Console::blank(const Window& w, int row, int from_col, int to_col) {
    if (to_col > from_col) {
        fill(canvas().run(Row{w.top + row}, Col{w.left + from_col}, to_col - from_col),
             Cell{.ch = ' ', .attr = w.text});
    }
}

void Console::scroll_up(const Window& w) {
    for (int r = 0; r + 1 < w.height; ++r) {
        const auto from = canvas().run(Row{w.top + r + 1}, Col{w.left}, w.width);
        std::copy(from.begin(), from.end(),
                  canvas().run(Row{w.top + r}, Col{w.left}, w.width).begin());
    }
    blank(w, w.height - 1, 0, w.width);
}

void Console::line_break(Window& w) {
    w.col = 0;
    if (w.row + 1 < w.height) {
        ++w.row;
    } else {
        scroll_up(w);
    }
}

void Console::put_char(Window& w, std::uint8_t ch) {
    // The line break is lazy: a full row leaves the cursor past the right edge, and the break
    // happens only when something more is written, a "\n" included.
    if (w.col >= w.width) {
        line_break(w);
    }
    switch (ch) {
        case '\n':
            blank(w, w.row, w.col, w.width);
            line_break(w);
            break;
        case '\r':
            w.col = 0;
            break;
        case '\t': {
            const int next = std::min((w.col / tab_width + 1) * tab_width, w.width);
            blank(w, w.row, w.col, next);
            w.col = next;
            break;
        }
        default:
            canvas().at({.row = Row{w.top + w.row}, .col = Col{w.left + w.col}}) = {.ch = ch,
                                                                                    .attr = w.text};
            ++w.col;
            break;
    }
}

void Console::open_window(const WindowSpec& request, StepLocation where) {
    check_request(request, where);
    push_window(request, where);
    const bool framed = request.frame.value != 0;
    if (request.left.value == 0 && request.width == screen_cols) {
        // As wide as the screen: its rows are blanked as one block, and the frame drawn over.
        blank_rows(request.top, request.height, top().text);
        if (framed) {
            draw_frame(request);
        }
    } else {
        if (framed) {
            draw_frame(request);
        }
        blank_inside(top());
    }
    listener_.opened(request);
}

void Console::blank_rows(Row top, int height, TextAttribute attr) {
    fill(canvas().rows(top, height), Cell{.ch = ' ', .attr = attr});
}

void Console::check_request(const WindowSpec& request, StepLocation where) const {
    if (request.number < 1 || request.number > 127) {
        throw ConsoleError(ErrorNumber::bad_window_number, where);
    }
    if (!rectangle_fits(request)) {
        throw ConsoleError(ErrorNumber::bad_rectangle, where);
    }
    if (depth() >= max_windows) {
        throw ConsoleError(ErrorNumber::too_many_windows, where);
    }
}

void Console::push_window(const WindowSpec& request, StepLocation where) {
    Window w;
    w.text = request.text;
    w.outer = {
        .top = request.top, .left = request.left, .height = request.height, .width = request.width};
    const int margin = request.frame.value != 0 ? 1 : 0;
    w.top = request.top.value + margin;
    w.left = request.left.value + margin;
    w.height = request.height - 2 * margin;
    w.width = request.width - 2 * margin;

    // The saved cells are the one allocation a window makes, and only until a window as big
    // has gone before it; the stack's room is reserved.
    try {
        // A window opened where the last one went, with nothing drawn since, covers the very
        // cells that one saved (the story shows a scene again after each key it refuses).
        const bool saved_already = given_back_ && !spare_.empty() && given_back_at_ == w.outer;
        if (!spare_.empty()) {
            w.beneath = std::move(spare_.back());
            spare_.pop_back();
        }
        given_back_ = false;
        const auto size =
            static_cast<std::size_t>(request.height) * static_cast<std::size_t>(request.width);
        w.beneath.resize(std::max(size, w.beneath.size()));
        auto saved = w.beneath.begin();
        if (!saved_already) {
            screen_.for_each_run(request.top, request.left, request.height, request.width,
                                 [&saved](std::span<const Cell> cells) {
                                     saved = std::copy(cells.begin(), cells.end(), saved);
                                 });
        }
        windows_.push_back(std::move(w));
    } catch (const std::bad_alloc&) {
        throw ConsoleError(ErrorNumber::out_of_memory, where);
    }
}

void Console::draw_frame(const WindowSpec& request) {
    const int top = request.top.value;
    const int left = request.left.value;
    const int bottom = top + request.height - 1;
    const int right = left + request.width - 1;
    auto put = [&](int r, int c, std::uint8_t ch) {
        canvas().at({.row = Row{r}, .col = Col{c}}) = {.ch = ch, .attr = request.frame};
    };
    put(top, left, box_top_left);
    put(top, right, box_top_right);
    put(bottom, left, box_bottom_left);
    put(bottom, right, box_bottom_right);
    for (const int r : {top, bottom}) {
        fill(canvas().run(Row{r}, Col{left + 1}, right - left - 1),
             Cell{.ch = box_horizontal, .attr = request.frame});
    }
    for (int r = top + 1; r < bottom; ++r) {
        put(r, left, box_vertical);
        put(r, right, box_vertical);
    }
    // The header stands in the top line, cut to fit between the corners and centred; when the
    // line characters left over are odd, the one more stands before it.
    const auto inner = static_cast<std::size_t>(request.width - 2);
    const std::string_view header =
        request.header.substr(0, std::min(request.header.size(), inner));
    const int length = static_cast<int>(header.size());
    const int start = left + 1 + (request.width - 1 - length) / 2;
    for (int i = 0; i < length; ++i) {
        put(top, start + i, static_cast<std::uint8_t>(header[static_cast<std::size_t>(i)]));
    }
}

void Console::blank_inside(const Window& w) {
    // The first row blanked, and copied to the rest: a copy of cells goes a block at a time.
    blank(w, 0, 0, w.width);
    const auto first = canvas().run(Row{w.top}, Col{w.left}, w.width);
    for (int r = 1; r < w.height; ++r) {
        std::copy(first.begin(), first.end(),
                  canvas().run(Row{w.top + r}, Col{w.left}, w.width).begin());
    }
}

void Console::write_text(std::string_view text) {
    Window& w = top();
    const std::string_view all = text;
    while (!text.empty()) {
        if (break_requested()) {
            // The listener hears what the screen shows: the text up to the break.
            listener_.wrote(all.substr(0, all.size() - text.size()));
            throw BreakRequest{};
        }
        const std::size_t run = write_run(w, text);
        if (run == 0) {
            put_char(w, static_cast<std::uint8_t>(text.front()));
            text.remove_prefix(1);
        } else {
            text.remove_prefix(run);
        }
    }
    listener_.wrote(all);
}

std::size_t Console::write_run(Window& w, std::string_view text) {
    const auto room = static_cast<std::size_t>(std::max(0, w.width - w.col));
    const std::string_view fits = text.substr(0, room);
    if (fits.empty()) {
        return 0;
    }
    const auto cells =
        canvas().run(Row{w.top + w.row}, Col{w.left + w.col}, static_cast<int>(fits.size()));
    const TextAttribute attr = w.text;
    // Each character is looked at once, and written as it is found to be plain.
    std::size_t run = 0;
    for (; run < fits.size() && !moves_the_cursor(fits[run]); ++run) {
        cells[run] = {.ch = static_cast<std::uint8_t>(fits[run]), .attr = attr};
    }
    w.col += static_cast<int>(run);
    return run;
}

KeyEvent Console::next_key() {
    check_break();
    KeyEvent event = devices_.keyboard.next_key();
    if (event.kind == KeyEvent::Kind::break_request) {
        throw BreakRequest{};
    }
    check_break();
    // Ctrl-@ has no character on the PC: a keyboard that gives its byte 0 gets its scan code.
    if (event.kind == KeyEvent::Kind::character && event.code == 0x00) {
        event = KeyEvent::extended(scan::ctrl_at);
    }
    return event;
}

KeyEvent Console::await_key(KeyWait wait) {
    // A waiting scan code is read like any key: the frame first, and a break stops it.
    listener_.waiting(wait);
    present_before_key();
    if (pending_scan_) {
        check_break();
        const std::uint8_t code = *pending_scan_;
        pending_scan_.reset();
        return KeyEvent::extended(code);
    }
    return next_key();
}

std::optional<std::uint8_t> Console::read_key(KeyWait wait) {
    devices_.keyboard.expect(wait);
    const bool second_read = pending_scan_.has_value();
    const KeyEvent event = await_key(wait);
    if (second_read) {
        return event.code;
    }
    switch (event.kind) {
        case KeyEvent::Kind::extended:
            pending_scan_ = event.code;
            return std::uint8_t{0};
        case KeyEvent::Kind::character:
            if (event.code == key_ctrl_z) {
                return std::nullopt;
            }
            return event.code;
        case KeyEvent::Kind::end_of_input:
        case KeyEvent::Kind::break_request:
            break;
    }
    return std::nullopt;
}

std::optional<std::string> Console::read_line(StepLocation where) {
    try {
        return edit_line();
    } catch (const std::bad_alloc&) {
        throw ConsoleError(ErrorNumber::out_of_memory, where);
    }
}

std::optional<std::string> Console::edit_line() {
    Window& w = top();
    if (w.col >= w.width) {
        line_break(w);
    }
    LineView view{.start = w.row * w.width + w.col};
    devices_.keyboard.expect(KeyWait::line);
    LineEdit line;
    show_line(w, view, line.text, line.pos);
    for (;;) {
        listener_.line_edited(line.text, line.pos);
        const std::size_t size = line.text.size();
        const std::size_t pos = line.pos;
        switch (edit(line, await_key(KeyWait::line))) {
            case LineStep::goes_on:
                // A key that changed nothing (a character past the longest line, a move
                // against an end) leaves the line as it is shown: a paste of many is not laid
                // out again for each.
                if (line.text.size() != size || line.pos != pos) {
                    show_line(w, view, line.text, line.pos);
                }
                break;
            case LineStep::ends:
                end_line(w, view, line.text);
                listener_.line_ended(line.text, LineEnd::entered);
                return std::move(line.text);
            case LineStep::abandoned:
                listener_.line_ended(line.text, LineEnd::abandoned);
                return std::nullopt;
        }
    }
}

void Console::show_line(Window& w, LineView& view, const std::string& text, std::size_t pos) {
    const int area = w.height * w.width;
    const int length = static_cast<int>(text.size());
    // The line and the cell after it must fit in the inside: scroll it up while the line starts
    // below the first row, and past that show only the part around the cursor.
    while (view.start + length >= area && view.start >= w.width) {
        scroll_up(w);
        view.start -= w.width;
    }
    const int room = area - view.start;
    const int cursor = static_cast<int>(pos);
    if (cursor < view.offset) {
        view.offset = cursor;
    } else if (cursor - view.offset >= room) {
        view.offset = cursor - room + 1;
    }
    if (length - view.offset < room && view.offset > 0) {
        view.offset = std::max(0, length - room + 1);
        view.offset = std::min(view.offset, cursor);
    }
    const int shown = std::min(length - view.offset, room);
    const int extent = std::max(shown, view.drawn);
    for (int i = 0; i < extent && i < room; ++i) {
        const int cell = view.start + i;
        const std::uint8_t ch =
            i < shown
                ? static_cast<std::uint8_t>(
                      text[static_cast<std::size_t>(view.offset) + static_cast<std::size_t>(i)])
                : std::uint8_t{' '};
        canvas().at({.row = Row{w.top + cell / w.width}, .col = Col{w.left + cell % w.width}}) = {
            .ch = ch, .attr = w.text};
    }
    view.drawn = shown;
    const int at = view.start + cursor - view.offset;
    w.row = at / w.width;
    w.col = at % w.width;
}

void Console::end_line(Window& w, const LineView& view, const std::string& text) {
    // As if the line had been written with write_text and then "\n": a line that fills its
    // last row leaves the cursor past the right edge, so the break makes an empty row.
    const int end = view.start + static_cast<int>(text.size()) - view.offset;
    if (end > view.start && end % w.width == 0) {
        w.row = end / w.width - 1;
        w.col = w.width;
    } else {
        w.row = end / w.width;
        w.col = end % w.width;
    }
    if (w.row >= w.height) {
        w.row = w.height - 1;
        w.col = w.width;
    }
    put_char(w, '\n');
}

void Console::remove_window(StepLocation where) {
    if (depth() == 0) {
        throw ConsoleError(ErrorNumber::no_window_to_remove, where);
    }
    const Window& w = top();
    auto saved = w.beneath.begin();
    canvas().for_each_run(w.outer.top, w.outer.left, w.outer.height, w.outer.width,
                          [&saved](std::span<Cell> cells) {
                              std::copy_n(saved, cells.size(), cells.begin());
                              saved += static_cast<std::ptrdiff_t>(cells.size());
                          });
    spare_.push_back(std::move(windows_.back().beneath));
    given_back_at_ = w.outer;
    given_back_ = true;
    windows_.pop_back();
    listener_.removed();
}

void Console::clear_window() {
    Window& w = top();
    blank_inside(w);
    w.row = 0;
    w.col = 0;
    listener_.cleared();
}

void Console::play_tone(Hundredths duration, Hertz frequency) {
    // A tone that has started plays to its end; a break stops the tune before the next note.
    check_break();
    const Ticks ticks = ticks_for(duration);
    if (ticks.count == 0 || frequency.value <= 40) {
        return;
    }
    listener_.waiting(KeyWait::none);
    present(false);
    devices_.speaker.tone(frequency, ticks);
}

void Console::show_error_report(ErrorNumber number, std::string_view module, int line) {
    // Output turns to the whole screen as it stands: the windows are given up, not cleared.
    windows_.resize(1);
    Window& w = top();
    w.text = TextAttribute{0x07};
    w.row = screen_rows - 1;
    w.col = 0;
    pending_scan_.reset();
    std::string report = "Internal error " + std::to_string(static_cast<int>(number)) + ": ";
    report += describe(number);
    report += "\nin module ";
    report += module;
    report += ", at line " + std::to_string(line) + "\n";
    for (const char c : report) {
        put_char(w, static_cast<std::uint8_t>(c));
    }
    listener_.reported(report);
}

void Console::finish() {
    devices_.keyboard.expect(KeyWait::none);
    listener_.finished();
    present(true);
}

}  // namespace kestrim::console
