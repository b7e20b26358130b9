#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "kestrim/console/devices.hpp"
#include "kestrim/console/screen.hpp"

namespace kestrim::web {

// The page's canvas. Each frame is drawn here, cell by cell where it changed, and handed to
// the page whole with the cursor to show, the screen's text (the canvas's accessible name)
// and the text that changed (for the live region a screen reader follows).
class CanvasDisplay final : public console::Display {
public:
    CanvasDisplay();
    void present(const console::Screen& screen, console::CursorState cursor) override;
    // The next frame is drawn and announced whole, as at the start of a run.
    void forget();

private:
    console::Screen shown_;
    bool fresh_ = true;
    std::vector<std::uint8_t> rgba_;
    std::array<std::uint8_t, 2 * console::screen_rows * console::screen_cols> cells_{};
};

// The page's key events, queued. A wait with none queued awaits the page's next key.
class QueueKeyboard final : public console::Keyboard {
public:
    [[nodiscard]] console::KeyEvent next_key() override;
    [[nodiscard]] bool key_ready() override { return !keys_.empty(); }
    void push(console::KeyEvent key) { keys_.push_back(key); }
    void clear() { keys_.clear(); }

private:
    std::deque<console::KeyEvent> keys_;
};

// Web Audio: each tone is scheduled on the audio clock and awaited.
class AudioSpeaker final : public console::Speaker {
public:
    void tone(std::uint16_t frequency, console::Ticks ticks) override;
};

struct PageDevices {
    CanvasDisplay display;
    QueueKeyboard keyboard;
    AudioSpeaker speaker;

    [[nodiscard]] console::Devices devices() { return {display, keyboard, speaker}; }
};

}  // namespace kestrim::web
