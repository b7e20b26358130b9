#include "kestrim/sound/speakers.hpp"

#include <algorithm>
#include <cstdint>

#include "kestrim/sound/tone_clock.hpp"

#if defined(KESTRIM_HAVE_ALSA)
#include "alsa/alsa_device.hpp"
#endif

namespace kestrim::platform {

namespace {

// A wait for the device's thread ends as soon as the thread is done, but a termination cannot
// wake it: it is waited for in slices this long, with a look at the clock between them.
constexpr std::chrono::milliseconds device_slice{5};

class SilentSpeaker final : public console::Speaker {
public:
    explicit SilentSpeaker(ToneClock& clock) : clock_(clock) {}

    void tone(console::Hertz /*frequency*/, console::Ticks ticks) override {
        // Cut short, there is nothing to stop: the caller sees the program's end itself.
        static_cast<void>(clock_.sleep_until(deadlines_.next(clock_.now(), ticks).deadline));
    }

private:
    ToneClock& clock_;
    ToneDeadlines deadlines_;
};

#if !defined(KESTRIM_HAVE_ALSA)
// A build without ALSA has no device to open: it has failed from the start.
class NoDevice final : public ToneDevice {
public:
    [[nodiscard]] DeviceState state() override { return DeviceState::failed; }
    [[nodiscard]] DeviceState wait_opened(ToneTime /*limit*/) override {
        return DeviceState::failed;
    }
    void play(const DeviceNote& /*note*/) override {}
    void close() override {}
    void cut() override {}
    [[nodiscard]] bool closed(ToneTime /*limit*/) override { return true; }
};
#endif

[[nodiscard]] std::unique_ptr<ToneDevice> open_device(const std::string& name) {
#if defined(KESTRIM_HAVE_ALSA)
    return open_alsa_device(name);
#else
    static_cast<void>(name);
    return std::make_unique<NoDevice>();
#endif
}

}  // namespace

DeviceSpeaker::DeviceSpeaker(std::unique_ptr<ToneDevice> device, ToneClock& clock)
    : device_(std::move(device)), clock_(clock) {}

DeviceSpeaker::~DeviceSpeaker() {
    // Only an open device has anything left to be heard.
    if (!cut_ && device_->state() == DeviceState::ready) {
        device_->close();
        const ToneTime limit = clock_.now() + close_wait;
        while (!device_->closed(std::min(limit, clock_.now() + device_slice)) &&
               clock_.now() < limit && wait_on_clock(clock_.now())) {
        }
    }
    // Ended from outside, or the device does not close in time (a sound server that stopped
    // answering): the rest is dropped, and a thread still in the library is left behind.
    if (!device_->closed(clock_.now())) {
        device_->cut();
        static_cast<void>(device_->closed(clock_.now() + cut_wait));
    }
}

void DeviceSpeaker::tone(console::Hertz frequency, console::Ticks ticks) {
    if (cut_) {
        return;
    }
    if (deadlines_.starts_tune(clock_.now())) {
        // A device that comes up in the middle of a tune waits for the next one.
        audible_ = ready_by(clock_.now() + first_note_wait);
        if (cut_) {
            return;
        }
    }
    const ToneDeadlines::Tone next = deadlines_.next(clock_.now(), ticks);
    if (audible_) {
        device_->play({.frequency = frequency, .ticks = ticks, .deadline = next.deadline});
    }
    if (!wait_on_clock(next.deadline)) {
        device_->cut();  // the note stops now
    }
}

bool DeviceSpeaker::ready_by(ToneTime limit) {
    for (;;) {
        const DeviceState state =
            device_->wait_opened(std::min(limit, clock_.now() + device_slice));
        if (state != DeviceState::opening || clock_.now() >= limit) {
            return state == DeviceState::ready;
        }
        if (!wait_on_clock(clock_.now())) {
            return false;
        }
    }
}

bool DeviceSpeaker::wait_on_clock(ToneTime until) {
    cut_ = cut_ || !clock_.sleep_until(until);
    return !cut_;
}

std::unique_ptr<console::Speaker> make_silent_speaker() {
    return make_silent_speaker(monotonic_clock());
}

std::unique_ptr<console::Speaker> make_silent_speaker(ToneClock& clock) {
    return std::make_unique<SilentSpeaker>(clock);
}

std::unique_ptr<console::Speaker> make_speaker(ToneClock& clock) {
    return make_device_speaker("default", clock);
}

std::unique_ptr<DeviceSpeaker> make_device_speaker(const std::string& device) {
    return make_device_speaker(device, monotonic_clock());
}

std::unique_ptr<DeviceSpeaker> make_device_speaker(const std::string& device, ToneClock& clock) {
    return std::make_unique<DeviceSpeaker>(open_device(device), clock);
}

bool sound_built_in() {
#if defined(KESTRIM_HAVE_ALSA)
    return true;
#else
    return false;
#endif
}

#if !defined(KESTRIM_HAVE_ALSA)
bool sound_thread_left_behind() {
    return false;
}
#endif

}  // namespace kestrim::platform
