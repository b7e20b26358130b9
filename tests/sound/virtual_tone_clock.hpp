#pragma once

// Time for the speakers that moves only when slept through or advanced by hand, so that the
// timing rules are checked exactly and no test waits.

#include <algorithm>
#include <chrono>
#include <optional>

#include "kestrim/sound/tone_clock.hpp"

namespace kestrim::sound_test {

using platform::ToneTime;

inline constexpr ToneTime t0{std::chrono::seconds{1000}};

class VirtualToneClock final : public platform::ToneClock {
public:
    [[nodiscard]] ToneTime now() const override { return now_; }
    // A wait that reaches the moment the program is ended stops there, cut short; every wait
    // after it is cut short at once.
    [[nodiscard]] bool sleep_until(ToneTime deadline) override {
        if (ended_at_ && deadline >= *ended_at_) {
            now_ = std::max(now_, *ended_at_);
            return false;
        }
        now_ = std::max(now_, deadline);
        return true;
    }
    void advance(std::chrono::nanoseconds d) { now_ += d; }
    // From `when` on, the program is being ended (SIGTERM, a hang-up).
    void end_at(ToneTime when) { ended_at_ = when; }

private:
    ToneTime now_ = t0;
    std::optional<ToneTime> ended_at_;
};

}  // namespace kestrim::sound_test
