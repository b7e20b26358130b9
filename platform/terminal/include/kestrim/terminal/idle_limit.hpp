#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace kestrim::platform {

// The longest any key wait may last (KESTRIM_IDLE_LIMIT), for a host whose players may walk
// away: once a wait has gone that long without a key, the run ends as a break would, and the
// program with its own exit code.
//
// Each wait for a key (the story's, the name's letters, the size notice before them) has the
// whole limit from its start; a key ends it. A wait woken by a resize or a continue is the same
// wait still. The clock is given, so that a virtual one can stand in for the monotonic clock.
class IdleLimit {
public:
    using Millis = std::chrono::milliseconds;
    using Clock = std::function<Millis()>;

    // No limit: nothing ever expires.
    IdleLimit() = default;
    IdleLimit(std::optional<Millis> limit, Clock now);

    // A key wait begins; a wait already under way goes on.
    void wait_begins();
    // The wait has its key.
    void key_came();
    // How long the wait may still last, at least 0; negative (no end) when there is no limit
    // or no wait under way.
    [[nodiscard]] Millis left() const;
    // Looks at the clock: when the wait has lasted the limit, the limit has expired, and a
    // break is requested so that the run ends. True once it has expired.
    [[nodiscard]] bool check();
    [[nodiscard]] bool expired() const { return expired_; }

private:
    std::optional<Millis> limit_;
    Clock now_;
    std::optional<Millis> since_;  // the start of the wait under way
    bool expired_ = false;
};

// The limit a KESTRIM_IDLE_LIMIT value asks for: a whole number of seconds from 1 up; unset or
// empty, none. Any other value is refused, with one line that says why.
[[nodiscard]] std::variant<std::optional<std::chrono::seconds>, std::string> parse_idle_limit(
    const std::optional<std::string>& text);

}  // namespace kestrim::platform
