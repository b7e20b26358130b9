#pragma once

#include <cstdint>

#include "kestrim/console/types.hpp"
#include "kestrim/sound/tone_clock.hpp"

namespace kestrim::platform {

// How far the opening of a speaker's sound device has got.
enum class DeviceState { opening, ready, failed };

// A note handed to the sound device: it should be heard until its deadline.
struct DeviceNote {
    console::Hertz frequency;
    console::Ticks ticks;
    ToneTime deadline;
    friend bool operator==(const DeviceNote&, const DeviceNote&) = default;
};

// A sound device as the program's main flow sees it. The device opens, plays and closes on a
// thread of its own, and a sound library can hang there (a sound server stopped in the middle
// of a call never answers): every call here returns at once, whatever the library does.
class ToneDevice {
public:
    ToneDevice() = default;
    ToneDevice(const ToneDevice&) = delete;
    ToneDevice& operator=(const ToneDevice&) = delete;
    // Never waits for the device's thread: a thread still running is left to itself.
    virtual ~ToneDevice() = default;

    [[nodiscard]] virtual DeviceState state() = 0;
    // Waits at most until `limit` for the opening to end. Nothing else cuts it short: the
    // program's own waits take it in short slices.
    [[nodiscard]] virtual DeviceState wait_opened(ToneTime limit) = 0;
    // Queues a note behind the ones handed over before.
    virtual void play(const DeviceNote& note) = 0;
    // No more notes: what is queued is heard to its end (for a bounded time), then the device
    // closes.
    virtual void close() = 0;
    // The program is ending: silence at once, the queued notes dropped, the device closed.
    virtual void cut() = 0;
    // Whether the device's thread has finished; waits for that at most until `limit`.
    [[nodiscard]] virtual bool closed(ToneTime limit) = 0;
};

}  // namespace kestrim::platform
