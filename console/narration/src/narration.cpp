/*
 * Keeps a model of what each console window shows and, whenever the program waits, tells the
 * client what has changed since the last wait. The console's events only change the `now` side of
 * a window or the line being typed. settle() then compares that with the `told` side, sends the
 * items, and ends with mark_told(), which makes the two sides equal. A window opened and removed
 * between two waits is therefore not told. Text is held in code page 437, one byte to a cell, and
 * becomes UTF-8 only on its way to the client.
 */
#include "kestrim/narration/narration.hpp"

#include <algorithm>

#include "kestrim/console/console.hpp"
#include "kestrim/console/cp437.hpp"

namespace kestrim::narration {
namespace {

constexpr int tab_width = 8;

void append_utf8(std::string& out, std::string_view cp437) {
    for (const char c : cp437) {
        if (c == '\n') {
            out += '\n';
        } else {
            out += console::cp437_to_utf8(static_cast<std::uint8_t>(c));
        }
    }
}

// Every copy goes through one form of assign, so that the page's module holds one.
void copy(std::string& to, std::string_view from) {
    to.assign(from.data(), from.size());
}

void set_utf8(std::string& out, std::string_view cp437) {
    out.clear();
    append_utf8(out, cp437);
}

bool blank_line(std::string_view line) {
    return line.find_first_not_of(' ') == std::string_view::npos;
}

}  // namespace

// Walks the lines backwards: blank lines at the end are skipped, and the first blank line above
// some text ends the search. For "A\n\nB\nC\n", `end` becomes 6 at the line "C", the blank line is
// met with `line_end` 2, and the result is "B\nC". Text with nothing but blanks gives an empty
// view.
std::string_view last_paragraph(std::string_view text) {
    std::size_t end = 0;  // past the paragraph's last line, once one with text is found
    bool found = false;
    std::size_t line_end = text.size();
    for (;;) {
        // At 0, `line_end - 1` would wrap round and rfind would search the whole text again, so a
        // text that starts with a newline could keep the loop going for ever.
        const std::size_t newline =
            line_end == 0 ? std::string_view::npos : text.rfind('\n', line_end - 1);
        const std::size_t line_begin = newline == std::string_view::npos ? 0 : newline + 1;
        const bool blank = blank_line(text.substr(line_begin, line_end - line_begin));
        if (blank && found) {
            return text.substr(line_end + 1, end - line_end - 1);
        }
        if (!blank && !found) {
            found = true;
            end = line_end;
        }
        if (newline == std::string_view::npos) {
            return text.substr(0, end);
        }
        line_end = newline;
    }
}

std::string_view kind_name(Narration::Kind kind) {
    switch (kind) {
        case Narration::Kind::opened:
            return "opened";
        case Narration::Kind::returned:
            return "returned";
        case Narration::Kind::added:
            return "added";
        case Narration::Kind::rewritten:
            return "rewritten";
        case Narration::Kind::echo:
            return "echo";
        case Narration::Kind::report:
            return "report";
        case Narration::Kind::ended:
            return "ended";
    }
    return "opened";
}

Narration::Narration(Client& client) : client_(client) {
    started();
}

// Only the bottom window is reset, because opened() sets up the `now` side of the others before
// they are used.
void Narration::started() {
    depth_ = 0;
    told_depth_ = 0;
    wait_ = console::KeyWait::none;
    editing_ = false;
    report_ = false;
    Window& screen = windows_.front();
    screen.now = {};
    screen.told = {};
    screen.width = console::screen_cols;
    screen.cursor = 0;
    screen.line_start = 0;
    screen.reopened = false;
    screen.rewritten = false;
}

void Narration::opened(const console::WindowSpec& window) {
    if (depth_ + 1 < windows_.size()) {
        ++depth_;
    }
    Window& w = top();
    const bool framed = window.frame.value != 0;
    // The width inside the frame, 78 for a framed window of 80. put() divides by it, so it must
    // not be 0; the console refuses a framed window narrower than 3 before it reports one.
    w.width = framed ? window.width - 2 : window.width;
    // As the frame shows it: cut to fit between its corners, and no header without a frame.
    const std::size_t room = framed ? static_cast<std::size_t>(window.width - 2) : 0;
    copy(w.now.header, window.header.substr(0, std::min(window.header.size(), room)));
    w.now.colours = window.text;
    w.now.frame = window.frame;
    w.now.text.clear();
    w.cursor = 0;
    w.line_start = 0;
    // `told` is left as it was, so that tell_window() can see whether the same window has come
    // back.
    w.reopened = true;
    w.rewritten = false;
}

void Narration::wrote(std::string_view text) {
    write(top(), text);
}

void Narration::write(Window& w, std::string_view text) {
    for (const char c : text) {
        put(w, static_cast<std::uint8_t>(c));
    }
}

// Keeps `cursor` within the text or at its end, and `line_start` just past the last newline. Rows
// that wrap on the screen get no newline here; they are only worked out from the column.
void Narration::put(Window& w, std::uint8_t byte) {
    std::string& text = w.now.text;
    // The cursor stands in the last line: "\r" goes back only to the start of its screen row,
    // and what follows writes over what stood there.
    const std::size_t column = w.cursor - w.line_start;
    const auto width = static_cast<std::size_t>(w.width);
    std::size_t blanks = 0;
    switch (byte) {
        case '\n':
            // The rest of the row is blanked: the line ends where the cursor stands.
            text.resize(w.cursor);
            text += '\n';
            w.cursor = text.size();
            w.line_start = w.cursor;
            return;
        case '\r':
            // At width 40, column 95 goes back to 80. Column 80 itself stays, since the console
            // breaks a full row before it obeys the "\r".
            w.cursor = w.line_start + column / width * width;
            return;
        case '\t': {
            const std::size_t at = column % width;
            // A tab stops at the right edge: at width 78, column 75 gives min(80, 78) - 75 = 3
            // blanks.
            blanks = std::min((at / tab_width + 1) * tab_width, width) - at;
            byte = ' ';
            break;
        }
        default:
            blanks = 1;
            break;
    }
    for (; blanks > 0; --blanks) {
        if (w.cursor < text.size()) {
            text[w.cursor] = static_cast<char>(byte);
        } else {
            text += static_cast<char>(byte);
        }
        ++w.cursor;
    }
}

void Narration::removed() {
    if (depth_ > 0) {
        --depth_;
    }
}

void Narration::cleared() {
    Window& w = top();
    w.now.text.clear();
    w.cursor = 0;
    w.line_start = 0;
    // Without this mark, a window told as "A", cleared and written with "AB" would pass for one
    // that had gained a "B".
    w.rewritten = true;
}

void Narration::line_edited(std::string_view line, std::size_t cursor) {
    // A new edit starts from an empty told line with the cursor at 0, so an empty line just begun
    // makes no echo.
    if (!editing_) {
        editing_ = true;
        told_line_.clear();
        told_line_cursor_ = 0;
    }
    copy(line_, line);
    line_cursor_ = cursor;
}

void Narration::line_ended(std::string_view line, console::LineEnd end) {
    Window& w = top();
    // A line the client heard typed is not told again as the window's new text.
    const bool echoed = depth_ == told_depth_ && !w.reopened && !w.rewritten &&
                        std::string_view{w.now.text} == w.told.text &&
                        w.cursor == w.now.text.size() && std::string_view{told_line_} == line;
    write(w, line);
    if (echoed) {
        w.told.text.append(line);
    }
    if (end == console::LineEnd::entered) {
        put(w, '\n');
    }
    editing_ = false;
    line_.clear();
}

void Narration::reported(std::string_view report) {
    // The report stands over whatever the screen held, in the full-screen window alone.
    depth_ = 0;
    editing_ = false;
    Window& w = top();
    w.now.text.clear();
    w.cursor = 0;
    w.line_start = 0;
    write(w, report);
    report_ = true;
}

void Narration::waiting(console::KeyWait wait) {
    settle(wait);
}

void Narration::finished() {
    // The last changes are told before the end is.
    settle(console::KeyWait::none);
    tell(Kind::ended, {});
}

void Narration::settle(console::KeyWait wait) {
    // Set first, since tell() puts it in the items sent below.
    wait_ = wait;
    if (report_) {
        report_ = false;
        tell(Kind::report, {});
    } else {
        tell_window(top(), depth_ < told_depth_);
    }
    if (editing_ && (std::string_view{line_} != told_line_ || line_cursor_ != told_line_cursor_)) {
        set_utf8(text_utf8_, line_);
        tell(Kind::echo, text_utf8_, line_cursor_);
    }
    // Has to come last: the comparisons above read the `told` side, and would find no change after
    // it.
    mark_told();
}

void Narration::tell_window(const Window& w, bool uncovered) {
    const std::string_view text{w.now.text};
    const std::string_view told{w.told.text};
    const bool same_look = std::string_view{w.now.header} == w.told.header &&
                           w.now.colours == w.told.colours && w.now.frame == w.told.frame;
    // Above every window told so far, or in the place of one told: a new window, told whole. A
    // window opened again just as it was told (a scene drawn afresh after a notice) is the one
    // the player saw, on top again.
    if (depth_ > told_depth_ || (w.reopened && !(same_look && text == told))) {
        tell(Kind::opened, {});
        return;
    }
    if (uncovered) {
        tell(Kind::returned, {});
    }
    // Text that still begins with what was told has only grown, so just the rest is sent; equal
    // text sends nothing.
    if (w.rewritten || !text.starts_with(told)) {
        tell(Kind::rewritten, {});
    } else if (text.size() > told.size()) {
        set_utf8(text_utf8_, text.substr(told.size()));
        tell(Kind::added, text_utf8_);
    }
}

// `text` may view `text_utf8_`, but not the header or window buffers, which are rebuilt here. The
// item holds views of these buffers, so a client must copy what it wants to keep past the next
// item.
void Narration::tell(Kind kind, std::string_view text, std::size_t cursor) {
    const Window& w = windows_[depth_];
    set_utf8(header_utf8_, w.now.header);
    set_utf8(window_utf8_, w.now.text);
    // Where the window's own text ends, so that a returned window's last paragraph leaves out the
    // line being typed.
    const std::size_t own = window_utf8_.size();
    if (editing_) {
        append_utf8(window_utf8_, line_);
    }
    const std::string_view window{window_utf8_};
    if (kind == Kind::opened || kind == Kind::rewritten || kind == Kind::report) {
        text = window;
    } else if (kind == Kind::returned) {
        text = last_paragraph(window.substr(0, own));
    }
    client_.tell({.kind = kind,
                  .text = text,
                  .header = header_utf8_,
                  .window = window,
                  .colours = w.now.colours,
                  .frame = w.now.frame,
                  .wait = wait_,
                  .cursor = cursor});
}

// Marks the top window alone; those beneath keep what was last told of them until they are
// uncovered.
void Narration::mark_told() {
    Window& w = top();
    told_depth_ = depth_;
    copy(w.told.header, w.now.header);
    w.told.colours = w.now.colours;
    w.told.frame = w.now.frame;
    copy(w.told.text, w.now.text);
    w.reopened = false;
    w.rewritten = false;
    copy(told_line_, line_);
    told_line_cursor_ = line_cursor_;
}

}  // namespace kestrim::narration
