#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "kestrim/console/devices.hpp"
#include "kestrim/sound/tone_clock.hpp"
#include "kestrim/sound/tone_device.hpp"

namespace kestrim::platform {

// At a tune's first note, the longest wait for a device that is still opening (a tune played
// right at start-up, as scripted keys do). The tune's deadlines count from the wait's end.
inline constexpr std::chrono::milliseconds first_note_wait{250};
// At the end, how long the last note's queued end may take to be heard and the device to
// close; and, once the program is being ended or that time is up, how long the device's
// thread is given to close it. A thread still in the sound library after that is left behind.
inline constexpr std::chrono::milliseconds close_wait{400};
inline constexpr std::chrono::milliseconds cut_wait{20};

// A speaker on a sound device. The main flow keeps each note's time on its own clock and only
// hands the notes over; the device plays them on its own thread (ToneDevice), so no sound
// library call ever holds the story up. A tune is heard from its first note or not at all: it
// plays in silence, with the same timing, when the device is still opening after
// first_note_wait, has failed, or fails during the tune.
//
// When the clock's wait is cut short (the program is being ended), the sounding note stops at
// once and no other is started.
class DeviceSpeaker final : public console::Speaker {
public:
    DeviceSpeaker(std::unique_ptr<ToneDevice> device, ToneClock& clock);
    DeviceSpeaker(const DeviceSpeaker&) = delete;
    DeviceSpeaker& operator=(const DeviceSpeaker&) = delete;
    // Lets the last note's end be heard, for close_wait at most (less when the clock's wait is
    // cut short), then cut_wait for the device to close.
    ~DeviceSpeaker() override;

    void tone(console::Hertz frequency, console::Ticks ticks) override;

    // Waits at most until `limit` for the opening to end (tests, benchmarks).
    [[nodiscard]] DeviceState wait_opened(ToneTime limit) { return device_->wait_opened(limit); }

private:
    // Waits until `limit` at most for the opening to end, cut short when the program is being
    // ended: true when the device is ready.
    [[nodiscard]] bool ready_by(ToneTime limit);
    // The clock's wait; false, for good, once it has been cut short.
    [[nodiscard]] bool wait_on_clock(ToneTime until);

    std::unique_ptr<ToneDevice> device_;
    ToneClock& clock_;
    ToneDeadlines deadlines_;
    bool audible_ = false;  // whether the tune under way is heard
    bool cut_ = false;      // the clock's wait was cut short: the program is ending
};

// The speaker of this machine: ALSA's "default" device when the build has ALSA (tones are
// silent, with the same timing, while it cannot be used), on `clock`.
[[nodiscard]] std::unique_ptr<console::Speaker> make_speaker(ToneClock& clock);

// The same on a named ALSA device. A name that does not open, or a device that fails later,
// leaves the tones silent but just as long, and nothing is printed. On the monotonic clock
// unless another is given.
[[nodiscard]] std::unique_ptr<DeviceSpeaker> make_device_speaker(const std::string& device);
[[nodiscard]] std::unique_ptr<DeviceSpeaker> make_device_speaker(const std::string& device,
                                                                 ToneClock& clock);

// A speaker that keeps time in silence, on the monotonic clock or on `clock`. It never opens a
// device, nor starts a thread.
[[nodiscard]] std::unique_ptr<console::Speaker> make_silent_speaker();
[[nodiscard]] std::unique_ptr<console::Speaker> make_silent_speaker(ToneClock& clock);

// Whether this build can use ALSA at all.
[[nodiscard]] bool sound_built_in();

// Whether a device's thread was left behind, still inside the sound library. The process must
// then end with _Exit: the library's exit handlers could wait forever for what the thread
// holds.
[[nodiscard]] bool sound_thread_left_behind();

}  // namespace kestrim::platform
