// The timing rule of the speakers, on a virtual clock: back-to-back notes chain their
// deadlines, so a tune lasts the sum of its ticks however long the caller takes between them.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "kestrim/sound/speakers.hpp"
#include "kestrim/sound/tone_clock.hpp"
#include "virtual_tone_clock.hpp"

namespace {

using kestrim::console::Ticks;
using kestrim::console::ticks_to_duration;
using kestrim::platform::chain_slack;
using kestrim::platform::ToneDeadlines;
using kestrim::platform::ToneTime;
using kestrim::sound_test::t0;
using kestrim::sound_test::VirtualToneClock;
using std::chrono::microseconds;
using std::chrono::nanoseconds;

// Each case: two tones of 9 ticks, the second called `gap` after the first one's deadline.
TEST(ToneDeadlines, ChainsATonesCalledSoonAfterThePreviousDeadline) {
    struct Case {
        const char* what;
        nanoseconds gap;
        bool chained;
    };
    const std::array<Case, 5> cases{{
        {"right at the deadline", nanoseconds{0}, true},
        {"a frame's drawing later", microseconds{300}, true},
        {"at the very end of the slack", chain_slack, true},
        {"just past the slack", chain_slack + nanoseconds{1}, false},
        {"before the deadline: the caller did not wait", -microseconds{5000}, true},
    }};
    const auto length = ticks_to_duration(Ticks{9});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToneDeadlines deadlines;
        const ToneDeadlines::Tone first = deadlines.next(t0, Ticks{9});
        EXPECT_TRUE(first.starts_tune);
        EXPECT_EQ(first.deadline, t0 + length);

        const ToneTime call = first.deadline + c.gap;
        const ToneDeadlines::Tone second = deadlines.next(call, Ticks{9});
        EXPECT_EQ(second.starts_tune, !c.chained);
        EXPECT_EQ(second.deadline, (c.chained ? first.deadline : call) + length);
    }
}

// The story's tune and its five-note ending on the silent speaker, with the caller taking
// 0.3 ms before each note: each lasts its ticks exactly, and a tune after a pause counts from
// its own first call.
TEST(SilentSpeaker, TunesLastTheSumOfTheirTicksOnAVirtualClock) {
    constexpr std::array<std::uint16_t, 6> frequencies{523, 523, 587, 523, 659, 698};
    constexpr std::array<int, 6> ticks{13, 9, 9, 13, 9, 9};
    VirtualToneClock clock;
    const auto speaker = kestrim::platform::make_silent_speaker(clock);
    const auto play = [&](std::size_t notes) {
        const ToneTime start = clock.now();
        for (std::size_t k = 0; k < notes; ++k) {
            clock.advance(microseconds{300});
            speaker->tone(kestrim::console::Hertz{frequencies.at(k)}, Ticks{ticks.at(k)});
        }
        return nanoseconds{clock.now() - start};
    };
    // Only the first call's wait adds to the tune; the notes' rounding to nanoseconds adds
    // a few more.
    const auto expected = [](int tune_ticks) {
        return static_cast<double>(
            (microseconds{300} + ticks_to_duration(Ticks{tune_ticks})).count());
    };
    EXPECT_NEAR(static_cast<double>(play(6).count()), expected(62), 10.0);
    clock.advance(std::chrono::seconds{1});
    EXPECT_NEAR(static_cast<double>(play(5).count()), expected(53), 10.0);
}

}  // namespace
