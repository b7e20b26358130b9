#include "kestrim/sound/tone_clock.hpp"

#include <cerrno>
#include <ctime>

namespace kestrim::platform {

namespace {

class MonotonicClock final : public ToneClock {
public:
    [[nodiscard]] ToneTime now() const override { return std::chrono::steady_clock::now(); }
    [[nodiscard]] bool sleep_until(ToneTime deadline) override {
        platform::sleep_until(deadline);
        return true;
    }
};

}  // namespace

ToneClock& monotonic_clock() {
    static MonotonicClock clock;
    return clock;
}

void sleep_until(ToneTime deadline) {
    // steady_clock is CLOCK_MONOTONIC; an absolute deadline makes a retry after a signal
    // sleep only for what is left.
    const auto since_epoch = deadline.time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs);
    timespec ts{};
    ts.tv_sec = static_cast<std::time_t>(secs.count());
    ts.tv_nsec = static_cast<long>(nanos.count());
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

bool ToneDeadlines::starts_tune(ToneTime now) const {
    // A call before the last deadline (a caller that did not wait for it) also counts as back
    // to back: the tone queues behind the one that is still sounding.
    return !last_.has_value() || now > *last_ + chain_slack;
}

ToneDeadlines::Tone ToneDeadlines::next(ToneTime now, console::Ticks ticks) {
    const bool chained = !starts_tune(now);
    const ToneTime start = chained ? *last_ : now;
    last_ =
        start + std::chrono::duration_cast<ToneTime::duration>(console::ticks_to_duration(ticks));
    return {.deadline = *last_, .starts_tune = !chained};
}

}  // namespace kestrim::platform
