#include "kestrim/sound/device_stream.hpp"

#include <algorithm>
#include <cerrno>

namespace kestrim::platform {

namespace {

// Recoveries from underruns within one note before the device counts as broken.
constexpr int max_recoveries = 4;
// The longest the thread spends in one wait of the device for room, so that a cut is seen
// soon.
constexpr int max_device_wait_ms = 10;

[[nodiscard]] std::size_t frames_of(std::chrono::milliseconds d, unsigned rate) {
    return static_cast<std::size_t>(d.count()) * rate / 1000;
}

}  // namespace

DeviceStream::DeviceStream(std::unique_ptr<PcmPort> port, StreamShape shape, ToneClock& clock)
    : port_(std::move(port)),
      clock_(clock),
      rate_(shape.rate),
      wave_(shape.rate),
      lead_frames_(std::min(frames_of(stream_lead, shape.rate), shape.buffer_frames / 2)),
      low_water_frames_(frames_of(stream_low_water, shape.rate)),
      buffer_frames_(shape.buffer_frames),
      period_(duration_of(shape.period_frames)) {}

void DeviceStream::play(const DeviceNote& note) {
    if (port_ == nullptr) {
        return;
    }
    const ToneTime now = clock_.now();
    if (now >= note.deadline) {
        return;  // it came too late for any of the note to be heard
    }
    const ToneTime until = queued_until();
    const bool fresh_start = !started_ || until <= now;
    if (fresh_start) {
        // The audio before has played out (between tunes, or after a long hold-up): start the
        // stream afresh. Whatever of the tune before was never taken is too late now.
        samples_.clear();
        if (!restart()) {
            close();
            return;
        }
    }
    // Samples the device has not taken yet stand in front of the note already: no gap.
    if (samples_.empty()) {
        samples_.assign(silence_before(fresh_start, fresh_start ? 0 : frames_in(until - now)), 0);
    }
    wave_.note(note.frequency, tone_frames(note.ticks, rate_), samples_);
    if (!write(note.deadline)) {
        close();
    }
}

std::size_t DeviceStream::silence_before(bool fresh_start, std::size_t queued) const {
    if (fresh_start) {
        return lead_frames_;
    }
    return queued < low_water_frames_ ? lead_frames_ - std::min(queued, lead_frames_) : 0;
}

void DeviceStream::drain() {
    if (port_ == nullptr || !started_) {
        return;
    }
    // The last note's deadline has passed with the lead still queued, and perhaps some of its
    // samples not yet taken: let it be heard.
    const ToneTime limit = clock_.now() + stream_tail_wait;
    if ((!samples_.empty() && !write(limit)) ||
        !clock_.sleep_until(std::min(queued_until(), limit))) {
        return;
    }
    // A sound server still holds the end of the stream, and says how much.
    if (const std::optional<std::int64_t> held = port_->delay(); held && *held > 0) {
        const auto rest = duration_of(static_cast<std::uint64_t>(*held));
        if (!clock_.sleep_until(std::min(clock_.now() + rest, limit))) {
            return;
        }
    }
    static_cast<void>(clock_.sleep_until(clock_.now() + stream_quiet_end));
}

void DeviceStream::close() {
    if (port_ != nullptr) {
        port_->drop();
        port_.reset();
    }
    samples_.clear();
    started_ = false;
}

bool DeviceStream::restart() {
    started_ = false;
    if (port_->prepared()) {
        return true;
    }
    // An underrun has usually stopped the stream already; a plugin that does not report one
    // is still running on nothing, and is stopped here.
    port_->drop();
    return port_->prepare();
}

bool DeviceStream::write(ToneTime until) {
    std::size_t done = 0;
    int recoveries = 0;
    Step step = Step::goes_on;
    while (done < samples_.size() && step == Step::goes_on) {
        step =
            clock_.sleep_until(clock_.now()) ? write_once(done, until, recoveries) : Step::failed;
    }
    if (step == Step::failed) {
        return false;
    }
    // Samples not taken by `until` stay for the next note to write first: a server that takes
    // the stream late delays a note's end, it does not cut it.
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(done));
    return true;
}

DeviceStream::Step DeviceStream::write_once(std::size_t& done, ToneTime until, int& recoveries) {
    const std::size_t room = room_in_buffer();
    if (room == 0) {
        return rest_for_room(until);
    }
    const std::size_t frames = std::min(samples_.size() - done, room);
    const std::int64_t n = port_->write(samples_.data() + done, frames);
    if (n <= 0) {
        return after_refusal(static_cast<int>(n), until, recoveries);
    }
    if (!started_) {
        started_ = true;
        base_ = clock_.now();
        frames_ = 0;
    }
    frames_ += static_cast<std::uint64_t>(n);
    done += static_cast<std::size_t>(n);
    return Step::goes_on;
}

DeviceStream::Step DeviceStream::rest_for_room(ToneTime until) {
    const ToneTime now = clock_.now();
    if (now >= until) {
        return Step::out_of_time;
    }
    return clock_.sleep_until(std::min(until, now + period_)) ? Step::goes_on : Step::failed;
}

DeviceStream::Step DeviceStream::after_refusal(int err, ToneTime until, int& recoveries) {
    if (err == 0 || err == -EAGAIN) {
        // The device is full: wait for room, in whole milliseconds that end before `until`.
        const auto ms = std::chrono::floor<std::chrono::milliseconds>(until - clock_.now());
        if (ms.count() <= 0) {
            return Step::out_of_time;
        }
        err = port_->wait(static_cast<int>(std::min<std::int64_t>(ms.count(), max_device_wait_ms)));
        if (err >= 0) {
            return Step::goes_on;
        }
    }
    if (err == -EINTR) {
        return Step::goes_on;
    }
    // An underrun (-EPIPE), a suspend (-ESTRPIPE) or worse: a quiet recovery, after which the
    // stream starts over from the samples not yet written.
    if (++recoveries > max_recoveries || port_->recover(err) < 0) {
        return Step::failed;
    }
    started_ = false;
    return Step::goes_on;
}

std::size_t DeviceStream::room_in_buffer() const {
    if (!started_) {
        return buffer_frames_;
    }
    const std::uint64_t played = frames_in(clock_.now() - base_);
    const std::uint64_t queued = frames_ > played ? frames_ - played : 0;
    return queued >= buffer_frames_ ? 0 : buffer_frames_ - static_cast<std::size_t>(queued);
}

ToneTime DeviceStream::queued_until() const {
    return base_ + std::chrono::duration_cast<ToneTime::duration>(duration_of(frames_));
}

std::size_t DeviceStream::frames_in(std::chrono::nanoseconds d) const {
    return static_cast<std::size_t>(static_cast<double>(d.count()) * rate_ / 1e9);
}

std::chrono::nanoseconds DeviceStream::duration_of(std::uint64_t frames) const {
    return std::chrono::nanoseconds{
        static_cast<std::int64_t>(static_cast<double>(frames) * 1e9 / rate_)};
}

}  // namespace kestrim::platform
