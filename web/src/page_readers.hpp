#pragma once

#include "kestrim/narration/narration.hpp"

namespace kestrim::web {

// The narration told to the page's two readers: the live region a screen reader follows, and
// the reading view, which shows the window on top where the screen's grid would be too small to
// read. The view is handed the window at once, with its header, all it holds (the line being
// typed included) and its colours: the narration tells at each wait, just before the frame
// that shows the same moment.
class PageReaders final : public narration::Narration::Client {
public:
    explicit PageReaders(narration::Narration::Client& live) : live_(live) {}
    void tell(const narration::Narration::Item& item) override;

private:
    narration::Narration::Client& live_;
};

}  // namespace kestrim::web
