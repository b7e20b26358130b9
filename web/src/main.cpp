// The page's entry points. The page calls kestrim_play for each run (asynchronously: the run
// sleeps at every wait), kestrim_key for each keydown and kestrim_stop for the break request.
#include <emscripten/emscripten.h>

#include <array>

#include "kestrim/console/break_flag.hpp"
#include "page_devices.hpp"
#include "page_facts.hpp"
#include "page_keys.hpp"
#include "run.hpp"

namespace {

namespace web = kestrim::web;

web::PageDevices& page() {
    static web::PageDevices devices;
    return devices;
}

std::array<char, 2 * web::key_field> key_text{};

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

// A keydown, its key and code in kestrim_key_text as KeyboardEvent gives them, with the
// modifiers held as bits (page_facts.hpp).
EMSCRIPTEN_KEEPALIVE int kestrim_key(int modifiers) {
    key_text[web::key_field - 1] = '\0';
    key_text.back() = '\0';
    const web::KeyAction action = web::key_action({.key = key_text.data(),
                                                   .code = key_text.data() + web::key_field,
                                                   .ctrl = (modifiers & web::modifier_ctrl) != 0,
                                                   .alt = (modifiers & web::modifier_alt) != 0,
                                                   .meta = (modifiers & web::modifier_meta) != 0});
    if (action.stop) {
        kestrim_stop();
        return web::key_taken | web::key_queued | web::key_stop;
    }
    const int taken = action.take ? web::key_taken : 0;
    if (!action.event) {
        return taken;
    }
    page().keyboard.push(*action.event);
    return taken | web::key_queued;
}

}  // extern "C"
