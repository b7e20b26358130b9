#include "kestrim/narration/plain_lines.hpp"

#include <cstdint>

namespace kestrim::narration {
namespace {

constexpr std::uint8_t del = 0x7F;
constexpr std::uint8_t c1_lead = 0xC2;  // UTF-8 of U+0080 to U+00BF begins so
constexpr std::uint8_t c1_last = 0x9F;  // the last second byte of a C1 control

bool continuation(std::uint8_t byte) {
    return (byte & 0xC0U) == 0x80U;
}

bool blank(std::string_view text) {
    return text.find_first_not_of(" \n") == std::string_view::npos;
}

// A header as its frame shows it stands between blanks.
std::string_view trimmed(std::string_view text) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        return {};
    }
    return text.substr(start, text.find_last_not_of(' ') + 1 - start);
}

}  // namespace

void escape_controls(std::string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if ((byte < 0x20 && byte != '\n') || byte == del) {
            out += '^';
            out += static_cast<char>(byte ^ 0x40U);
        } else if (byte == c1_lead && i + 1 < text.size() &&
                   static_cast<std::uint8_t>(text[i + 1]) <= c1_last) {
            ++i;  // a terminal could take it for the start of a sequence
        } else {
            out += static_cast<char>(byte);
        }
    }
}

std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        if (!continuation(static_cast<std::uint8_t>(c))) {
            ++count;
        }
    }
    return count;
}

void PlainLines::add(const Narration::Item& item, std::string& out) {
    using Kind = Narration::Kind;
    if (item.kind != Kind::echo) {
        echoed_.clear();  // a line typed from now on is a new one
    }
    switch (item.kind) {
        case Kind::opened:
            set_off(out);
            text(trimmed(item.header), out);
            if (line_open_) {
                new_line(out);
            }
            text(item.text, out);
            break;
        case Kind::returned:
        case Kind::rewritten:
        case Kind::report:
            // A window cleared to nothing (the story's last step) has nothing to say.
            if (!blank(item.text)) {
                set_off(out);
                text(item.text, out);
            }
            break;
        case Kind::added:
            text(item.text, out);
            break;
        case Kind::echo:
            if (echo_) {
                echo(item.text, out);
            }
            break;
        case Kind::ended:
            end_line(out);  // what comes after the program starts on a line of its own
            break;
    }
}

void PlainLines::set_off(std::string& out) {
    end_line(out);
    if (wrote_) {
        new_line(out);
    }
}

void PlainLines::end_line(std::string& out) {
    if (line_open_) {
        new_line(out);
    }
}

void PlainLines::new_line(std::string& out) {
    out += '\n';
    wrote_ = true;
    line_open_ = false;
    has_word_ = false;
    column_ = 0;
    blanks_ = 0;
}

void PlainLines::text(std::string_view text, std::string& out) {
    clean_.clear();
    escape_controls(text, clean_);
    std::string_view rest{clean_};
    for (;;) {
        const std::size_t end = rest.find('\n');
        words(rest.substr(0, end), out);
        if (end == std::string_view::npos) {
            return;
        }
        new_line(out);
        rest.remove_prefix(end + 1);
    }
}

void PlainLines::words(std::string_view line, std::string& out) {
    while (!line.empty()) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) {
            blanks_ += line.size();
            return;
        }
        blanks_ += start;
        line.remove_prefix(start);
        const std::size_t end = line.find(' ');
        word(line.substr(0, end), out);
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    }
}

void PlainLines::word(std::string_view word, std::string& out) {
    const std::size_t length = characters(word);
    if (column_ + blanks_ + length > width_) {
        if (has_word_ && blanks_ > 0) {
            new_line(out);  // the blanks before the word are where the line breaks
        } else if (!has_word_) {
            blanks_ = 0;  // an indent that leaves the first word no room
        }
        // A word joined to the last one written (the item before ended inside it) stays
        // joined: only a blank is a place to break.
    }
    out.append(blanks_, ' ');
    out += word;
    column_ += blanks_ + length;
    blanks_ = 0;
    has_word_ = true;
    line_open_ = true;
    wrote_ = true;
}

void PlainLines::echo(std::string_view line, std::string& out) {
    std::string_view added = line;
    if (line.starts_with(echoed_)) {
        added.remove_prefix(echoed_.size());
    } else {
        // Changed other than at its end: the line as it stands, on a line of its own.
        end_line(out);
        if (line.empty()) {
            new_line(out);  // all of it deleted: an empty line says so
        }
    }
    echoed_.assign(line.data(), line.size());
    if (added.empty()) {
        return;  // the cursor moved, and the text is as it was
    }
    clean_.clear();
    escape_controls(added, clean_);
    out.append(blanks_, ' ');
    out += clean_;
    column_ += blanks_ + characters(clean_);
    blanks_ = 0;
    has_word_ = true;
    line_open_ = true;
    wrote_ = true;
}

}  // namespace kestrim::narration
