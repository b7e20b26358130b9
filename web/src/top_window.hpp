#pragma once

#include <string>

#include "kestrim/console/types.hpp"
#include "kestrim/narration/narration.hpp"

namespace kestrim::web {

// The window on top as the narration last told it, for the page's reading view, which shows it
// where the screen's grid would be too small to read: its header, all it holds (the line being
// typed included) and its colours. The page is handed it with the frame after each change.
class TopWindow final : public narration::Narration::Client {
public:
    void tell(const narration::Narration::Item& item) override;

    [[nodiscard]] const std::string& header() const { return header_; }
    [[nodiscard]] const std::string& text() const { return text_; }
    [[nodiscard]] console::TextAttribute colours() const { return colours_; }
    [[nodiscard]] console::TextAttribute frame() const { return frame_; }
    // Whether it changed since the page was last handed it.
    [[nodiscard]] bool changed() const { return changed_; }
    void handed() { changed_ = false; }

private:
    std::string header_;
    std::string text_;
    console::TextAttribute colours_{};
    console::TextAttribute frame_{};
    bool changed_ = false;
};

// The narration told to both of the page's readers: the live region and the reading view.
class PageReaders final : public narration::Narration::Client {
public:
    PageReaders(narration::Narration::Client& live, TopWindow& top) : live_(live), top_(top) {}
    void tell(const narration::Narration::Item& item) override {
        live_.tell(item);
        top_.tell(item);
    }

private:
    narration::Narration::Client& live_;
    TopWindow& top_;
};

}  // namespace kestrim::web
