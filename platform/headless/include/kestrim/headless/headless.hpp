#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "kestrim/console/devices.hpp"
#include "kestrim/console/screen.hpp"

namespace kestrim::platform {

// A clock that moves only when told to: tests and benchmarks never wait for real time.
class VirtualClock {
public:
    using Duration = std::chrono::nanoseconds;
    [[nodiscard]] Duration now() const { return now_; }
    void advance(Duration d) { now_ += d; }

private:
    Duration now_{0};
};

// Keys given in advance. After the last one it reports the end of input, at every call.
class ScriptedKeyboard final : public console::Keyboard {
public:
    ScriptedKeyboard() = default;
    explicit ScriptedKeyboard(std::vector<console::KeyEvent> script) : script_(std::move(script)) {}

    // Appends each byte of `bytes` as a character key.
    ScriptedKeyboard& type(std::string_view bytes);
    ScriptedKeyboard& key(std::uint8_t byte);
    // A key without a character: 0 and then this scan code.
    ScriptedKeyboard& extended(std::uint8_t scan);
    ScriptedKeyboard& end_of_input();
    // A break arriving while the keyboard is waited on: sets the break-request flag and wakes
    // the wait.
    ScriptedKeyboard& interrupt();

    [[nodiscard]] console::KeyEvent next_key() override;

    // By default every key is typed only when it is waited for, so each wait is drawn. Typed
    // ahead, the keys left in the script can be had at once, as after a paste.
    ScriptedKeyboard& typed_ahead(bool ahead = true) {
        typed_ahead_ = ahead;
        return *this;
    }
    [[nodiscard]] bool key_ready() override { return typed_ahead_ && remaining() > 0; }
    void expect(console::KeyWait wait) override { expected_ = wait; }
    // What the console said the next key is for, last.
    [[nodiscard]] console::KeyWait expected() const { return expected_; }

    // Keys taken so far, and keys never taken.
    [[nodiscard]] std::size_t taken() const { return next_; }
    [[nodiscard]] std::size_t remaining() const { return script_.size() - next_; }

private:
    std::vector<console::KeyEvent> script_;
    std::size_t next_ = 0;
    bool typed_ahead_ = false;
    console::KeyWait expected_ = console::KeyWait::none;
};

// One tone as the speaker heard it.
struct RecordedTone {
    console::Hertz frequency;
    console::Ticks ticks;
    VirtualClock::Duration start{0};
    friend bool operator==(const RecordedTone&, const RecordedTone&) = default;
};

// Records each tone and moves the virtual clock on by its length, as a real tone would take.
class RecordingSpeaker final : public console::Speaker {
public:
    explicit RecordingSpeaker(VirtualClock& clock) : clock_(clock) {}
    void tone(console::Hertz frequency, console::Ticks ticks) override;
    [[nodiscard]] const std::vector<RecordedTone>& tones() const { return tones_; }
    void clear() { tones_.clear(); }

private:
    VirtualClock& clock_;
    std::vector<RecordedTone> tones_;
};

// Keeps the last picture it was shown, and counts frames. An optional observer sees every
// frame (a benchmark or a renderer test can feed them on).
class RecordingDisplay final : public console::Display {
public:
    using Observer = std::function<void(const console::Screen&, console::CursorState)>;

    void present(const console::Screen& screen, console::CursorState cursor) override;

    [[nodiscard]] const console::Screen& screen() const { return screen_; }
    [[nodiscard]] console::CursorState cursor() const { return cursor_; }
    [[nodiscard]] std::size_t frames() const { return frames_; }
    void observe(Observer observer) { observer_ = std::move(observer); }

private:
    console::Screen screen_;
    console::CursorState cursor_{};
    std::size_t frames_ = 0;
    Observer observer_;
};

// The whole headless device set, ready to hand to a Console.
struct HeadlessDevices {
    VirtualClock clock;
    ScriptedKeyboard keyboard;
    RecordingSpeaker speaker{clock};
    RecordingDisplay display;

    [[nodiscard]] console::Devices devices() { return {display, keyboard, speaker}; }
};

}  // namespace kestrim::platform
