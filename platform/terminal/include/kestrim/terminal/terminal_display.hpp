#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kestrim/codec/renderer.hpp"
#include "kestrim/console/devices.hpp"
#include "kestrim/console/screen.hpp"
#include "kestrim/terminal/frame_receipts.hpp"
#include "kestrim/terminal/terminal_identity.hpp"

namespace kestrim::platform {

// Shows console frames on a terminal (or whatever the descriptor leads to), and never lets a
// slow terminal hold the story up:
// - A frame the descriptor takes goes out in one write, so the terminal never shows half of it
//   between two reads of ours.
// - A frame the terminal has not taken yet (the descriptor is full, or a terminal's output
//   queue still holds much of the last frame) waits. Newer frames replace the waiting one, and
//   once there is room one diff from what was sent to the newest picture goes out: the
//   terminal gets the latest picture, never a backlog of old ones. The key wait calls
//   flush_some() when pending_fd() can take bytes.
// - With receipts, a frame also waits while the terminal has not answered for the frames in
//   flight (see FrameReceipts), in the same way. The key wait takes the answers and calls
//   flush_some() after each, and once answer_wait() has passed.
// - With an identity, the first frame is led by its request (see TerminalIdentity), and frames
//   use REP once the terminal has said it repeats correctly.
// - finish() (before a tone, at the end) writes everything, waiting for room but not for
//   answers: a tone is heard with its picture. A break ends the wait at once, and the picture
//   is then unknown.
// - A write error throws OutputFailed; a terminal that went away (EIO) is a hang-up and
//   requests a break instead.
//
// The descriptor should be non-blocking, and the program's own (TerminalSession::picture_fd):
// its flags are left as they are, since a description shared with other processes would pass
// O_NONBLOCK on to them. On a blocking one (a file) each write waits until it is done.
// `wake_fd` is the read end of the pipe that signal handlers write to; -1 when there is none.
class TerminalDisplay final : public console::Display {
public:
    using Millis = FrameReceipts::Millis;
    // How many bytes the terminal's output queue still holds; nothing where it does not say.
    using QueuedBytes = std::function<std::optional<std::size_t>()>;

    // `queued` (none: TIOCOUTQ on a terminal) says what the output queue holds: a serial line
    // tells, a pseudo-terminal always says 0.
    TerminalDisplay(int fd, Renderer renderer, int wake_fd = -1, FrameReceipts* receipts = nullptr,
                    TerminalIdentity* identity = nullptr, QueuedBytes queued = {});

    // Takes the newest picture and sends what the descriptor takes now, without waiting.
    void present(const console::Screen& screen, console::CursorState cursor) override;

    // The descriptor to watch for room while output waits for it; -1 when none does.
    [[nodiscard]] int pending_fd() const;
    // While the newest picture waits for the terminal's answer: how long until it goes even so;
    // negative otherwise.
    [[nodiscard]] Millis answer_wait() const;
    // Sends what the descriptor takes now, without waiting.
    void flush_some();
    // Sends everything, waiting for room, until the terminal has been sent the newest picture
    // or a break cuts it short.
    void finish();

    // Other bytes for the terminal (a notice instead of the picture): what was waiting is
    // dropped, a cut sequence cancelled (and the line drawing it may have left on turned
    // off), and the picture counts as unknown. Waits for room like finish().
    void write_over(std::string_view bytes);

    // The terminal no longer shows what was last sent (resized, written over, continued after
    // a stop): what waits to be sent is dropped and the next frame repaints every cell.
    void invalidate();
    // Sends the last frame again, in full. For a resize or a continue while a key is awaited,
    // when the console has no new frame to give.
    void repaint();
    // The window's size, as far as it is known: later frames are drawn for it (see Renderer).
    void set_window(std::optional<TerminalSize> size) { renderer_.set_window(size); }

    // The bytes that leave the terminal usable at the newest frame's cursor. (The session's
    // restore sends CAN before them, which ends a sequence that a cut frame left open: a stop
    // or a fatal signal may strike between two parts of a frame.)
    [[nodiscard]] RestoreBytes restore_bytes() const;

    // What the display has sent: the benchmarks count the bytes and frames of a run by it.
    struct Stats {
        std::size_t frames = 0;  // frames rendered and sent (or started)
        std::size_t writes = 0;  // write calls that sent bytes
        std::size_t bytes = 0;
        std::size_t held = 0;  // pictures replaced while waiting, never sent
        bool failed = false;   // a write failed; later frames repaint in full
    };
    [[nodiscard]] const Stats& stats() const { return stats_; }

private:
    enum class Wait : std::uint8_t { done, full };

    [[nodiscard]] bool holds_for_answer() const;
    [[nodiscard]] Wait send_now(bool paced);
    [[nodiscard]] bool ready_for_frame(bool paced) const;
    void render();
    void add_requests();
    void note_requests_sent();
    [[nodiscard]] Wait write_once();
    void drop_unsent();

    int fd_;
    int wake_fd_;
    bool is_terminal_;
    QueuedBytes queued_;
    Renderer renderer_;
    FrameReceipts* receipts_;
    TerminalIdentity* identity_;
    console::Screen screen_;  // the newest picture
    console::CursorState cursor_{};
    bool have_frame_ = false;
    bool dirty_ = false;  // the newest picture has not been rendered yet
    std::string out_;     // the frame being sent: its bytes are in the renderer's copy already
    std::size_t sent_ = 0;
    std::size_t last_frame_size_ = 0;
    bool cut_ = false;  // a frame was dropped part-way: the next bytes start with CAN
    // The requests in out_: the identity's and a status request leading it (their ends; 0:
    // none), a status request after the frame.
    std::size_t identity_request_end_ = 0;
    std::size_t leading_request_end_ = 0;
    bool trailing_request_ = false;
    Stats stats_;
};

// A speaker that completes the picture first, so that a tone is heard with its screen. A break
// that comes while the picture is still going out ends the run before the tone has begun: it
// is not played.
class PictureFirstSpeaker final : public console::Speaker {
public:
    PictureFirstSpeaker(TerminalDisplay& display, console::Speaker& speaker)
        : display_(display), speaker_(speaker) {}
    void tone(console::Hertz frequency, console::Ticks ticks) override;

private:
    TerminalDisplay& display_;
    console::Speaker& speaker_;
};

}  // namespace kestrim::platform
