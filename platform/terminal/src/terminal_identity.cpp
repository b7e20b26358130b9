/*
 * Derives repeat support from the terminal's name and bounds the wait for its answer.
 */
#include "kestrim/terminal/terminal_identity.hpp"

#include <algorithm>

#include "kestrim/codec/terminal_profile.hpp"

namespace kestrim::platform {

void TerminalIdentity::named(std::string_view name) {
    repeats_ = repeats_by_name(name);
}

TerminalIdentity::Millis TerminalIdentity::end_wait() const {
    if (!asked_at_ || answered_) {
        return Millis{0};
    }
    // Past the limit this gives zero, which the keyboard's stop takes as no answer owed.
    return std::max(Millis{0}, *asked_at_ + answer_limit - now_());
}

}  // namespace kestrim::platform
