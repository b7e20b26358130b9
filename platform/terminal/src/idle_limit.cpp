/*
 * Counts the time spent waiting without a key and requests a break once it reaches the limit.
 * Keyboards call wait_begins before waiting and key_came on a key; left bounds their polls, and
 * check decides after a wake.
 */
#include "kestrim/terminal/idle_limit.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include "kestrim/console/break_flag.hpp"
#include "kestrim/console/shown_value.hpp"

namespace kestrim::platform {

IdleLimit::IdleLimit(std::optional<Millis> limit, Clock now)
    : limit_(limit), now_(std::move(now)) {}

void IdleLimit::wait_begins() {
    // A wait that ended without a key keeps its start, so the next one goes on with the same
    // count.
    if (limit_ && !since_) {
        since_ = now_();
    }
}

void IdleLimit::key_came() {
    since_.reset();
}

IdleLimit::Millis IdleLimit::left() const {
    if (!limit_ || !since_) {
        // Negative means no time limit, as poll and wait_forever take it.
        return Millis{-1};
    }
    return std::max(Millis{0}, *since_ + *limit_ - now_());
}

bool IdleLimit::check() {
    // Expiry latches: the break is requested once, and a later key does not undo it.
    if (!expired_ && limit_ && since_ && now_() - *since_ >= *limit_) {
        expired_ = true;
        console::request_break();
    }
    return expired_;
}

std::variant<std::optional<std::chrono::seconds>, std::string> parse_idle_limit(
    const std::optional<std::string>& text) {
    if (!text || text->empty()) {
        return std::optional<std::chrono::seconds>{};
    }
    constexpr std::int64_t longest = std::numeric_limits<std::int32_t>::max();
    const std::string_view s{*text};
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars would accept a minus sign and stop quietly at a trailing letter, as in "60s".
    const bool digits_only = s.find_first_not_of("0123456789") == std::string_view::npos;
    if (!digits_only || error != std::errc{} || end != s.data() + s.size() || value < 1 ||
        value > longest) {
        return "KESTRIM_IDLE_LIMIT is \"" + console::shown_value(*text) +
               "\"; it must be a whole number of seconds from 1 to " + std::to_string(longest);
    }
    return std::optional<std::chrono::seconds>{std::chrono::seconds{value}};
}

}  // namespace kestrim::platform
