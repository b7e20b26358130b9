#include "kestrim/terminal/frame_receipts.hpp"

#include <algorithm>

namespace kestrim::platform {

bool FrameReceipts::asking() const {
    return answered_any_ || owed_.empty() || now_() - owed_.front() < first_answer_limit;
}

void FrameReceipts::sent() {
    if (overdue()) {
        owed_.clear();  // lost: an answer that comes late yet counts for a newer request
    }
    owed_.push_back(now_());
}

void FrameReceipts::answered() {
    answered_any_ = true;
    if (!owed_.empty()) {
        owed_.pop_front();
    }
}

bool FrameReceipts::may_send() const {
    return !asking() || frames_in_flight() < most_in_flight || overdue();
}

FrameReceipts::Millis FrameReceipts::overdue_in() const {
    if (may_send()) {
        return Millis{-1};
    }
    return std::max(Millis{0}, owed_.front() + limit() - now_());
}

FrameReceipts::Millis FrameReceipts::end_wait() const {
    if (owed() == 0) {
        return Millis{0};
    }
    // Until the terminal is found not to answer, or the newest answer is past its limit.
    const Millis from = answered_any_ ? owed_.back() : owed_.front();
    return std::max(Millis{0}, from + limit() - now_());
}

// The first request, which leads the first frame, carries no frame of its own.
std::size_t FrameReceipts::frames_in_flight() const {
    return owed_.size() - (answered_any_ || owed_.empty() ? 0 : 1);
}

bool FrameReceipts::overdue() const {
    return answered_any_ && !owed_.empty() && now_() - owed_.front() >= answer_limit;
}

}  // namespace kestrim::platform
