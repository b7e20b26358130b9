#include "page_devices.hpp"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>

#include "kestrim/console/cga_palette.hpp"
#include "kestrim/raster/raster.hpp"
#include "screen_text.hpp"

// The page's side of each device, which page.js hands the module (web/site). A wait awaits a
// promise: the run sleeps under ASYNCIFY and the page stays responsive.

// NOLINTBEGIN: the bodies are JavaScript.

// The picture and the screen's cells stay in the module's memory, where the page reads them:
// a frame copies nothing. The cursor is where its mark stands on the picture and where it
// stands on the screen, or null when it is hidden. The texts come with their lengths, decoded
// as they stand (a search for their end would cost a key more than all the rest of its script).
EM_JS(void, page_show,
      (const std::uint8_t* rgba, int changed_x, int changed_y, int changed_width,
       int changed_height, const std::uint8_t* cells, bool cursor_shown, int cursor_x, int cursor_y,
       int cursor_row, int cursor_col, int cursor_color, const char* text, int text_size,
       const char* news, int news_size),
      {
          Module.kestrimShow(
              HEAPU8, rgba, [ changed_x, changed_y, changed_width, changed_height ], cells,
              cursor_shown ? [ cursor_x, cursor_y, cursor_row, cursor_col, cursor_color ] : null,
              UTF8Decoder.decode(HEAPU8.subarray(text, text + text_size)),
              UTF8Decoder.decode(HEAPU8.subarray(news, news + news_size)));
      });

EM_JS(void, page_expect, (const char* wait), { Module.kestrimExpect(UTF8ToString(wait)); });

EM_ASYNC_JS(void, page_key_wait, (), { await Module.kestrimKeyWait(); });

EM_ASYNC_JS(void, page_tone, (int frequency, double seconds),
            { await Module.kestrimTone(frequency, seconds); });
// NOLINTEND

namespace kestrim::web {

void CanvasDisplay::Changed::add(int row, int col) {
    top = std::min(top, row);
    left = std::min(left, col);
    bottom = std::max(bottom, row);
    right = std::max(right, col);
}

CanvasDisplay::CanvasDisplay(Announcements& announcements)
    : announcements_(announcements),
      // Left as it comes: the first frame draws every pixel, and clearing a megabyte first
      // took the page's start 1.5 ms.
      rgba_(new std::array<std::uint8_t, raster::rgba_size>) {}

void CanvasDisplay::forget() {
    fresh_ = true;
    announcements_.clear_news();
}

// Draws the cells that changed since the last frame (all of them after forget()).
CanvasDisplay::Changed CanvasDisplay::draw(const console::Screen& screen) {
    Changed changed;
    for (int r = 0; r < console::screen_rows; ++r) {
        const auto now = screen.run(console::Row{r}, console::Col{0}, console::screen_cols);
        const auto before = shown_.run(console::Row{r}, console::Col{0}, console::screen_cols);
        // Most rows of most frames are as they were.
        if (fresh_ || !std::equal(now.begin(), now.end(), before.begin())) {
            for (int c = 0; c < console::screen_cols; ++c) {
                const auto i = static_cast<std::size_t>(c);
                if (fresh_ || now[i] != before[i]) {
                    raster::draw_cell(now[i], r, c, *rgba_);
                    changed.add(r, c);
                }
            }
        }
    }
    return changed;
}

// The cells the page reads: the screen as shown, a character byte and an attribute byte each.
const std::uint8_t* CanvasDisplay::cells() const {
    static_assert(sizeof(console::Cell) == 2 && offsetof(console::Cell, ch) == 0 &&
                  offsetof(console::Cell, attr) == 1 && sizeof(console::TextAttribute) == 1);
    static_assert(sizeof(console::Screen) == screen_bytes);
    return reinterpret_cast<const std::uint8_t*>(
        shown_.run(console::Row{0}, console::Col{0}, console::screen_cols).data());
}

void CanvasDisplay::present(const console::Screen& screen, console::CursorState cursor) {
    const Changed changed = draw(screen);
    screen_text(screen, text_);
    shown_ = screen;
    fresh_ = false;
    const auto mark = raster::cursor_mark(screen, cursor);
    const std::string& news = announcements_.news();
    page_show(rgba_->data(), changed.left * raster::glyph_width, changed.top * raster::glyph_height,
              (changed.right - changed.left + 1) * raster::glyph_width,
              (changed.bottom - changed.top + 1) * raster::glyph_height, cells(), mark.has_value(),
              mark ? mark->x : 0, mark ? mark->y : 0, cursor.position.row.value,
              cursor.position.col.value, mark ? console::packed(mark->color) : 0, text_.data(),
              static_cast<int>(text_.size()), news.data(), static_cast<int>(news.size()));
    announcements_.clear_news();
}

void QueueKeyboard::expect(console::KeyWait wait) {
    page_expect(std::string(console::key_wait_name(wait)).c_str());
}

console::KeyEvent QueueKeyboard::next_key() {
    while (!key_ready()) {
        // Every queued key has been read here, so clearing loses none and resets next_. The loop
        // checks again after waking, since a wake alone doesn't prove a key was queued.
        clear();
        page_key_wait();
    }
    return keys_[next_++];
}

void AudioSpeaker::tone(console::Hertz frequency, console::Ticks ticks) {
    const std::chrono::duration<double> seconds = console::ticks_to_duration(ticks);
    page_tone(frequency.value, seconds.count());
}

}  // namespace kestrim::web
