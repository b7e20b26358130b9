#include "alsa_speaker.hpp"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kestrim/platform/square_wave.hpp"
#include "kestrim/platform/tone_clock.hpp"

namespace kestrim::platform {

namespace {

using Clock = std::chrono::steady_clock;

// ALSA reports its errors on standard error, which would land on the story's screen; every
// failure here ends in silence instead, so the reports are of no use to the player.
void ignore_alsa_error(const char* /*file*/, int /*line*/, const char* /*function*/, int /*err*/,
                       const char* /*fmt*/, ...) {}

// What is asked of the device: a buffer long enough that a note's samples are all written
// well before its deadline, and periods short enough to refill it in small steps.
constexpr unsigned buffer_us = 100'000;
constexpr unsigned period_us = 10'000;

// Audio queued ahead of the clock when the stream starts. The time between one tone's return
// and the next call (drawing a frame, looking up the note) is taken from it, so the notes of a
// tune follow each other with the stream never running dry.
constexpr unsigned lead_ms = 30;
// With less than this queued when a tone is called, the lead is topped up with silence first:
// a caller that was held up then hears a short rest instead of an underrun.
constexpr unsigned low_water_ms = 10;
// A tone that follows the one before back to back still finds more than the low water queued,
// so it is appended right behind it.
static_assert(std::chrono::milliseconds{lead_ms - low_water_ms} >= chain_slack);
// Recoveries from underruns within one note before the device counts as broken.
constexpr int max_recoveries = 4;
// At the end, the longest wait for the queued end of the last note to be heard.
constexpr auto max_tail_wait = std::chrono::milliseconds{250};

struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};
struct SwParamsFree {
    void operator()(snd_pcm_sw_params_t* p) const { snd_pcm_sw_params_free(p); }
};

// What the device settled on.
struct StreamFormat {
    unsigned rate = tone_sample_rate;
    std::size_t lead_frames = 0;
    std::size_t buffer_frames = 0;
    std::size_t period_frames = 0;
};

// An open, configured device, or none after a failure.
struct OpenedDevice {
    snd_pcm_t* pcm = nullptr;
    StreamFormat format;
};

[[nodiscard]] bool set_hw_params(snd_pcm_t* pcm, unsigned& rate, snd_pcm_uframes_t& buffer_frames,
                                 snd_pcm_uframes_t& period_frames) {
    snd_pcm_hw_params_t* hw_raw = nullptr;
    if (snd_pcm_hw_params_malloc(&hw_raw) < 0) {
        return false;
    }
    const std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree> hw(hw_raw);
    unsigned buffer_time = buffer_us;
    unsigned period_time = period_us;
    return snd_pcm_hw_params_any(pcm, hw.get()) >= 0 &&
           snd_pcm_hw_params_set_rate_resample(pcm, hw.get(), 1) >= 0 &&
           snd_pcm_hw_params_set_access(pcm, hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
           snd_pcm_hw_params_set_format(pcm, hw.get(), SND_PCM_FORMAT_S16) >= 0 &&
           snd_pcm_hw_params_set_channels(pcm, hw.get(), 1) >= 0 &&
           snd_pcm_hw_params_set_rate_near(pcm, hw.get(), &rate, nullptr) >= 0 &&
           snd_pcm_hw_params_set_buffer_time_near(pcm, hw.get(), &buffer_time, nullptr) >= 0 &&
           snd_pcm_hw_params_set_period_time_near(pcm, hw.get(), &period_time, nullptr) >= 0 &&
           snd_pcm_hw_params(pcm, hw.get()) >= 0 &&
           snd_pcm_hw_params_get_buffer_size(hw.get(), &buffer_frames) >= 0 &&
           snd_pcm_hw_params_get_period_size(hw.get(), &period_frames, nullptr) >= 0 && rate > 0;
}

[[nodiscard]] bool set_sw_params(snd_pcm_t* pcm, snd_pcm_uframes_t period_frames) {
    snd_pcm_sw_params_t* sw_raw = nullptr;
    if (snd_pcm_sw_params_malloc(&sw_raw) < 0) {
        return false;
    }
    const std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree> sw(sw_raw);
    // Playback starts with the first write: the lead written in front of the first note is
    // what keeps it from running dry, not a start threshold.
    return snd_pcm_sw_params_current(pcm, sw.get()) >= 0 &&
           snd_pcm_sw_params_set_start_threshold(pcm, sw.get(), 1) >= 0 &&
           snd_pcm_sw_params_set_avail_min(pcm, sw.get(), period_frames) >= 0 &&
           snd_pcm_sw_params(pcm, sw.get()) >= 0;
}

[[nodiscard]] std::optional<StreamFormat> configure(snd_pcm_t* pcm) {
    unsigned rate = tone_sample_rate;
    snd_pcm_uframes_t buffer_frames = 0;
    snd_pcm_uframes_t period_frames = 0;
    if (!set_hw_params(pcm, rate, buffer_frames, period_frames) ||
        !set_sw_params(pcm, period_frames)) {
        return std::nullopt;
    }
    return StreamFormat{
        .rate = rate,
        .lead_frames = std::min<std::size_t>(std::size_t{rate} * lead_ms / 1000, buffer_frames / 2),
        .buffer_frames = buffer_frames,
        .period_frames = period_frames};
}

[[nodiscard]] OpenedDevice open_device(const std::string& name) {
    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so that neither a busy device nor a stalled server holds a note past its
    // deadline.
    if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        return {};
    }
    const std::optional<StreamFormat> format = configure(pcm);
    if (!format) {
        snd_pcm_close(pcm);
        return {};
    }
    return {.pcm = pcm, .format = *format};
}

// The opening of the device, shared by the speaker and the thread that does it: a speaker that
// goes before the opening has ended leaves the device to that thread to close, rather than
// wait for a stalled server.
struct Opening {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool abandoned = false;
    OpenedDevice device;
};

void open_in_background(const std::shared_ptr<Opening>& opening, const std::string& name) {
    const OpenedDevice device = open_device(name);
    const std::lock_guard lock(opening->mutex);
    if (opening->abandoned) {
        if (device.pcm != nullptr) {
            snd_pcm_close(device.pcm);
        }
        return;
    }
    opening->device = device;
    opening->done = true;
    opening->ended.notify_all();
}

class AlsaSpeaker final : public DeviceSpeaker {
public:
    explicit AlsaSpeaker(const std::string& device);
    AlsaSpeaker(const AlsaSpeaker&) = delete;
    AlsaSpeaker& operator=(const AlsaSpeaker&) = delete;
    ~AlsaSpeaker() override;

    void tone(std::uint16_t frequency, console::Ticks ticks) override {
        // The notes' lengths count on the clock, whatever the device does: it only decides
        // whether the time is heard.
        const ToneDeadlines::Tone next = deadlines_.next(Clock::now(), ticks);
        if (next.starts_tune) {
            // A tune is heard from its first note or not at all: a device that comes up in
            // the middle of one waits for the next.
            audible_ = take_device();
        }
        if (audible_) {
            play(frequency, ticks, next.deadline);
        }
        sleep_until(next.deadline);
    }

    [[nodiscard]] DeviceState wait_opened(ToneTime limit) override;

private:
    // Takes the device over once the opening has ended, without waiting for it. True when
    // there is a device to play on.
    bool take_device();
    void take_over(std::unique_lock<std::mutex>& lock);
    void close();
    void play(std::uint16_t frequency, console::Ticks ticks, Clock::time_point deadline);
    bool restart();
    // Writes samples_ until they are all taken or `until` has come; false when the device
    // failed.
    bool write(Clock::time_point until);
    [[nodiscard]] std::size_t room_in_buffer() const;
    [[nodiscard]] Clock::time_point queued_until() const;
    [[nodiscard]] std::size_t frames_in(std::chrono::nanoseconds d) const;
    [[nodiscard]] std::chrono::nanoseconds duration_of(std::uint64_t frames) const;

    std::shared_ptr<Opening> opening_ = std::make_shared<Opening>();
    std::thread opener_;
    bool taken_ = false;        // the opening has ended and its outcome is in pcm_
    snd_pcm_t* pcm_ = nullptr;  // after a failure the speaker stays silent
    bool audible_ = false;      // whether the tune under way is heard
    ToneDeadlines deadlines_;
    unsigned rate_ = tone_sample_rate;
    SquareWave wave_{tone_sample_rate};
    std::size_t lead_frames_ = 0;
    std::size_t buffer_frames_ = 0;
    std::chrono::nanoseconds period_{};
    std::vector<std::int16_t> samples_;

    // The stream began to play at base_ and has been given frames_ frames since, so what is
    // written plays out at base_ + frames_ / rate_. The device's own delay report is not used:
    // plugins without a clock of their own (null, file) report none.
    bool started_ = false;
    Clock::time_point base_{};
    std::uint64_t frames_ = 0;
};

AlsaSpeaker::AlsaSpeaker(const std::string& device) {
    snd_lib_error_set_handler(ignore_alsa_error);
    try {
        opener_ = std::thread(open_in_background, opening_, device);
    } catch (const std::system_error&) {
        opening_->done = true;  // no thread to open it with: a silent speaker
    }
}

AlsaSpeaker::~AlsaSpeaker() {
    if (!taken_) {
        std::unique_lock lock(opening_->mutex);
        if (opening_->done) {
            take_over(lock);
        } else {
            opening_->abandoned = true;
            lock.unlock();
            opener_.detach();
        }
    }
    if (pcm_ == nullptr) {
        return;
    }
    // The last tone returned at its deadline with the lead still queued, and perhaps some of
    // its samples not yet taken: let it be heard.
    if (started_) {
        const auto limit = Clock::now() + max_tail_wait;
        if (!samples_.empty() && !write(limit)) {
            close();
            return;
        }
        sleep_until(std::min(queued_until(), limit));
        // A sound server still holds the end of the stream, and says how much.
        snd_pcm_sframes_t held = 0;
        if (snd_pcm_delay(pcm_, &held) == 0 && held > 0) {
            const auto rest = duration_of(static_cast<std::uint64_t>(held));
            sleep_until(std::min(Clock::now() + rest, limit));
        }
    }
    close();
}

DeviceState AlsaSpeaker::wait_opened(ToneTime limit) {
    if (!taken_) {
        std::unique_lock lock(opening_->mutex);
        if (!opening_->ended.wait_until(lock, limit, [this] { return opening_->done; })) {
            return DeviceState::opening;
        }
        take_over(lock);
    }
    return pcm_ != nullptr ? DeviceState::ready : DeviceState::failed;
}

bool AlsaSpeaker::take_device() {
    // A limit already passed: the opening's end is looked at, never waited for.
    return wait_opened(Clock::now()) == DeviceState::ready;
}

void AlsaSpeaker::take_over(std::unique_lock<std::mutex>& lock) {
    const OpenedDevice device = opening_->device;
    lock.unlock();
    if (opener_.joinable()) {
        opener_.join();
    }
    taken_ = true;
    pcm_ = device.pcm;
    rate_ = device.format.rate;
    wave_ = SquareWave(rate_);
    lead_frames_ = device.format.lead_frames;
    buffer_frames_ = device.format.buffer_frames;
    period_ = duration_of(device.format.period_frames);
}

void AlsaSpeaker::close() {
    if (pcm_ != nullptr) {
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }
    samples_.clear();
    started_ = false;
}

void AlsaSpeaker::play(std::uint16_t frequency, console::Ticks ticks, Clock::time_point deadline) {
    if (pcm_ == nullptr) {
        return;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
        return;  // the caller came too late for any of the note to be heard
    }
    const auto until = queued_until();
    if (!started_ || until <= now) {
        // The audio before has played out (between tunes, or after a long hold-up): start the
        // stream afresh, with the lead in front of the note. Whatever of the tune before was
        // never taken is too late now.
        samples_.clear();
        if (!restart()) {
            close();
            return;
        }
        samples_.assign(lead_frames_, 0);
    } else if (const std::size_t queued = frames_in(until - now);
               samples_.empty() && queued < std::size_t{rate_} * low_water_ms / 1000) {
        samples_.assign(lead_frames_ > queued ? lead_frames_ - queued : 0, 0);
    }
    // Otherwise the note goes right behind the one before, or behind what of it the device has
    // not taken yet: no gap between them.
    wave_.note(frequency, tone_frames(ticks, rate_), samples_);
    if (!write(deadline)) {
        close();
    }
}

bool AlsaSpeaker::restart() {
    started_ = false;
    if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) {
        return true;
    }
    // An underrun has usually stopped the stream already; a plugin that does not report one
    // is still running on nothing, and is stopped here.
    snd_pcm_drop(pcm_);
    return snd_pcm_prepare(pcm_) >= 0;
}

bool AlsaSpeaker::write(Clock::time_point until) {
    std::size_t done = 0;
    // Samples not taken by `until` stay for the next tone to write first: a server that takes
    // the stream late delays a note's end, it does not cut it.
    const auto keep_rest = [this, &done] {
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(done));
        return true;
    };
    int recoveries = 0;
    while (done < samples_.size()) {
        const std::size_t room = room_in_buffer();
        if (room == 0) {
            // Full by the stream's own count: wait a period, no later than `until`.
            const auto now = Clock::now();
            if (now >= until) {
                return keep_rest();
            }
            sleep_until(std::min(until, now + period_));
            continue;
        }
        const std::size_t frames = std::min(samples_.size() - done, room);
        const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples_.data() + done, frames);
        if (n > 0) {
            if (!started_) {
                started_ = true;
                base_ = Clock::now();
                frames_ = 0;
            }
            frames_ += static_cast<std::uint64_t>(n);
            done += static_cast<std::size_t>(n);
            continue;
        }
        int err = static_cast<int>(n);
        if (n == 0 || err == -EAGAIN) {
            // The device is full: wait for room, in whole milliseconds that end before `until`.
            const auto ms = std::chrono::floor<std::chrono::milliseconds>(until - Clock::now());
            if (ms.count() <= 0) {
                return keep_rest();
            }
            err = snd_pcm_wait(pcm_, static_cast<int>(std::min<std::int64_t>(ms.count(), 100)));
            if (err >= 0) {
                continue;
            }
        }
        if (err == -EINTR) {
            continue;
        }
        // An underrun (-EPIPE), a suspend (-ESTRPIPE) or worse: a quiet recovery, after which
        // the stream starts over from the samples not yet written.
        if (++recoveries > max_recoveries || snd_pcm_recover(pcm_, err, 1) < 0) {
            return false;
        }
        started_ = false;
    }
    samples_.clear();
    return true;
}

// The room in the buffer by the stream's own count, whatever the device says: the pulse
// plugin takes twice its buffer right after the start and then refuses every write for most
// of a second, while the server plays what it was given.
std::size_t AlsaSpeaker::room_in_buffer() const {
    if (!started_) {
        return buffer_frames_;
    }
    const auto now = Clock::now();
    const std::uint64_t played = frames_in(now - base_);
    const std::uint64_t queued = frames_ > played ? frames_ - played : 0;
    return queued >= buffer_frames_ ? 0 : buffer_frames_ - static_cast<std::size_t>(queued);
}

Clock::time_point AlsaSpeaker::queued_until() const {
    return base_ + std::chrono::duration_cast<Clock::duration>(duration_of(frames_));
}

std::size_t AlsaSpeaker::frames_in(std::chrono::nanoseconds d) const {
    return static_cast<std::size_t>(static_cast<double>(d.count()) * rate_ / 1e9);
}

std::chrono::nanoseconds AlsaSpeaker::duration_of(std::uint64_t frames) const {
    return std::chrono::nanoseconds{
        static_cast<std::int64_t>(static_cast<double>(frames) * 1e9 / rate_)};
}

}  // namespace

std::unique_ptr<DeviceSpeaker> make_alsa_speaker(const std::string& device) {
    return std::make_unique<AlsaSpeaker>(device);
}

}  // namespace kestrim::platform
