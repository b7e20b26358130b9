#pragma once

#include <chrono>
#include <optional>

#include "kestrim/console/types.hpp"

namespace kestrim::platform {

using ToneTime = std::chrono::steady_clock::time_point;

// The time as the speakers see it: the monotonic clock, one whose waits end early when the
// program is being ended, or a virtual one where the timing rule itself is checked.
class ToneClock {
public:
    virtual ~ToneClock() = default;
    [[nodiscard]] virtual ToneTime now() const = 0;
    // Returns once `deadline` has passed: true. False when the wait was cut short because the
    // program is being ended (terminated, its terminal gone); from then on every wait is.
    [[nodiscard]] virtual bool sleep_until(ToneTime deadline) = 0;
};

// The monotonic clock; its sleep goes on through signals and is never cut short, so that a
// tone plays to its end whatever arrives.
[[nodiscard]] ToneClock& monotonic_clock();

// Sleeps until `deadline` has passed on the monotonic clock, through any signal.
void sleep_until(ToneTime deadline);

// A tone called this soon after the previous tone's deadline follows it back to back. It is
// well under the shortest note (a tick, 55 ms), and long enough for what a caller does between
// the notes of a tune (drawing a frame, looking up the next note).
inline constexpr std::chrono::milliseconds chain_slack{20};

// When each tone ends. A tone that follows the one before back to back ends its length after
// that one's deadline, not after its own call: the moments between the notes of a tune do not
// add up, and the tune lasts the sum of its ticks. A tone after a longer pause starts a new
// tune, from the moment of its call.
class ToneDeadlines {
public:
    struct Tone {
        ToneTime deadline;
        bool starts_tune = true;  // false when it follows the previous tone back to back
    };

    // Whether a tone called at `now` would start a new tune.
    [[nodiscard]] bool starts_tune(ToneTime now) const;
    // The tone of `ticks` called at `now`.
    [[nodiscard]] Tone next(ToneTime now, console::Ticks ticks);

private:
    std::optional<ToneTime> last_;
};

}  // namespace kestrim::platform
