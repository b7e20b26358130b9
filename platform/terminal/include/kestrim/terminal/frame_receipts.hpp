#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string_view>
#include <utility>

namespace kestrim::platform {

// The terminal's word that it has drawn the frames it was sent, for a terminal whose output
// never blocks however slow the link behind it (a pseudo-terminal read by an ssh server, which
// takes everything into its own buffers): a status request (ESC [ 5 n) follows each frame, and
// the terminal answers one only once it has read all that came before it.
//
// - A frame goes out only while fewer than most_in_flight frames await their answer; newer
//   frames replace the one that waits, so the link carries at most that many frames that the
//   terminal has not drawn.
// - The first frame is led by a request of its own, whose answer comes as soon as the link
//   carries a few bytes each way, whatever the frame's size. A terminal that has not answered
//   it first_answer_limit after it went is one that does not answer (some do not): requests
//   stop, and frames go as the descriptor takes them. An answer that comes later still starts
//   them again.
// - An answer awaited answer_limit is taken as lost (a terminal answered the shell while the
//   program was stopped, say): what is owed is forgotten, so a picture never stays frozen.
// - At the end, the keyboard waits for the answers still owed until the newest request is
//   answer_limit old (first_answer_limit while none has come), and drops them, so that none
//   reaches the shell.
//
// The clock is given, so that a virtual one can stand in for the monotonic clock.
class FrameReceipts {
public:
    using Millis = std::chrono::milliseconds;
    using Clock = std::function<Millis()>;

    static constexpr std::string_view request = "\x1b[5n";
    static constexpr std::size_t most_in_flight = 1;
    static constexpr Millis first_answer_limit{2000};
    static constexpr Millis answer_limit{5000};

    explicit FrameReceipts(Clock now) : now_(std::move(now)) {}

    // Requests go with frames: the terminal answers, or may still.
    [[nodiscard]] bool asking() const;
    // No request has gone yet: the next frame is led by one.
    [[nodiscard]] bool first_due() const { return owed_.empty() && !answered_any_; }
    // A request has gone out. One that goes past the limit of the oldest answer owed (the
    // frame went for that) forgets the answers owed.
    void sent();
    // The terminal answered one.
    void answered();
    // A new frame may go now: fewer than most_in_flight frames await their answers, or the
    // oldest answer owed is past its limit.
    [[nodiscard]] bool may_send() const;
    // How long until may_send gives way though no answer comes; negative when it need not.
    [[nodiscard]] Millis overdue_in() const;
    // The answers the end waits for, and how long at most.
    [[nodiscard]] std::size_t owed() const { return asking() ? owed_.size() : 0; }
    [[nodiscard]] Millis end_wait() const;

private:
    [[nodiscard]] std::size_t frames_in_flight() const;
    [[nodiscard]] bool overdue() const;
    [[nodiscard]] Millis limit() const { return answered_any_ ? answer_limit : first_answer_limit; }

    Clock now_;
    std::deque<Millis> owed_;  // when each request still unanswered went, oldest first
    bool answered_any_ = false;
};

}  // namespace kestrim::platform
