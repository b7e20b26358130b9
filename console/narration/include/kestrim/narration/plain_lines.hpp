#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kestrim/narration/narration.hpp"

namespace kestrim::narration {

// The story as plain lines, for an output that knows no cursor move and no colour: a pipe, a
// file, a terminal that cannot address its cursor, a screen reader following a terminal.
// Each item the narration tells becomes bytes to append to the output, in order:
// - a window that comes up is set off by an empty line and its header (its blanks trimmed;
//   none for a window without one), then its text; a window on top again after the one above
//   closed, the report and a window written over are set off by the empty line alone;
// - the line the player answers (the question, "(Press any key)", the name's prompt) is the last
//   one and is left open, so that what is typed or added next follows it; the end closes it;
// - lines wrap at blanks to the width, and a word is never cut: one longer than the width
//   stands alone on its line; blanks at a break and at the end of a line are not written;
// - the line being typed is written as the keys add to its end; any other change (a deletion,
//   an insertion before its end) writes the line again, whole, on a line of its own, and a
//   move of the cursor alone writes nothing. Where the line is echoed by what sent it (a line
//   at a time from elsewhere), echo is off and nothing of it is written;
// - a control character never reaches the output: C0 and DEL as ^X, C1 dropped.
// The text arrives as UTF-8 and leaves so; a character counts as one column.
class PlainLines {
public:
    static constexpr std::size_t default_width = 80;

    struct Options {
        std::size_t width = default_width;
        bool echo = true;
    };

    explicit PlainLines(Options options) : width_(options.width), echo_(options.echo) {}

    // The width that the lines that follow wrap at (a terminal that was resized); at least 1.
    void set_width(std::size_t width) { width_ = width > 0 ? width : 1; }

    // Appends to `out` what `item` adds to the transcript.
    void add(const Narration::Item& item, std::string& out);

private:
    void set_off(std::string& out);
    void end_line(std::string& out);
    void new_line(std::string& out);
    void text(std::string_view text, std::string& out);
    void words(std::string_view line, std::string& out);
    void word(std::string_view word, std::string& out);
    void echo(std::string_view line, std::string& out);

    std::size_t width_;
    bool echo_;
    bool wrote_ = false;      // anything at all has been written
    bool line_open_ = false;  // characters stand after the last line break written
    bool has_word_ = false;   // the open line holds a word: it may break before the next
    std::size_t column_ = 0;  // characters on the open line
    std::size_t blanks_ = 0;  // blanks read after the open line's end, not written yet
    std::string echoed_;      // the line being typed, as written so far
    std::string clean_;       // an item's text with its control characters escaped
};

// `text` with every control character made harmless: a C0 control (a line break aside) or DEL
// as a caret and its letter (^A, ^[, ^?), a C1 control (U+0080 to U+009F) dropped.
void escape_controls(std::string_view text, std::string& out);

// How many characters the UTF-8 text holds.
[[nodiscard]] std::size_t characters(std::string_view text);

}  // namespace kestrim::narration
