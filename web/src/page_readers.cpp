#include "page_readers.hpp"

#include <emscripten/emscripten.h>

#include <cstddef>

#include "kestrim/console/cga_palette.hpp"
#include "kestrim/console/types.hpp"

// NOLINTBEGIN: the body is JavaScript.

// The window on top: its header and text (UTF-8, not NUL-terminated), and its colours and its
// frame's as 0xRRGGBB, foreground then background.
EM_JS(void, page_window,
      (const char* header, std::size_t header_size, const char* text, std::size_t text_size,
       int text_color, int text_background, int frame_color, int frame_background),
      {
          // Decoded as they stand, as page_show's texts are: a search for their end costs a key.
          Module.kestrimWindow(UTF8Decoder.decode(HEAPU8.subarray(header, header + header_size)),
                               UTF8Decoder.decode(HEAPU8.subarray(text, text + text_size)),
                               [ text_color, text_background, frame_color, frame_background ]);
      });
// NOLINTEND

namespace kestrim::web {
namespace {

int foreground(console::TextAttribute attribute) {
    return console::packed(console::cga_color(attribute.foreground()));
}

int background(console::TextAttribute attribute) {
    return console::packed(console::cga_color(attribute.background()));
}

}  // namespace

void PageReaders::tell(const narration::Narration::Item& item) {
    live_.tell(item);
    page_window(item.header.data(), item.header.size(), item.window.data(), item.window.size(),
                foreground(item.colours), background(item.colours), foreground(item.frame),
                background(item.frame));
}

}  // namespace kestrim::web
