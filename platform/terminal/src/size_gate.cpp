#include "kestrim/terminal/size_gate.hpp"

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrim::platform {
namespace {

// Before the first frame the notice stands on the line where the shell left the cursor, and
// goes again without a trace. Once the picture is up, it is wiped and the notice shown alone:
// a picture cut by a smaller window would be garbled.
constexpr std::string_view notice_line = "\r\x1b[K";
constexpr std::string_view notice_screen = "\x1b[0m\x1b[H\x1b[2J";
// What restore writes while the notice is up: it is wiped and the cursor shown.
constexpr std::string_view notice_restore_first = "\r\x1b[K";
constexpr std::string_view notice_restore_later = "\x1b[0m\r\x1b[K\x1b[?25h";

}  // namespace

bool fits_picture(std::optional<TerminalSize> size) {
    return !size || (size->rows >= picture_size.rows && size->cols >= picture_size.cols);
}

std::string size_notice(TerminalSize size, bool ctrl_c_quits) {
    const std::string need =
        std::to_string(picture_size.cols) + "x" + std::to_string(picture_size.rows);
    const std::string have = std::to_string(size.cols) + "x" + std::to_string(size.rows);
    const std::size_t room = size.cols > 1 ? static_cast<std::size_t>(size.cols - 1) : 1;
    // The longest form that fits; a very narrow window gets as much of the shortest as it can.
    const std::vector<std::string> forms =
        ctrl_c_quits ? std::vector<std::string>{
                           "KESTRIM needs " + need + "; this one is " + have +
                               ". Enlarge it, or press Ctrl-C to quit.",
                           "KESTRIM needs " + need + "; this one is " + have + ". Ctrl-C quits.",
                           "Needs " + need + ", is " + have + ". Ctrl-C quits.",
                           "Needs " + need + ", is " + have,
                       }
                     : std::vector<std::string>{
                           "KESTRIM needs a terminal of " + need + "; this one is " + have +
                               ". Please enlarge it.",
                           "KESTRIM needs " + need + "; this one is " + have + ".",
                           "Needs " + need + ", is " + have,
                       };
    for (const std::string& form : forms) {
        if (form.size() <= room) {
            return form;
        }
    }
    return forms.back().substr(0, room);
}

SizeGate::SizeGate(TerminalPort& port, PictureOutput& picture, IdleLimit* idle)
    : port_(port), picture_(picture), idle_(idle) {
    if (port_.has_screen()) {
        size_ = port_.window_size();
        picture_.window_is(size_);
    }
}

void SizeGate::present(const console::Screen& screen, console::CursorState cursor) {
    frame_ = Frame{.screen = screen, .cursor = cursor};
    if (port_.has_screen()) {
        look_at_events();
        if (!fits_picture(size_)) {
            // Held back: the story goes on to its next key wait, where the gate waits.
            held_ = true;
            show_notice();
            return;
        }
        wipe_notice();
    }
    draw(*frame_);
}

bool SizeGate::wait_until_fits() {
    if (!port_.has_screen()) {
        return true;
    }
    look_at_events();
    while (!fits_picture(size_)) {
        show_notice();
        switch (port_.wait(notice_wait())) {
            case PortWake::break_request:
            case PortWake::hang_up:
                return false;
            case PortWake::signal:
            case PortWake::timed_out:
                break;
        }
        if (idle_ != nullptr && idle_->check()) {
            return false;
        }
        // Whatever woke the wait, the size is asked for again: without a controlling terminal
        // no signal tells of a resize.
        if (port_.take_events().continued) {
            notice_size_.reset();  // the shell may have written over the notice meanwhile
        }
        size_ = port_.window_size();
        picture_.window_is(size_);
    }
    wipe_notice();
    if (frame_ && (held_ || lost_)) {
        draw(*frame_);
    }
    return true;
}

// Where resizes are signalled the wait needs no end; elsewhere it looks again now and then.
// Either way it ends with the idle limit.
std::chrono::milliseconds SizeGate::notice_wait() const {
    std::chrono::milliseconds wait = port_.reports_resizes() ? wait_forever : size_recheck;
    if (const auto left = idle_ != nullptr ? idle_->left() : wait_forever;
        left >= std::chrono::milliseconds{0} &&
        (wait < std::chrono::milliseconds{0} || left < wait)) {
        wait = left;
    }
    return wait;
}

void SizeGate::look_at_events() {
    const SessionEvents events = port_.take_events();
    if (!events.resized && !events.continued) {
        return;
    }
    const std::optional<TerminalSize> was = std::exchange(size_, port_.window_size());
    picture_.window_is(size_);
    // A resize can reflow or clear the screen, and a stop hands it to the shell; a resize
    // signal that changed nothing (a storm of them, a terminal that sends one for its font)
    // leaves the picture as it stands.
    if (events.continued || size_ != was) {
        lost_ = lost_ || drawn_;
        notice_size_.reset();
    }
}

void SizeGate::show_notice() {
    const TerminalSize size = size_.value_or(picture_size);
    if (notice_ != Notice::none && notice_size_ == size) {
        return;
    }
    std::string out(drawn_ ? notice_screen : notice_line);
    out += size_notice(size, port_.let_ctrl_c_break(true));
    picture_.write_text(out);
    notice_ = drawn_ ? Notice::on_screen : Notice::on_line;
    notice_size_ = size;
    lost_ = lost_ || drawn_;
    port_.set_restore_bytes(drawn_ ? notice_restore_later : notice_restore_first);
}

void SizeGate::wipe_notice() {
    if (notice_ == Notice::none) {
        return;
    }
    static_cast<void>(port_.let_ctrl_c_break(false));
    // On a wiped screen the full repaint that follows covers the notice.
    if (notice_ == Notice::on_line) {
        picture_.write_text(notice_line);
    }
    notice_ = Notice::none;
    notice_size_.reset();
    port_.set_restore_bytes(drawn_ ? picture_.restore_bytes() : std::string());
}

void SizeGate::draw(const Frame& frame) {
    if (lost_) {
        picture_.forget();
        lost_ = false;
    }
    picture_.draw(frame.screen, frame.cursor);
    drawn_ = true;
    held_ = false;
    port_.set_restore_bytes(picture_.restore_bytes());
}

console::KeyEvent GatedKeyboard::next_key() {
    if (idle_ != nullptr) {
        idle_->wait_begins();
    }
    if (!gate_.wait_until_fits()) {
        return console::KeyEvent::interrupt();
    }
    const console::KeyEvent key = keyboard_.next_key();
    const bool a_key = key.kind == console::KeyEvent::Kind::character ||
                       key.kind == console::KeyEvent::Kind::extended;
    if (idle_ != nullptr && a_key) {
        idle_->key_came();
    }
    return key;
}

}  // namespace kestrim::platform
