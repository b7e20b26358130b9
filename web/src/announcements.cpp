#include "announcements.hpp"

#include <string_view>

namespace kestrim::web {
namespace {

using Kind = narration::Narration::Kind;

}  // namespace

void Announcements::tell(const narration::Narration::Item& item) {
    if (item.kind != Kind::echo) {
        echoed_.clear();
    }
    switch (item.kind) {
        case Kind::opened:
            add(item.header);
            add(item.text);
            break;
        case Kind::returned:
        case Kind::added:
        case Kind::rewritten:
        case Kind::report:
            add(item.text);
            break;
        case Kind::echo: {
            // The key typed is read, as a typed key is; an edit that added nothing at the end
            // reads the line as it now stands.
            const bool appended =
                item.text.size() > echoed_.size() && item.text.starts_with(echoed_);
            add(appended ? item.text.substr(echoed_.size()) : item.text);
            echoed_.assign(item.text.data(), item.text.size());
            break;
        }
        case Kind::ended:
            // The page says how the run ended.
            break;
    }
}

void Announcements::add(std::string_view text) {
    // Line by line: runs of blanks read as one space, and a line of blanks not at all.
    bool line_started = false;
    bool blank = false;
    for (const char c : text) {
        if (c == '\n') {
            line_started = false;
            blank = false;
            continue;
        }
        if (c == ' ') {
            blank = line_started;
            continue;
        }
        if (!line_started && !news_.empty()) {
            news_ += '\n';
        } else if (blank) {
            news_ += ' ';
        }
        line_started = true;
        blank = false;
        news_ += c;
    }
}

}  // namespace kestrim::web
