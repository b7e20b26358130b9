#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "announcements.hpp"
#include "kestrim/console/devices.hpp"
#include "kestrim/console/screen.hpp"
#include "kestrim/narration/narration.hpp"
#include "kestrim/raster/raster.hpp"
#include "page_facts.hpp"
#include "page_readers.hpp"

namespace kestrim::web {

// The page's canvas. Each frame is drawn here, cell by cell where it changed, and handed to
// the page with the stretch of pixels that changed, the screen's cells, the cursor to show,
// the screen's text (the canvas's accessible name) and the news the narration told since the
// last frame (for the live region a screen reader follows).
class CanvasDisplay final : public console::Display {
public:
    explicit CanvasDisplay(Announcements& announcements);
    void present(const console::Screen& screen, console::CursorState cursor) override;
    // The next frame is drawn whole, as at the start of a run.
    void forget();

private:
    // The cells a frame changes, as a rectangle of rows and columns (empty when none changed).
    struct Changed {
        int top = console::screen_rows;
        int left = console::screen_cols;
        int bottom = -1;
        int right = -1;

        void add(int row, int col);
    };

    Changed draw(const console::Screen& screen);
    [[nodiscard]] const std::uint8_t* cells() const;

    Announcements& announcements_;
    console::Screen shown_;
    bool fresh_ = true;
    std::unique_ptr<std::array<std::uint8_t, raster::rgba_size>> rgba_;
    // The screen's text, for the canvas's name; its room is kept from frame to frame.
    std::string text_;
};

// The page's key events, queued. A wait with none queued awaits the page's next key; what the
// wait is for goes to the page first, so that it can offer the controls that fit it.
class QueueKeyboard final : public console::Keyboard {
public:
    [[nodiscard]] console::KeyEvent next_key() override;
    [[nodiscard]] bool key_ready() override { return next_ < keys_.size(); }
    void expect(console::KeyWait wait) override;
    void push(console::KeyEvent key) { keys_.push_back(key); }
    void clear() {
        keys_.clear();
        next_ = 0;
    }

private:
    // The keys typed and not yet read start at next_; the queue empties whenever the run has
    // read them all, so it holds no more than the keys typed ahead.
    std::vector<console::KeyEvent> keys_;
    std::size_t next_ = 0;
};

// Web Audio: each tone is scheduled on the audio clock and awaited.
class AudioSpeaker final : public console::Speaker {
public:
    void tone(console::Hertz frequency, console::Ticks ticks) override;
};

// The page's devices, and the narration of the story that its live region and its reading
// view read.
struct PageDevices {
    Announcements announcements;
    PageReaders readers{announcements};
    narration::Narration narration{readers};
    CanvasDisplay display{announcements};
    QueueKeyboard keyboard;
    AudioSpeaker speaker;

    [[nodiscard]] console::Devices devices() {
        return {
            .display = display, .keyboard = keyboard, .speaker = speaker, .listener = &narration};
    }
};

}  // namespace kestrim::web
