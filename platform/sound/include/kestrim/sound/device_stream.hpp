#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kestrim/sound/square_wave.hpp"
#include "kestrim/sound/tone_clock.hpp"
#include "kestrim/sound/tone_device.hpp"

namespace kestrim::platform {

// The calls a stream makes to its sound device, in ALSA's terms: counts of mono frames, and
// errors as negative errno values. The ALSA device implements them; tests script them.
class PcmPort {
public:
    PcmPort() = default;
    PcmPort(const PcmPort&) = delete;
    PcmPort& operator=(const PcmPort&) = delete;
    virtual ~PcmPort() = default;

    // Takes what it has room for of `frames` samples: how many, or an error (-EAGAIN: full,
    // -EPIPE: it ran dry).
    [[nodiscard]] virtual std::int64_t write(const std::int16_t* samples, std::size_t frames) = 0;
    // Waits at most `ms` milliseconds for room; an error, or zero or more.
    [[nodiscard]] virtual int wait(int ms) = 0;
    // A quiet recovery from an error of a write or a wait: zero, or the error that remains.
    [[nodiscard]] virtual int recover(int err) = 0;
    // Whether the device waits, stopped, for the write that starts it.
    [[nodiscard]] virtual bool prepared() = 0;
    // Stops the device at once; what it holds is dropped.
    virtual void drop() = 0;
    // Makes a stopped device ready to start: false when it cannot be.
    [[nodiscard]] virtual bool prepare() = 0;
    // The frames it has been given and not yet played, where it says.
    [[nodiscard]] virtual std::optional<std::int64_t> delay() = 0;
};

// What the device settled on when it was set up.
struct StreamShape {
    unsigned rate = tone_sample_rate;
    std::size_t buffer_frames = 0;
    std::size_t period_frames = 0;
};

// Audio queued ahead of the clock when the stream starts. The time between one tone's return
// and the next call (drawing a frame, looking up the note) is taken from it, so the notes of a
// tune follow each other with the stream never running dry.
inline constexpr std::chrono::milliseconds stream_lead{35};
// With less than this queued when a note comes, the lead is topped up with silence first: a
// caller that was held up then hears a short rest, and the notes after it keep their margin.
inline constexpr std::chrono::milliseconds stream_low_water{10};
// A note that follows the one before back to back still finds more than the low water queued,
// so it is appended right behind it (with a margin for the rounding of frames).
static_assert(stream_lead - stream_low_water > chain_slack);
static_assert(stream_low_water > std::chrono::milliseconds::zero());

// At the end, the longest wait for the queued end of the last note to be heard.
inline constexpr std::chrono::milliseconds stream_tail_wait{250};
// Then the stream is left running dry this long before it is stopped and the device closed. A
// sound server keeps the samples it last played for a while after (PulseAudio holds them for
// the recorders of its sink's monitor, for as long as the sink's latency, which the stream's
// own buffer bounds), and its version 16 can abort when a client goes while it still frees
// them; by then it holds only its own silence.
inline constexpr std::chrono::milliseconds stream_quiet_end{120};

// The open stream, on the device's thread: each note's samples written until its deadline. The
// stream keeps its own count of what it has written since it started, so that it knows what
// is still queued whatever the device reports: plugins without a clock of their own (null,
// file) report nothing, and the pulse plugin takes twice its buffer right after the start.
class DeviceStream {
public:
    // On `clock`, the device thread's: its waits end early once the program cuts the sound.
    DeviceStream(std::unique_ptr<PcmPort> port, StreamShape shape, ToneClock& clock);
    DeviceStream(const DeviceStream&) = delete;
    DeviceStream& operator=(const DeviceStream&) = delete;
    ~DeviceStream() { close(); }

    // After a failure the stream is silent and the device closed.
    [[nodiscard]] bool failed() const { return port_ == nullptr; }
    void play(const DeviceNote& note);
    // Lets the queued end of the last note be heard (stream_tail_wait at most), then the quiet
    // end, and closes the device. The cut ends it at once.
    void drain();
    // Stops the device at once, and closes it.
    void close();

private:
    // The silence written in front of a note: the whole lead on a fresh start, a top-up to it
    // when `queued` frames are all that is left of the audio before, else none.
    [[nodiscard]] std::size_t silence_before(bool fresh_start, std::size_t queued) const;
    bool restart();
    // Writes samples_ until they are all taken or `until` has come; false when the device
    // failed or the cut came.
    bool write(ToneTime until);
    // How one step of a write ended: the write goes on, `until` has come, or it has failed.
    enum class Step : std::uint8_t { goes_on, out_of_time, failed };
    // One step: what fits of the samples from `done` on, or a wait for room, or a recovery.
    [[nodiscard]] Step write_once(std::size_t& done, ToneTime until, int& recoveries);
    // Full by the stream's own count: a wait of a period, no later than `until`.
    [[nodiscard]] Step rest_for_room(ToneTime until);
    // The device took nothing (`err` 0 or its error): wait for room, or recover.
    [[nodiscard]] Step after_refusal(int err, ToneTime until, int& recoveries);
    [[nodiscard]] std::size_t room_in_buffer() const;
    [[nodiscard]] ToneTime queued_until() const;
    [[nodiscard]] std::size_t frames_in(std::chrono::nanoseconds d) const;
    [[nodiscard]] std::chrono::nanoseconds duration_of(std::uint64_t frames) const;

    std::unique_ptr<PcmPort> port_;  // none after a failure or the close
    ToneClock& clock_;
    unsigned rate_;
    SquareWave wave_;
    std::size_t lead_frames_;
    std::size_t low_water_frames_;
    std::size_t buffer_frames_;
    std::chrono::nanoseconds period_;
    std::vector<std::int16_t> samples_;

    // The stream began to play at base_ and has been given frames_ frames since, so what is
    // written plays out at base_ + frames_ / rate_.
    bool started_ = false;
    ToneTime base_{};
    std::uint64_t frames_ = 0;
};

}  // namespace kestrim::platform
