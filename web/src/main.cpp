// The page's entry points. The page calls kestrim_play for each run (asynchronously: the run
// sleeps at every wait), kestrim_key for each keydown and kestrim_stop for the break request.
#include <emscripten/emscripten.h>

#include <array>
#include <cstddef>

#include "kestrim/console/break_flag.hpp"
#include "page_devices.hpp"
#include "page_keys.hpp"
#include "run.hpp"

namespace {

kestrim::web::PageDevices& page() {
    static kestrim::web::PageDevices devices;
    return devices;
}

// Where the page writes a keydown's key and code, as two NUL-terminated UTF-8 fields, before it
// calls kestrim_key. (A call with string arguments would allocate through the runtime, which
// takes any call made while the run sleeps for an asynchronous one.)
constexpr std::size_t key_field = 32;
std::array<char, 2 * key_field> key_text{};

// kestrim_key's answer to the page, as bits.
constexpr int key_taken = 1;   // the page keeps the key from the browser
constexpr int key_queued = 2;  // a key is waiting: wake the run
constexpr int key_stop = 4;    // the key was the break request

}  // namespace

extern "C" {

// Runs the story once, from its first screen, and gives its exit code.
EMSCRIPTEN_KEEPALIVE int kestrim_play() {
    kestrim::console::clear_break_request();
    page().keyboard.clear();
    page().display.forget();
    return kestrim::app::run_program(page().devices());
}

// The break request: the run ends silently at its next check, and a key wait wakes for it.
EMSCRIPTEN_KEEPALIVE void kestrim_stop() {
    kestrim::console::request_break();
    page().keyboard.push(kestrim::console::KeyEvent::interrupt());
}

EMSCRIPTEN_KEEPALIVE char* kestrim_key_text() {
    return key_text.data();
}

// A keydown, its key and code in kestrim_key_text as KeyboardEvent gives them; `modifiers` are
// Ctrl (1), Alt (2) and Meta (4).
EMSCRIPTEN_KEEPALIVE int kestrim_key(int modifiers) {
    key_text[key_field - 1] = '\0';
    key_text.back() = '\0';
    const kestrim::web::KeyAction action =
        kestrim::web::key_action({.key = key_text.data(),
                                  .code = key_text.data() + key_field,
                                  .ctrl = (modifiers & 1) != 0,
                                  .alt = (modifiers & 2) != 0,
                                  .meta = (modifiers & 4) != 0});
    if (action.stop) {
        kestrim_stop();
        return key_taken | key_queued | key_stop;
    }
    if (!action.event) {
        return action.take ? key_taken : 0;
    }
    page().keyboard.push(*action.event);
    return (action.take ? key_taken : 0) | key_queued;
}

}  // extern "C"
