#include "alsa_device.hpp"

#include <alsa/asoundlib.h>
#include <pthread.h>

#include <atomic>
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

#include "alsa_library.hpp"
#include "kestrim/sound/device_stream.hpp"
#include "kestrim/sound/speakers.hpp"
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
// The end's wait for the queued end of the last note and the quiet after it fit in the time the
// speaker gives the device to close.
static_assert(stream_tail_wait + stream_quiet_end < close_wait);

// An open, configured device, or none after a failure.
struct OpenedDevice {
    snd_pcm_t* pcm = nullptr;
    StreamShape shape;
};

template <typename Params>
using ParamsFree = void (*)(Params*);
template <typename Params>
using OwnedParams = std::unique_ptr<Params, ParamsFree<Params>>;

[[nodiscard]] bool set_hw_params(const AlsaLibrary& a, snd_pcm_t* pcm, StreamShape& shape) {
    snd_pcm_hw_params_t* raw = nullptr;
    if (a.hw_params_malloc(&raw) < 0) {
        return false;
    }
    const OwnedParams<snd_pcm_hw_params_t> hw(raw, a.hw_params_free);
    unsigned buffer_time = buffer_us;
    unsigned period_time = period_us;
    snd_pcm_uframes_t buffer_frames = 0;
    snd_pcm_uframes_t period_frames = 0;
    const bool set =
        a.hw_params_any(pcm, raw) >= 0 && a.hw_params_set_rate_resample(pcm, raw, 1) >= 0 &&
        a.hw_params_set_access(pcm, raw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
        a.hw_params_set_format(pcm, raw, SND_PCM_FORMAT_S16) >= 0 &&
        a.hw_params_set_channels(pcm, raw, 1) >= 0 &&
        a.hw_params_set_rate_near(pcm, raw, &shape.rate, nullptr) >= 0 &&
        a.hw_params_set_buffer_time_near(pcm, raw, &buffer_time, nullptr) >= 0 &&
        a.hw_params_set_period_time_near(pcm, raw, &period_time, nullptr) >= 0 &&
        a.hw_params(pcm, raw) >= 0 && a.hw_params_get_buffer_size(raw, &buffer_frames) >= 0 &&
        a.hw_params_get_period_size(raw, &period_frames, nullptr) >= 0 && shape.rate > 0;
    shape.buffer_frames = buffer_frames;
    shape.period_frames = period_frames;
    return set;
}

[[nodiscard]] bool set_sw_params(const AlsaLibrary& a, snd_pcm_t* pcm,
                                 snd_pcm_uframes_t period_frames) {
    snd_pcm_sw_params_t* raw = nullptr;
    if (a.sw_params_malloc(&raw) < 0) {
        return false;
    }
    const OwnedParams<snd_pcm_sw_params_t> sw(raw, a.sw_params_free);
    // Playback starts with the first write: the lead written in front of the first note is
    // what keeps it from running dry, not a start threshold.
    return a.sw_params_current(pcm, raw) >= 0 &&
           a.sw_params_set_start_threshold(pcm, raw, 1) >= 0 &&
           a.sw_params_set_avail_min(pcm, raw, period_frames) >= 0 && a.sw_params(pcm, raw) >= 0;
}

[[nodiscard]] OpenedDevice open_pcm(const AlsaLibrary& a, const std::string& name) {
    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so that neither a busy device nor a stalled server holds a note past its
    // deadline.
    const bool opened =
        a.pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) >= 0;
    StreamShape shape;
    const bool set =
        opened && set_hw_params(a, pcm, shape) && set_sw_params(a, pcm, shape.period_frames);
    if (opened && !set) {
        a.pcm_close(pcm);
    }
    return set ? OpenedDevice{.pcm = pcm, .shape = shape} : OpenedDevice{};
}

// The opened device's calls, as the stream makes them.
class AlsaPcm final : public PcmPort {
public:
    AlsaPcm(const AlsaLibrary& library, snd_pcm_t* pcm) : a_(library), pcm_(pcm) {}
    AlsaPcm(const AlsaPcm&) = delete;
    AlsaPcm& operator=(const AlsaPcm&) = delete;
    ~AlsaPcm() override { a_.pcm_close(pcm_); }

    std::int64_t write(const std::int16_t* samples, std::size_t frames) override {
        return a_.pcm_writei(pcm_, samples, frames);
    }
    int wait(int ms) override { return a_.pcm_wait(pcm_, ms); }
    int recover(int err) override { return a_.pcm_recover(pcm_, err, 1); }
    bool prepared() override { return a_.pcm_state(pcm_) == SND_PCM_STATE_PREPARED; }
    void drop() override { a_.pcm_drop(pcm_); }
    bool prepare() override { return a_.pcm_prepare(pcm_) >= 0; }
    std::optional<std::int64_t> delay() override {
        snd_pcm_sframes_t held = 0;
        if (a_.pcm_delay(pcm_, &held) != 0) {
            return std::nullopt;
        }
        return held;
    }

private:
    const AlsaLibrary& a_;
    snd_pcm_t* pcm_;
};

// What the speaker and the device's thread share. The thread holds the lock only to hand
// things over, never across a call into ALSA, so the main flow never waits on the library.
struct Channel final : ToneClock {
    std::mutex mutex;
    std::condition_variable to_thread;    // a note, the close or the cut
    std::condition_variable from_thread;  // the opening or the thread has ended
    DeviceState state = DeviceState::opening;
    std::deque<DeviceNote> notes;
    bool closing = false;
    bool cut = false;
    bool finished = false;

    // The device thread's time: its waits end early, and false, once the cut has come.
    [[nodiscard]] ToneTime now() const override { return Clock::now(); }
    [[nodiscard]] bool sleep_until(ToneTime until) override {
        std::unique_lock lock(mutex);
        return !to_thread.wait_until(lock, until, [this] { return cut; });
    }
};

// Plays the notes as they are handed over, until the close (after the last note's end has
// been heard) or the cut.
void serve(Channel& channel, DeviceStream& stream) {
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
    const AlsaLibrary* library = alsa_library();
    OpenedDevice device;
    if (library != nullptr) {
        library->lib_error_set_handler(ignore_alsa_error);
        device = open_pcm(*library, name);
    }
    {
        const std::lock_guard lock(channel->mutex);
        channel->state = device.pcm != nullptr ? DeviceState::ready : DeviceState::failed;
    }
    channel->from_thread.notify_all();
    if (device.pcm != nullptr) {
        DeviceStream stream(std::make_unique<AlsaPcm>(*library, device.pcm), device.shape,
                            *channel);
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
// library's own threads, started from this one, inherit the mask. All are blocked but the
// ones the kernel sends to the thread whose instruction faulted, and abort()'s: blocked there,
// a fault would not wait, the kernel would put back its default action and end the process
// without the handler that puts the terminal back. This is a fact of how faults are
// delivered, not the terminal session's list of the signals it handles.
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
