#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "kestrim/codec/sequences.hpp"
#include "kestrim/terminal/frame_receipts.hpp"

namespace kestrim::platform {

// Who the terminal is, by its own word, for what only some terminals do right (REP). It is
// asked once, in front of the first frame, and never waited for: frames go as they would, and
// the answer counts for those after it. A terminal that does not answer is taken to be one that
// does none of it.
//
// The clock is given, so that a virtual one can stand in for the monotonic clock.
class TerminalIdentity {
public:
    using Millis = std::chrono::milliseconds;
    using Clock = std::function<Millis()>;

    // XTVERSION (CSI > 0 q), which a terminal that knows it answers with its name, then the
    // primary device attributes (CSI c), which every terminal answers, and answers after what
    // came before it: once that answer is in, no other is on its way.
    static constexpr std::string_view request = "\x1b[>0q\x1b[c";
    // How long after the request the end waits for its answers: a terminal that has not
    // answered by then is one that does not (as for the first status request).
    static constexpr Millis answer_limit = FrameReceipts::first_answer_limit;

    explicit TerminalIdentity(Clock now) : now_(std::move(now)) {}

    // The request has not gone out yet: the next frame is led by it.
    [[nodiscard]] bool due() const { return !asked_at_; }
    // The request has gone out whole.
    void asked() { asked_at_ = now_(); }
    // The terminal gave its name.
    void named(std::string_view name);
    // The terminal gave its device attributes: its answers are all in.
    void answered() { answered_ = true; }
    // The characters the terminal has said it repeats correctly.
    [[nodiscard]] Repeats repeats() const { return repeats_; }
    // How long the end still waits for the answers: none once they are in, before the request
    // has gone, or past the limit.
    [[nodiscard]] Millis end_wait() const;

private:
    Clock now_;
    std::optional<Millis> asked_at_;
    bool answered_ = false;
    Repeats repeats_ = Repeats::none;
};

}  // namespace kestrim::platform
