#pragma once

#include <string>

#include "kestrim/narration/narration.hpp"

namespace kestrim::web {

// What the live region a screen reader follows reads next, taken from the narration: a window
// opened (its header and its text), the question again when the OOPS window has closed, the
// text added to a window (the story after the name, the fail message), what a typed key added
// to the line. Blanks are folded and empty lines left out, as a reader speaks them. The page
// takes the news with each frame.
class Announcements final : public narration::Narration::Client {
public:
    void tell(const narration::Narration::Item& item) override;
    // What was told since the news was last taken; empty when nothing.
    [[nodiscard]] const std::string& news() const { return news_; }
    void clear_news() { news_.clear(); }

private:
    void add(std::string_view text);

    std::string news_;
    // The line being typed, as the last echo told it.
    std::string echoed_;
};

}  // namespace kestrim::web
