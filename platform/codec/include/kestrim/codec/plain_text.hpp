#pragma once

#include <string>
#include <string_view>

#include "kestrim/codec/charset.hpp"

namespace kestrim::platform {

// Plain text written as UTF-8 with code page 437's glyphs (the story's plain lines), in the
// character set of the locale, appended to `out`: unchanged in UTF-8; in another set each
// glyph as the picture sends it there (glyph_form, without the terminal's line drawing, which
// plain text never turns on), and a character that is no glyph, or malformed UTF-8, as '?'.
// Each character stays one column, so lines wrapped in UTF-8 keep their width.
void append_in_charset(std::string_view utf8, Charset set, std::string& out);

}  // namespace kestrim::platform
