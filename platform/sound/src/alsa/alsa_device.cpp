#include "alsa_device.hpp"

#include <alsa/asoundlib.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kestrim/sound/speakers.hpp"
#include "kestrim/sound/square_wave.hpp"
#include "kestrim/sound/tone_clock.hpp"

namespace kestrim::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The device's thread, by name. It runs from the speaker's construction to its end, whether
// the device opened or not: a process that has none never tried a sound device.
constexpr const char* thread_name = "kestrim-sound";

// A device's thread that was left inside the sound library.
std::atomic<bool> thread_left_behind{false};  // the process's one such fact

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
// At the end, the longest wait for the queued end of the last note to be heard; the speaker
// gives the thread a little more to close the device.
constexpr auto max_tail_wait = std::chrono::milliseconds{250};
static_assert(max_tail_wait < close_wait);
// The longest the thread spends in one ALSA wait for room, so that a cut is seen soon.
constexpr int max_device_wait_ms = 10;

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

[[nodiscard]] OpenedDevice open_pcm(const std::string& name) {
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

// What the speaker and the device's thread share. The thread holds the lock only to hand
// things over, never across a call into ALSA, so the main flow never waits on the library.
struct Channel {
    std::mutex mutex;
    std::condition_variable to_thread;    // a note, the close or the cut
    std::condition_variable from_thread;  // the opening or the thread has ended
    DeviceState state = DeviceState::opening;
    std::deque<DeviceNote> notes;
    bool closing = false;
    bool cut = false;
    bool finished = false;

    [[nodiscard]] bool cut_requested() {
        const std::lock_guard lock(mutex);
        return cut;
    }
    // Waits until `until`, or less when the cut comes: false then.
    [[nodiscard]] bool rest_until(Clock::time_point until) {
        std::unique_lock lock(mutex);
        return !to_thread.wait_until(lock, until, [this] { return cut; });
    }
};

// The open stream, on the device's thread: each note's samples written until its deadline.
class Stream {
public:
    Stream(Channel& channel, const OpenedDevice& device);
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { close(); }

    [[nodiscard]] bool failed() const { return pcm_ == nullptr; }
    void play(const DeviceNote& note);
    // Lets the queued end of the last note be heard, for max_tail_wait at most.
    void drain();
    void close();

private:
    bool restart();
    // Writes samples_ until they are all taken or `until` has come; false when the device
    // failed or the cut came.
    bool write(Clock::time_point until);
    // How one step of a write ended: the write goes on, `until` has come, or it has failed.
    enum class Step : std::uint8_t { goes_on, out_of_time, failed };
    // One step: what fits of the samples from `done` on, or a wait for room, or a recovery.
    [[nodiscard]] Step write_once(std::size_t& done, Clock::time_point until, int& recoveries);
    // Full by the stream's own count: a wait of a period, no later than `until`.
    [[nodiscard]] Step rest_for_room(Clock::time_point until);
    // The device took nothing (`err` 0 or its error): wait for room, or recover.
    [[nodiscard]] Step after_refusal(int err, Clock::time_point until, int& recoveries);
    [[nodiscard]] std::size_t room_in_buffer() const;
    [[nodiscard]] Clock::time_point queued_until() const;
    [[nodiscard]] std::size_t frames_in(std::chrono::nanoseconds d) const;
    [[nodiscard]] std::chrono::nanoseconds duration_of(std::uint64_t frames) const;

    Channel& channel_;
    snd_pcm_t* pcm_;  // after a failure the stream stays silent
    unsigned rate_;
    SquareWave wave_;
    std::size_t lead_frames_;
    std::size_t buffer_frames_;
    std::chrono::nanoseconds period_;
    std::vector<std::int16_t> samples_;

    // The stream began to play at base_ and has been given frames_ frames since, so what is
    // written plays out at base_ + frames_ / rate_. The device's own delay report is not used:
    // plugins without a clock of their own (null, file) report none.
    bool started_ = false;
    Clock::time_point base_{};
    std::uint64_t frames_ = 0;
};

Stream::Stream(Channel& channel, const OpenedDevice& device)
    : channel_(channel),
      pcm_(device.pcm),
      rate_(device.format.rate),
      wave_(device.format.rate),
      lead_frames_(device.format.lead_frames),
      buffer_frames_(device.format.buffer_frames),
      period_(duration_of(device.format.period_frames)) {}

void Stream::play(const DeviceNote& note) {
    if (pcm_ == nullptr) {
        return;
    }
    const auto now = Clock::now();
    if (now >= note.deadline) {
        return;  // it came too late for any of the note to be heard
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
    wave_.note(note.frequency, tone_frames(note.ticks, rate_), samples_);
    if (!write(note.deadline)) {
        close();
    }
}

void Stream::drain() {
    if (pcm_ == nullptr || !started_) {
        return;
    }
    // The last note's deadline has passed with the lead still queued, and perhaps some of its
    // samples not yet taken: let it be heard.
    const auto limit = Clock::now() + max_tail_wait;
    if ((!samples_.empty() && !write(limit)) ||
        !channel_.rest_until(std::min(queued_until(), limit))) {
        return;
    }
    // A sound server still holds the end of the stream, and says how much.
    snd_pcm_sframes_t held = 0;
    if (snd_pcm_delay(pcm_, &held) == 0 && held > 0) {
        const auto rest = duration_of(static_cast<std::uint64_t>(held));
        static_cast<void>(channel_.rest_until(std::min(Clock::now() + rest, limit)));
    }
}

void Stream::close() {
    if (pcm_ != nullptr) {
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }
    samples_.clear();
    started_ = false;
}

bool Stream::restart() {
    started_ = false;
    if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) {
        return true;
    }
    // An underrun has usually stopped the stream already; a plugin that does not report one
    // is still running on nothing, and is stopped here.
    snd_pcm_drop(pcm_);
    return snd_pcm_prepare(pcm_) >= 0;
}

bool Stream::write(Clock::time_point until) {
    std::size_t done = 0;
    int recoveries = 0;
    Step step = Step::goes_on;
    while (done < samples_.size() && step == Step::goes_on) {
        step = channel_.cut_requested() ? Step::failed : write_once(done, until, recoveries);
    }
    if (step == Step::failed) {
        return false;
    }
    // Samples not taken by `until` stay for the next note to write first: a server that takes
    // the stream late delays a note's end, it does not cut it.
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(done));
    return true;
}

Stream::Step Stream::write_once(std::size_t& done, Clock::time_point until, int& recoveries) {
    const std::size_t room = room_in_buffer();
    if (room == 0) {
        return rest_for_room(until);
    }
    const std::size_t frames = std::min(samples_.size() - done, room);
    const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples_.data() + done, frames);
    if (n <= 0) {
        return after_refusal(static_cast<int>(n), until, recoveries);
    }
    if (!started_) {
        started_ = true;
        base_ = Clock::now();
        frames_ = 0;
    }
    frames_ += static_cast<std::uint64_t>(n);
    done += static_cast<std::size_t>(n);
    return Step::goes_on;
}

Stream::Step Stream::rest_for_room(Clock::time_point until) {
    const auto now = Clock::now();
    if (now >= until) {
        return Step::out_of_time;
    }
    return channel_.rest_until(std::min(until, now + period_)) ? Step::goes_on : Step::failed;
}

Stream::Step Stream::after_refusal(int err, Clock::time_point until, int& recoveries) {
    if (err == 0 || err == -EAGAIN) {
        // The device is full: wait for room, in whole milliseconds that end before `until`.
        const auto ms = std::chrono::floor<std::chrono::milliseconds>(until - Clock::now());
        if (ms.count() <= 0) {
            return Step::out_of_time;
        }
        err = snd_pcm_wait(
            pcm_, static_cast<int>(std::min<std::int64_t>(ms.count(), max_device_wait_ms)));
        if (err >= 0) {
            return Step::goes_on;
        }
    }
    if (err == -EINTR) {
        return Step::goes_on;
    }
    // An underrun (-EPIPE), a suspend (-ESTRPIPE) or worse: a quiet recovery, after which the
    // stream starts over from the samples not yet written.
    if (++recoveries > max_recoveries || snd_pcm_recover(pcm_, err, 1) < 0) {
        return Step::failed;
    }
    started_ = false;
    return Step::goes_on;
}

// The room in the buffer by the stream's own count, whatever the device says: the pulse
// plugin takes twice its buffer right after the start and then refuses every write for most
// of a second, while the server plays what it was given.
std::size_t Stream::room_in_buffer() const {
    if (!started_) {
        return buffer_frames_;
    }
    const auto now = Clock::now();
    const std::uint64_t played = frames_in(now - base_);
    const std::uint64_t queued = frames_ > played ? frames_ - played : 0;
    return queued >= buffer_frames_ ? 0 : buffer_frames_ - static_cast<std::size_t>(queued);
}

Clock::time_point Stream::queued_until() const {
    return base_ + std::chrono::duration_cast<Clock::duration>(duration_of(frames_));
}

std::size_t Stream::frames_in(std::chrono::nanoseconds d) const {
    return static_cast<std::size_t>(static_cast<double>(d.count()) * rate_ / 1e9);
}

std::chrono::nanoseconds Stream::duration_of(std::uint64_t frames) const {
    return std::chrono::nanoseconds{
        static_cast<std::int64_t>(static_cast<double>(frames) * 1e9 / rate_)};
}

// Plays the notes as they are handed over, until the close (after the last note's end has
// been heard) or the cut.
void serve(Channel& channel, Stream& stream) {
    for (;;) {
        DeviceNote note;
        {
            std::unique_lock lock(channel.mutex);
            channel.to_thread.wait(lock, [&channel] {
                return channel.cut || channel.closing || !channel.notes.empty();
            });
            if (channel.cut) {
                return;
            }
            if (channel.notes.empty()) {
                lock.unlock();
                stream.drain();
                return;
            }
            note = channel.notes.front();
            channel.notes.pop_front();
        }
        stream.play(note);
        if (stream.failed()) {
            const std::lock_guard lock(channel.mutex);
            channel.state = DeviceState::failed;
            return;
        }
    }
}

// The device's thread: it opens the device, plays, and closes it.
void run_device(const std::shared_ptr<Channel>& channel, const std::string& name) {
    snd_lib_error_set_handler(ignore_alsa_error);
    const OpenedDevice device = open_pcm(name);
    {
        const std::lock_guard lock(channel->mutex);
        channel->state = device.pcm != nullptr ? DeviceState::ready : DeviceState::failed;
    }
    channel->from_thread.notify_all();
    if (device.pcm != nullptr) {
        Stream stream(*channel, device);
        serve(*channel, stream);
    }
    {
        // A device that failed keeps its thread until the end all the same: while the program
        // runs, the thread shows that it uses or tried a sound device.
        std::unique_lock lock(channel->mutex);
        channel->to_thread.wait(lock, [&channel] { return channel->cut || channel->closing; });
        channel->finished = true;
    }
    channel->from_thread.notify_all();
}

// The signals stay with the main flow, whose waits they must interrupt; and a sound server
// that goes away must not end the program with SIGPIPE from a write on this thread. The
// library's own threads, started from this one, inherit the mask. Faults and abort() still
// reach the handlers that put the terminal back.
[[nodiscard]] sigset_t thread_signal_mask() {
    sigset_t mask;
    sigfillset(&mask);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
        sigdelset(&mask, fault);
    }
    return mask;
}

class AlsaDevice final : public ToneDevice {
public:
    explicit AlsaDevice(const std::string& name);
    AlsaDevice(const AlsaDevice&) = delete;
    AlsaDevice& operator=(const AlsaDevice&) = delete;
    ~AlsaDevice() override;

    [[nodiscard]] DeviceState state() override {
        const std::lock_guard lock(channel_->mutex);
        return channel_->state;
    }
    [[nodiscard]] DeviceState wait_opened(ToneTime limit) override {
        std::unique_lock lock(channel_->mutex);
        channel_->from_thread.wait_until(
            lock, limit, [this] { return channel_->state != DeviceState::opening; });
        return channel_->state;
    }
    void play(const DeviceNote& note) override {
        hand_over([&note](Channel& c) {
            if (c.state == DeviceState::ready) {  // a device that failed takes no more
                c.notes.push_back(note);
            }
        });
    }
    void close() override {
        hand_over([](Channel& c) { c.closing = true; });
    }
    void cut() override {
        hand_over([](Channel& c) { c.cut = true; });
    }
    [[nodiscard]] bool closed(ToneTime limit) override {
        std::unique_lock lock(channel_->mutex);
        return channel_->from_thread.wait_until(lock, limit, [this] { return channel_->finished; });
    }

private:
    template <typename Change>
    void hand_over(Change change) {
        {
            const std::lock_guard lock(channel_->mutex);
            change(*channel_);
        }
        channel_->to_thread.notify_one();
    }

    std::shared_ptr<Channel> channel_ = std::make_shared<Channel>();
    std::thread thread_;
};

AlsaDevice::AlsaDevice(const std::string& name) {
    const sigset_t mask = thread_signal_mask();
    sigset_t saved;
    pthread_sigmask(SIG_SETMASK, &mask, &saved);
    try {
        thread_ = std::thread(run_device, channel_, name);
        // Named from here, so that it bears its name once the speaker exists.
        pthread_setname_np(thread_.native_handle(), thread_name);
    } catch (const std::system_error&) {
        // No thread to open it with: a device that failed.
        channel_->state = DeviceState::failed;
        channel_->finished = true;
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

AlsaDevice::~AlsaDevice() {
    cut();
    if (!thread_.joinable()) {
        return;
    }
    if (closed(Clock::now())) {
        thread_.join();  // it has only its last few instructions left
        return;
    }
    // Still in the library: the thread keeps its share of the channel, and goes with the
    // process.
    thread_.detach();
    thread_left_behind.store(true);
}

}  // namespace

std::unique_ptr<ToneDevice> open_alsa_device(const std::string& name) {
    return std::make_unique<AlsaDevice>(name);
}

bool sound_thread_left_behind() {
    return thread_left_behind.load();
}

}  // namespace kestrim::platform
