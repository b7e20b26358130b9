#include "page_devices.hpp"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "kestrim/console/cga_palette.hpp"
#include "kestrim/raster/raster.hpp"
#include "screen_text.hpp"

// The page's side of each device, which page.js hands the module (web/site). A wait awaits a
// promise: the run sleeps under ASYNCIFY and the page stays responsive.

// NOLINTBEGIN: the bodies are JavaScript.

// The picture stays in the module's memory, where the page reads it: a frame copies nothing
// but the screen's cells. The cursor is where its mark stands on the picture and where it
// stands on the screen, or null when it is hidden.
EM_JS(void, page_show,
      (const std::uint8_t* rgba, int changed_x, int changed_y, int changed_width,
       int changed_height, const std::uint8_t* cells, int cells_size, bool cursor_shown,
       int cursor_x, int cursor_y, int cursor_row, int cursor_col, int cursor_color,
       const char* text, const char* news),
      {
          Module.kestrimShow(
              HEAPU8, rgba, [ changed_x, changed_y, changed_width, changed_height ],
              HEAPU8.slice(cells, cells + cells_size),
              cursor_shown ? [ cursor_x, cursor_y, cursor_row, cursor_col, cursor_color ] : null,
              UTF8ToString(text), UTF8ToString(news));
      });

EM_JS(void, page_expect, (const char* wait), { Module.kestrimExpect(UTF8ToString(wait)); });

EM_ASYNC_JS(void, page_key_wait, (), { await Module.kestrimKeyWait(); });

EM_ASYNC_JS(void, page_tone, (int frequency, double seconds),
            { await Module.kestrimTone(frequency, seconds); });
// NOLINTEND

namespace kestrim::web {
namespace {

// The cells a frame changes, as a rectangle of rows and columns (empty when none changed).
struct Changed {
    int top = console::screen_rows;
    int left = console::screen_cols;
    int bottom = -1;
    int right = -1;

    void add(int row, int col) {
        top = std::min(top, row);
        left = std::min(left, col);
        bottom = std::max(bottom, row);
        right = std::max(right, col);
    }
};

}  // namespace

CanvasDisplay::CanvasDisplay(Announcements& announcements)
    : announcements_(announcements), rgba_(raster::rgba_size) {}

void CanvasDisplay::forget() {
    fresh_ = true;
    announcements_.clear_news();
}

void CanvasDisplay::present(const console::Screen& screen, console::CursorState cursor) {
    Changed changed;
    std::size_t i = 0;
    for (int r = 0; r < console::screen_rows; ++r) {
        for (int c = 0; c < console::screen_cols; ++c) {
            const console::Cell& cell = screen.at({.row = console::Row{r}, .col = console::Col{c}});
            if (fresh_ || cell != shown_.at({.row = console::Row{r}, .col = console::Col{c}})) {
                raster::draw_cell(cell, r, c, rgba_);
                changed.add(r, c);
            }
            cells_[i++] = cell.ch;
            cells_[i++] = cell.attr.value;
        }
    }
    const std::string text = screen_text(screen);
    shown_ = screen;
    fresh_ = false;
    const auto mark = raster::cursor_mark(screen, cursor);
    page_show(rgba_.data(), changed.left * raster::glyph_width, changed.top * raster::glyph_height,
              (changed.right - changed.left + 1) * raster::glyph_width,
              (changed.bottom - changed.top + 1) * raster::glyph_height, cells_.data(),
              static_cast<int>(cells_.size()), mark.has_value(), mark ? mark->x : 0,
              mark ? mark->y : 0, cursor.position.row.value, cursor.position.col.value,
              mark ? console::packed(mark->color) : 0, text.c_str(), announcements_.news().c_str());
    announcements_.clear_news();
}

void QueueKeyboard::expect(console::KeyWait wait) {
    page_expect(std::string(console::key_wait_name(wait)).c_str());
}

console::KeyEvent QueueKeyboard::next_key() {
    while (!key_ready()) {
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
