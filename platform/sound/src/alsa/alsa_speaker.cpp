#include "alsa_speaker.hpp"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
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

class AlsaSpeaker final : public console::Speaker {
public:
    explicit AlsaSpeaker(std::string device) : device_(std::move(device)) {}
    AlsaSpeaker(const AlsaSpeaker&) = delete;
    AlsaSpeaker& operator=(const AlsaSpeaker&) = delete;
    ~AlsaSpeaker() override;

    void tone(std::uint16_t frequency, console::Ticks ticks) override {
        // The note's length counts from the call, whatever the device does: it only decides
        // whether the time is heard.
        const auto deadline = Clock::now() + console::ticks_to_duration(ticks);
        play(frequency, ticks, deadline);
        sleep_until(deadline);
    }

private:
    bool open();
    bool configure(snd_pcm_t* pcm);
    void close();
    void play(std::uint16_t frequency, console::Ticks ticks, Clock::time_point deadline);
    bool restart();
    bool write(const std::int16_t* data, std::size_t frames, Clock::time_point deadline);
    [[nodiscard]] Clock::time_point queued_until() const;
    [[nodiscard]] std::size_t frames_in(std::chrono::nanoseconds d) const;

    std::string device_;
    snd_pcm_t* pcm_ = nullptr;
    bool tried_ = false;  // the device is opened once; after a failure the speaker stays silent
    unsigned rate_ = tone_sample_rate;
    SquareWave wave_{tone_sample_rate};
    std::size_t lead_frames_ = 0;
    std::vector<std::int16_t> samples_;

    // The stream began to play at base_ and has been given frames_ frames since, so what is
    // written plays out at base_ + frames_ / rate_. The device's own delay report is not used:
    // plugins without a clock of their own (null, file) report none.
    bool started_ = false;
    Clock::time_point base_{};
    std::uint64_t frames_ = 0;
};

AlsaSpeaker::~AlsaSpeaker() {
    if (pcm_ == nullptr) {
        return;
    }
    // The last tone returned at its deadline with the lead still queued: let it be heard.
    if (started_) {
        sleep_until(std::min(queued_until(), Clock::now() + max_tail_wait));
    }
    close();
}

bool AlsaSpeaker::open() {
    snd_lib_error_set_handler(ignore_alsa_error);
    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so that neither a busy device nor a stalled server holds a note past its
    // deadline.
    if (snd_pcm_open(&pcm, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        return false;
    }
    if (!configure(pcm)) {
        snd_pcm_close(pcm);
        return false;
    }
    pcm_ = pcm;
    return true;
}

bool AlsaSpeaker::configure(snd_pcm_t* pcm) {
    snd_pcm_hw_params_t* hw_raw = nullptr;
    if (snd_pcm_hw_params_malloc(&hw_raw) < 0) {
        return false;
    }
    const std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree> hw(hw_raw);
    unsigned rate = tone_sample_rate;
    unsigned buffer_time = buffer_us;
    unsigned period_time = period_us;
    if (snd_pcm_hw_params_any(pcm, hw.get()) < 0 ||
        snd_pcm_hw_params_set_rate_resample(pcm, hw.get(), 1) < 0 ||
        snd_pcm_hw_params_set_access(pcm, hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm, hw.get(), SND_PCM_FORMAT_S16) < 0 ||
        snd_pcm_hw_params_set_channels(pcm, hw.get(), 1) < 0 ||
        snd_pcm_hw_params_set_rate_near(pcm, hw.get(), &rate, nullptr) < 0 ||
        snd_pcm_hw_params_set_buffer_time_near(pcm, hw.get(), &buffer_time, nullptr) < 0 ||
        snd_pcm_hw_params_set_period_time_near(pcm, hw.get(), &period_time, nullptr) < 0 ||
        snd_pcm_hw_params(pcm, hw.get()) < 0) {
        return false;
    }
    snd_pcm_uframes_t buffer_frames = 0;
    snd_pcm_uframes_t period_frames = 0;
    if (snd_pcm_hw_params_get_buffer_size(hw.get(), &buffer_frames) < 0 ||
        snd_pcm_hw_params_get_period_size(hw.get(), &period_frames, nullptr) < 0 || rate == 0) {
        return false;
    }

    snd_pcm_sw_params_t* sw_raw = nullptr;
    if (snd_pcm_sw_params_malloc(&sw_raw) < 0) {
        return false;
    }
    const std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree> sw(sw_raw);
    // Playback starts with the first write: the lead written in front of the first note is
    // what keeps it from running dry, not a start threshold.
    if (snd_pcm_sw_params_current(pcm, sw.get()) < 0 ||
        snd_pcm_sw_params_set_start_threshold(pcm, sw.get(), 1) < 0 ||
        snd_pcm_sw_params_set_avail_min(pcm, sw.get(), period_frames) < 0 ||
        snd_pcm_sw_params(pcm, sw.get()) < 0) {
        return false;
    }

    rate_ = rate;
    wave_ = SquareWave(rate);
    lead_frames_ = std::min<std::size_t>(std::size_t{rate} * lead_ms / 1000, buffer_frames / 2);
    return true;
}

void AlsaSpeaker::close() {
    if (pcm_ != nullptr) {
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }
    started_ = false;
}

void AlsaSpeaker::play(std::uint16_t frequency, console::Ticks ticks, Clock::time_point deadline) {
    if (pcm_ == nullptr) {
        if (tried_) {
            return;
        }
        tried_ = true;
        if (!open()) {
            return;
        }
    }
    const auto now = Clock::now();
    if (now >= deadline) {
        return;  // opening the device took the whole note
    }
    samples_.clear();
    const auto until = queued_until();
    if (!started_ || until <= now) {
        // The audio before has played out (between tunes, or after a long hold-up): start the
        // stream afresh, with the lead in front of the note.
        if (!restart()) {
            close();
            return;
        }
        samples_.assign(lead_frames_, 0);
    } else if (const std::size_t queued = frames_in(until - now);
               queued < std::size_t{rate_} * low_water_ms / 1000) {
        samples_.assign(lead_frames_ > queued ? lead_frames_ - queued : 0, 0);
    }
    // Otherwise the note is appended right behind the one before: no gap between them.
    wave_.note(frequency, tone_frames(ticks, rate_), samples_);
    if (!write(samples_.data(), samples_.size(), deadline)) {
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

bool AlsaSpeaker::write(const std::int16_t* data, std::size_t frames, Clock::time_point deadline) {
    int recoveries = 0;
    while (frames > 0) {
        const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, data, frames);
        if (n > 0) {
            if (!started_) {
                started_ = true;
                base_ = Clock::now();
                frames_ = 0;
            }
            const auto written = static_cast<std::size_t>(n);
            frames_ += written;
            data += written;
            frames -= written;
            continue;
        }
        int err = static_cast<int>(n);
        if (n == 0 || err == -EAGAIN) {
            // The buffer is full: wait for room, but never past the note's deadline. A device
            // slower than the clock loses the rest of the note rather than the story its time.
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) {
                return true;
            }
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            err = snd_pcm_wait(pcm_, static_cast<int>(std::clamp<std::int64_t>(ms, 1, 100)));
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
    return true;
}

Clock::time_point AlsaSpeaker::queued_until() const {
    const auto ns = static_cast<std::int64_t>(static_cast<double>(frames_) * 1e9 / rate_);
    return base_ + std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds{ns});
}

std::size_t AlsaSpeaker::frames_in(std::chrono::nanoseconds d) const {
    return static_cast<std::size_t>(static_cast<double>(d.count()) * rate_ / 1e9);
}

}  // namespace

std::unique_ptr<console::Speaker> make_alsa_speaker(const std::string& device) {
    return std::make_unique<AlsaSpeaker>(device);
}

}  // namespace kestrim::platform
