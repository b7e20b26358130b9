// The device's side of the stream, on a virtual clock over a scripted device that plays its
// samples in real time from the first write, as a sound card does: the notes of a tune never
// let it run dry, whatever the caller does between them, and at the end the device is stopped
// only once the sound server has let go of the stream's last samples.

#include "kestrim/sound/device_stream.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "virtual_tone_clock.hpp"

namespace {

using kestrim::console::Ticks;
using kestrim::console::ticks_to_duration;
using kestrim::platform::DeviceNote;
using kestrim::platform::DeviceStream;
using kestrim::platform::PcmPort;
using kestrim::platform::StreamShape;
using kestrim::platform::ToneTime;
using kestrim::sound_test::t0;
using kestrim::sound_test::VirtualToneClock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr unsigned rate = 48000;
// A device's usual shape: a buffer of 100 ms in periods of 10 ms.
constexpr StreamShape shape{.rate = rate, .buffer_frames = 4800, .period_frames = 480};

nanoseconds duration_of_frames(std::size_t frames) {
    return nanoseconds{static_cast<std::int64_t>(frames) * 1'000'000'000 / rate};
}

// What the device heard, and when.
struct DeviceLog {
    struct Write {
        ToneTime at;
        std::size_t first;  // its first sample's place in `played`
        std::size_t count;
    };
    // What was written at one moment, as heard: its first sound and its end.
    struct Heard {
        ToneTime sound;
        ToneTime end;
    };
    std::vector<std::int16_t> played;  // every sample since the last start, in order
    std::vector<Write> writes;         // since the last start
    std::optional<ToneTime> started_at;
    int underruns = 0;
    std::optional<ToneTime> dropped_at;
    std::optional<ToneTime> closed_at;

    // When what it holds has played out.
    [[nodiscard]] ToneTime runs_out_at() const {
        return *started_at + duration_of_frames(played.size());
    }
    // What was written at `called`, as heard.
    [[nodiscard]] std::optional<Heard> written_at(ToneTime called) const {
        for (const Write& w : writes) {
            if (w.at != called) {
                continue;
            }
            for (std::size_t i = w.first; i < w.first + w.count; ++i) {
                if (played[i] != 0) {
                    return Heard{.sound = *started_at + duration_of_frames(i),
                                 .end = *started_at + duration_of_frames(w.first + w.count)};
                }
            }
        }
        return std::nullopt;
    }
};

// Plays from its first write on, and takes all it is given. A write that comes after what it
// holds has played out finds it run dry: an underrun, which it reports (-EPIPE) until it has
// been recovered, as ALSA does.
class ScriptedPcm final : public PcmPort {
public:
    ScriptedPcm(VirtualToneClock& clock, DeviceLog& log) : clock_(clock), log_(log) {}
    ScriptedPcm(const ScriptedPcm&) = delete;
    ScriptedPcm& operator=(const ScriptedPcm&) = delete;
    ~ScriptedPcm() override { log_.closed_at = clock_.now(); }

    std::int64_t write(const std::int16_t* samples, std::size_t frames) override {
        if (running_ && clock_.now() > log_.runs_out_at()) {
            ++log_.underruns;
            running_ = false;
            xrun_ = true;
        }
        if (xrun_) {
            return -EPIPE;
        }
        if (!running_) {
            running_ = true;
            log_.started_at = clock_.now();
            log_.played.clear();
            log_.writes.clear();
        }
        log_.writes.push_back({.at = clock_.now(), .first = log_.played.size(), .count = frames});
        log_.played.insert(log_.played.end(), samples, samples + frames);
        return static_cast<std::int64_t>(frames);
    }
    int wait(int /*ms*/) override { return 1; }
    int recover(int err) override {
        xrun_ = false;
        return err == -EPIPE ? 0 : err;
    }
    bool prepared() override { return !running_ && !xrun_; }
    void drop() override {
        running_ = false;
        log_.dropped_at = clock_.now();
    }
    bool prepare() override { return true; }
    // Like the null and file plugins: no delay of their own to report.
    std::optional<std::int64_t> delay() override { return std::nullopt; }

private:
    VirtualToneClock& clock_;
    DeviceLog& log_;
    bool running_ = false;
    bool xrun_ = false;
};

struct Note {
    std::uint16_t frequency;
    int ticks;
};

class DeviceStreamTest : public testing::Test {
protected:
    void SetUp() override { start(); }
    // A new stream on a new clock.
    void start() {
        stream.reset();
        clock = VirtualToneClock{};
        log = DeviceLog{};
        last_deadline_.reset();
        stream =
            std::make_unique<DeviceStream>(std::make_unique<ScriptedPcm>(clock, log), shape, clock);
    }

    // Hands `note` over `called_after` the deadline before (a new tune from the call when
    // that is more than the chain's slack, as the speaker's deadlines go); gives the note.
    DeviceNote play(Note n, nanoseconds called_after) {
        clock.advance(called_after);
        const ToneTime from = called_after > kestrim::platform::chain_slack || !last_deadline_
                                  ? clock.now()
                                  : *last_deadline_;
        const DeviceNote note{.frequency = kestrim::console::Hertz{n.frequency},
                              .ticks = Ticks{n.ticks},
                              .deadline = from + ticks_to_duration(Ticks{n.ticks})};
        stream->play(note);
        // The main flow returns at the deadline, and the thread has nothing to do until then.
        clock.advance(std::max(note.deadline - clock.now(), ToneTime::duration::zero()));
        last_deadline_ = note.deadline;
        return note;
    }

    VirtualToneClock clock;
    DeviceLog log;
    std::unique_ptr<DeviceStream> stream;

private:
    std::optional<ToneTime> last_deadline_;
};

// Between two notes a caller draws a frame or looks up the next note; sometimes it is held up
// longer. The notes of a tune called on time are heard back to back, without a rest, and the
// device never runs dry under them: a note whose caller was held up is heard after a short
// rest at most, and the notes after it keep their margin. Held up past the end of what was
// queued, the stream starts afresh.
TEST_F(DeviceStreamTest, ACallerHeldUpBetweenNotesNeverRunsTheDeviceDry) {
    struct Case {
        const char* what;
        std::array<milliseconds, 3> delays;  // before the second, third and fourth notes
    };
    const std::array<Case, 5> cases{{
        {"back to back", {milliseconds{0}, milliseconds{0}, milliseconds{0}}},
        {"a frame drawn before each note", {milliseconds{8}, milliseconds{8}, milliseconds{8}}},
        {"as late as a tune allows", {milliseconds{20}, milliseconds{20}, milliseconds{20}}},
        {"held up once, then on time", {milliseconds{30}, milliseconds{8}, milliseconds{8}}},
        {"held up past the queued sound", {milliseconds{60}, milliseconds{8}, milliseconds{8}}},
    }};
    // The wave fades in from its first sample, which is silent.
    constexpr auto fade_in = milliseconds{1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        static_cast<void>(play({523, 1}, {}));
        std::optional<DeviceLog::Heard> before = log.written_at(t0);
        for (const milliseconds delay : c.delays) {
            SCOPED_TRACE(delay.count());
            const ToneTime called = clock.now() + delay;
            static_cast<void>(play({659, 1}, delay));
            const std::optional<DeviceLog::Heard> heard = log.written_at(called);
            ASSERT_TRUE(heard && before);
            if (delay <= kestrim::platform::chain_slack) {
                EXPECT_LE(heard->sound - before->end, fade_in) << "a rest inside the tune";
            } else {
                EXPECT_LE(heard->sound - called, kestrim::platform::stream_lead + fade_in);
            }
            before = heard;
        }
        EXPECT_EQ(log.underruns, 0);
    }
}

// The end: the tune's sound is let out, then the stream runs dry a while before the device is
// stopped and closed. A sound server keeps the samples it last played for as long as its
// sink's latency, which the stream's buffer bounds; PulseAudio 16 can abort when a client goes
// while it still frees them.
TEST_F(DeviceStreamTest, TheEndClosesOnceTheServerHasLetGoOfTheSound) {
    static_cast<void>(play({523, 2}, {}));
    stream->drain();
    stream->close();
    ASSERT_TRUE(log.dropped_at && log.closed_at);
    EXPECT_GE(*log.dropped_at - log.runs_out_at(), duration_of_frames(shape.buffer_frames));
    EXPECT_EQ(log.underruns, 0);
}

// Cut (the program is being ended): the device stops at once, whatever is left to play.
TEST_F(DeviceStreamTest, TheCutStopsTheDeviceAtOnce) {
    struct Case {
        const char* what;
        nanoseconds cut_after;  // the last note's deadline
    };
    const std::array<Case, 2> cases{{
        {"while the end plays out", milliseconds{10}},
        {"in the quiet at the end", milliseconds{80}},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        const DeviceNote note = play({523, 2}, {});
        clock.end_at(note.deadline + c.cut_after);
        stream->drain();
        stream->close();
        EXPECT_EQ(log.dropped_at, note.deadline + c.cut_after);
    }
}

}  // namespace
