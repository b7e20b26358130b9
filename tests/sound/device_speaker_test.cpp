// The device speaker's side of the main flow, on a virtual clock over a scripted device: when
// the first note waits for the opening, which tunes are heard, how a termination stops the
// sounding note, and how long the end waits for a device that does not close.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrim/sound/speakers.hpp"
#include "kestrim/sound/tone_device.hpp"
#include "virtual_tone_clock.hpp"

namespace {

using kestrim::console::Ticks;
using kestrim::console::ticks_to_duration;
using kestrim::platform::close_wait;
using kestrim::platform::cut_wait;
using kestrim::platform::DeviceNote;
using kestrim::platform::DeviceSpeaker;
using kestrim::platform::DeviceState;
using kestrim::platform::first_note_wait;
using kestrim::platform::ToneTime;
using kestrim::sound_test::t0;
using kestrim::sound_test::VirtualToneClock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

struct Note {
    kestrim::console::Hertz frequency;
    int ticks;
};
constexpr std::array<Note, 2> tune{
    {{kestrim::console::Hertz{523}, 13}, {kestrim::console::Hertz{587}, 9}}};

nanoseconds length_of(int ticks) {
    return std::chrono::duration_cast<nanoseconds>(ticks_to_duration(Ticks{ticks}));
}

// What the speaker told its device, and when.
struct DeviceLog {
    std::vector<DeviceNote> notes;
    std::optional<ToneTime> closed_at;
    std::optional<ToneTime> cut_at;
};

// A device whose opening ends at `opens_at` with `outcome` (never, when unset). Once told to
// close or cut it has finished at once, unless it is stuck in the library: then its thread
// never finishes, and a wait for it lasts its whole limit.
class ScriptedDevice final : public kestrim::platform::ToneDevice {
public:
    struct Script {
        std::optional<ToneTime> opens_at = t0;
        DeviceState outcome = DeviceState::ready;
        bool stuck = false;
    };

    ScriptedDevice(VirtualToneClock& clock, Script script, DeviceLog& log)
        : clock_(clock), script_(script), log_(log) {}

    [[nodiscard]] DeviceState state() override {
        return script_.opens_at && clock_.now() >= *script_.opens_at ? script_.outcome
                                                                     : DeviceState::opening;
    }
    // Waiting takes the time until the opening ends, or until `limit`.
    [[nodiscard]] DeviceState wait_opened(ToneTime limit) override {
        if (state() == DeviceState::opening) {
            const ToneTime until = script_.opens_at ? std::min(limit, *script_.opens_at) : limit;
            clock_.advance(std::max(until - clock_.now(), ToneTime::duration::zero()));
        }
        return state();
    }
    void play(const DeviceNote& note) override { log_.notes.push_back(note); }
    void close() override { log_.closed_at = clock_.now(); }
    void cut() override { log_.cut_at = clock_.now(); }
    [[nodiscard]] bool closed(ToneTime limit) override {
        const bool finished = !script_.stuck && (log_.closed_at || log_.cut_at);
        if (!finished) {
            clock_.advance(std::max(limit - clock_.now(), ToneTime::duration::zero()));
        }
        return finished;
    }

private:
    VirtualToneClock& clock_;
    Script script_;
    DeviceLog& log_;
};

class DeviceSpeakerTest : public testing::Test {
protected:
    std::unique_ptr<DeviceSpeaker> speaker(ScriptedDevice::Script script) {
        return std::make_unique<DeviceSpeaker>(std::make_unique<ScriptedDevice>(clock, script, log),
                                               clock);
    }
    // Plays the notes back to back; gives when the tune ended.
    ToneTime play(DeviceSpeaker& s, const std::vector<Note>& notes) {
        for (const Note& n : notes) {
            s.tone(n.frequency, Ticks{n.ticks});
        }
        return clock.now();
    }
    // The notes the device was given, as they should be for a tune heard from `start`.
    static std::vector<DeviceNote> heard_from(ToneTime start, const std::vector<Note>& notes) {
        std::vector<DeviceNote> out;
        ToneTime deadline = start;
        for (const Note& n : notes) {
            deadline += length_of(n.ticks);
            out.push_back(
                {.frequency = n.frequency, .ticks = Ticks{n.ticks}, .deadline = deadline});
        }
        return out;
    }

    VirtualToneClock clock;
    DeviceLog log;
};

// The first note of a tune waits for a device still opening, first_note_wait at most; the
// tune's deadlines count from the wait's end, and it is heard only on a device ready by then.
TEST_F(DeviceSpeakerTest, TheFirstNoteWaitsBrieflyForTheOpening) {
    struct Case {
        const char* what;
        std::optional<nanoseconds> opens_after;
        DeviceState outcome;
        nanoseconds waited;
        bool heard;
    };
    const std::array<Case, 5> cases{{
        {"open before the tune", nanoseconds{0}, DeviceState::ready, nanoseconds{0}, true},
        {"opens 100 ms in", milliseconds{100}, DeviceState::ready, milliseconds{100}, true},
        {"still opening", std::nullopt, DeviceState::ready, first_note_wait, false},
        {"failed before the tune", nanoseconds{0}, DeviceState::failed, nanoseconds{0}, false},
        {"fails 40 ms in", milliseconds{40}, DeviceState::failed, milliseconds{40}, false},
    }};
    const std::vector<Note> notes(tune.begin(), tune.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clock = VirtualToneClock{};
        log = DeviceLog{};
        std::optional<ToneTime> opens_at;
        if (c.opens_after) {
            opens_at = t0 + *c.opens_after;
        }
        const auto s = speaker({.opens_at = opens_at, .outcome = c.outcome});
        const ToneTime start = t0 + c.waited;
        EXPECT_EQ(play(*s, notes), start + length_of(13) + length_of(9));
        EXPECT_EQ(log.notes, c.heard ? heard_from(start, notes) : std::vector<DeviceNote>{});
    }
}

// A tune is heard from its first note or not at all: a device that comes up during one is
// used from the next tune on, which no longer waits.
TEST_F(DeviceSpeakerTest, ADeviceThatOpensDuringATuneWaitsForTheNext) {
    const auto s = speaker({.opens_at = t0 + first_note_wait + milliseconds{100}});
    const std::vector<Note> notes(tune.begin(), tune.end());
    static_cast<void>(play(*s, notes));
    EXPECT_TRUE(log.notes.empty());
    clock.advance(std::chrono::seconds{1});
    const ToneTime second = clock.now();
    static_cast<void>(play(*s, notes));
    EXPECT_EQ(log.notes, heard_from(second, notes));
}

// The program being ended (the clock's wait cut short) stops the sounding note at once, and
// no note starts after it; the end does not wait for the queued sound either.
TEST_F(DeviceSpeakerTest, AnEndedProgramStopsTheSoundingNoteAtOnce) {
    struct Case {
        const char* what;
        std::optional<ToneTime> opens_at;
        nanoseconds ended_after;
        std::size_t notes_given;
    };
    const std::array<Case, 3> cases{{
        {"in the first note", t0, milliseconds{200}, 1},
        {"in the second note", t0, length_of(13) + milliseconds{100}, 2},
        {"while the first note waits for the opening", std::nullopt, milliseconds{60}, 0},
    }};
    const std::vector<Note> notes(tune.begin(), tune.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clock = VirtualToneClock{};
        log = DeviceLog{};
        const ToneTime ended = t0 + c.ended_after;
        clock.end_at(ended);
        {
            const auto s = speaker({.opens_at = c.opens_at});
            EXPECT_EQ(play(*s, notes), ended);
            EXPECT_EQ(log.notes.size(), c.notes_given);
            if (c.notes_given > 0) {
                EXPECT_EQ(log.cut_at, ended);
            }
        }
        EXPECT_EQ(log.closed_at, std::nullopt);
        EXPECT_EQ(clock.now(), ended);
    }
}

// The end lets the last note's queued end be heard while the device closes, for close_wait at
// most, then gives a device that has not closed cut_wait more before its thread is left.
TEST_F(DeviceSpeakerTest, TheEndWaitsABoundedTimeForTheDeviceToClose) {
    struct Case {
        const char* what;
        bool stuck;
        std::optional<nanoseconds> ended_after;  // after the tune's end
        nanoseconds end_takes;
        bool cut;
    };
    const std::array<Case, 3> cases{{
        {"a device that closes", false, std::nullopt, nanoseconds{0}, false},
        {"a device stuck in the library", true, std::nullopt, close_wait + cut_wait, true},
        {"ended while waiting", true, milliseconds{100}, milliseconds{100} + cut_wait, true},
    }};
    const std::vector<Note> notes(tune.begin(), tune.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clock = VirtualToneClock{};
        log = DeviceLog{};
        auto s = speaker({.stuck = c.stuck});
        const ToneTime tune_end = play(*s, notes);
        if (c.ended_after) {
            clock.end_at(tune_end + *c.ended_after);
        }
        s.reset();
        EXPECT_EQ(clock.now(), tune_end + c.end_takes);
        EXPECT_EQ(log.closed_at, tune_end);
        EXPECT_EQ(log.cut_at.has_value(), c.cut);
    }
}

}  // namespace
