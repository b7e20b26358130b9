#pragma once

#include <cstddef>

#include "kestrim/console/types.hpp"

// What the page's script must know of this side, each fact said once, here or in the headers
// it comes from: the build writes the script's copy of them (write_page_facts.cpp), and its
// HTML's, so that neither is kept by hand.
namespace kestrim::web {

// Where the page writes a keydown's key and code before it calls kestrim_key: two
// NUL-terminated UTF-8 fields of this many bytes each. (A call with string arguments would
// allocate through the runtime, which takes any call made while the run sleeps for an
// asynchronous one.)
inline constexpr std::size_t key_field = 32;

// kestrim_key's modifiers, as bits.
inline constexpr int modifier_ctrl = 1;
inline constexpr int modifier_alt = 2;
inline constexpr int modifier_meta = 4;

// kestrim_key's answer to the page, as bits.
inline constexpr int key_taken = 1;   // the page keeps the key from the browser
inline constexpr int key_queued = 2;  // a key is waiting: wake the run
inline constexpr int key_stop = 4;    // the key was the break request

// A frame's cells as the page gets them: a character byte and an attribute byte each, row by
// row.
inline constexpr std::size_t screen_bytes =
    std::size_t{2} * console::screen_rows * console::screen_cols;

}  // namespace kestrim::web
