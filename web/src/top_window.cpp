#include "top_window.hpp"

#include <string_view>

namespace kestrim::web {

void TopWindow::tell(const narration::Narration::Item& item) {
    if (item.header == header_ && item.window == text_ && item.colours == colours_ &&
        item.frame == frame_) {
        return;
    }
    // assign keeps the strings' room, so that a run in its steady state allocates nothing.
    header_.assign(item.header.data(), item.header.size());
    text_.assign(item.window.data(), item.window.size());
    colours_ = item.colours;
    frame_ = item.frame;
    changed_ = true;
}

}  // namespace kestrim::web
