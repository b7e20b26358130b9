#include "page_devices.hpp"

#include <emscripten/emscripten.h>

#include <chrono>
#include <string>

#include "kestrim/raster/raster.hpp"
#include "screen_text.hpp"

// The page's side (page.js) of each device. A wait awaits a promise: the run sleeps under
// ASYNCIFY and the page stays responsive.

// NOLINTBEGIN: the bodies are JavaScript.
EM_JS(void, page_show,
      (const std::uint8_t* rgba, int rgba_size, const std::uint8_t* cells, int cells_size,
       int cursor_x, int cursor_y, int cursor_color, const char* text, const char* news),
      {
          Module.kestrimShow(HEAPU8.slice(rgba, rgba + rgba_size),
                             HEAPU8.slice(cells, cells + cells_size), cursor_x, cursor_y,
                             cursor_color, UTF8ToString(text), UTF8ToString(news));
      });

EM_ASYNC_JS(void, page_key_wait, (), { await Module.kestrimKeyWait(); });

EM_ASYNC_JS(void, page_tone, (int frequency, double seconds),
            { await Module.kestrimTone(frequency, seconds); });
// NOLINTEND

namespace kestrim::web {

CanvasDisplay::CanvasDisplay() : rgba_(raster::rgba_size) {}

void CanvasDisplay::forget() {
    fresh_ = true;
}

void CanvasDisplay::present(const console::Screen& screen, console::CursorState cursor) {
    std::size_t i = 0;
    for (int r = 0; r < console::screen_rows; ++r) {
        for (int c = 0; c < console::screen_cols; ++c) {
            const console::Cell& cell = screen.at({.row = console::Row{r}, .col = console::Col{c}});
            if (fresh_ || cell != shown_.at({.row = console::Row{r}, .col = console::Col{c}})) {
                raster::draw_cell(cell, r, c, rgba_);
            }
            cells_[i++] = cell.ch;
            cells_[i++] = cell.attr.value;
        }
    }
    const std::string text = screen_text(screen);
    const std::string news = fresh_ ? text : changed_text(shown_, screen);
    shown_ = screen;
    fresh_ = false;
    const auto mark = raster::cursor_mark(screen, cursor);
    const int color = mark ? platform::packed(mark->color) : 0;
    page_show(rgba_.data(), static_cast<int>(rgba_.size()), cells_.data(),
              static_cast<int>(cells_.size()), mark ? mark->x : -1, mark ? mark->y : -1, color,
              text.c_str(), news.c_str());
}

console::KeyEvent QueueKeyboard::next_key() {
    while (keys_.empty()) {
        page_key_wait();
    }
    const console::KeyEvent key = keys_.front();
    keys_.pop_front();
    return key;
}

void AudioSpeaker::tone(std::uint16_t frequency, console::Ticks ticks) {
    const std::chrono::duration<double> seconds = console::ticks_to_duration(ticks);
    page_tone(frequency, seconds.count());
}

}  // namespace kestrim::web
