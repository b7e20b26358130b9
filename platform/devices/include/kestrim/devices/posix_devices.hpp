#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kestrim/codec/terminal_profile.hpp"
#include "kestrim/console/devices.hpp"
#include "kestrim/narration/narration.hpp"
#include "kestrim/sound/tone_clock.hpp"
#include "kestrim/terminal/idle_limit.hpp"
#include "kestrim/terminal/plain_keyboard.hpp"
#include "kestrim/terminal/plain_output.hpp"
#include "kestrim/terminal/size_gate.hpp"
#include "kestrim/terminal/terminal_display.hpp"
#include "kestrim/terminal/terminal_keyboard.hpp"
#include "kestrim/terminal/terminal_session.hpp"

namespace kestrim::platform {

// Why the devices could not be set up: the program's "start-up refused" (exit code 1).
struct StartupRefused {
    std::string reason;  // one line, without the program's name
};

// How a run on the devices ended: the run's exit code, or the errno of a picture that could not
// be written (a full disk; a terminal that went away, EIO, is a hang-up) or of keys that could
// not be read, and nothing else.
struct RunEnd {
    int code = 0;
    int output_error = 0;
    int input_error = 0;
    bool idle_limit_passed = false;  // a key wait lasted the idle limit, and the run ended for it
    bool plain = false;              // the story went out as plain lines, not as the picture
};

struct PosixOptions {
    int input_fd = 0;   // the keys
    int output_fd = 1;  // the picture
    // false: a silent speaker, never a sound device; true: as the environment says
    // (sound_wanted).
    bool sound = true;
};

// The devices of a POSIX machine, chosen by what the standard streams are and what the
// environment asks for (choose_output): the picture, or the story as plain lines.
//
// The picture:
// - keys from a terminal: raw mode on it, its keys decoded (arrows, function keys, UTF-8);
// - keys from a pipe or a file (scripted play): its bytes are the keys, its end is the end of
//   input; a terminal on the output still gets raw output, but keeps its signal keys;
// - picture on a terminal: drawn at its top left while the window holds 80x25 (otherwise a
//   notice asks for a bigger window and no key is read meanwhile), repainted in full after a
//   resize or a stop: SizeGate;
// - picture anywhere else: the same byte stream as for an 80x25 terminal, without size checks;
// - keys and picture on one terminal in a remote session (SSH_CONNECTION or SSH_TTY set),
//   whose pseudo-terminal never blocks however slow the link: each frame is paced by the
//   terminal's answer that it has drawn the last (FrameReceipts).
//
// Plain lines (PlainOutput), where the picture cannot be drawn or where they are asked for:
// nothing drawn, and no escape sequence of any kind written;
// - keys from a terminal: raw mode on it and its keys decoded, as for the picture; the line
//   being typed is echoed;
// - keys from a pipe or a file: a line at a time (LineKeyboard), whose sender echoes it.
//
// Signals are handled as TerminalSession says, whatever the streams are. A tone's wait wakes on
// them: SIGTERM, SIGHUP and the terminal's hang-up stop a sounding tone at once.
// KESTRIM_IDLE_LIMIT bounds every key wait (IdleLimit); a value it cannot use refuses the
// start.
class PosixDevices {
public:
    [[nodiscard]] static std::variant<std::unique_ptr<PosixDevices>, StartupRefused> open(
        PosixOptions options = {});

    PosixDevices(const PosixDevices&) = delete;
    PosixDevices& operator=(const PosixDevices&) = delete;
    ~PosixDevices();

    [[nodiscard]] console::Devices devices();

    // Runs `story` on the devices, sends the rest of its last picture and puts the terminal
    // back.
    [[nodiscard]] RunEnd run(const std::function<int(console::Devices)>& story);

    // A thread is stuck in the sound library (a sound server that stopped answering): the
    // process must end with _Exit, since the library's exit handlers could wait for it forever.
    [[nodiscard]] static bool must_exit_at_once();

    // Sends the terminal the rest of the last picture, waiting for room (a break cuts it
    // short). Throws OutputFailed when it cannot be written.
    void finish_picture() { display_.finish(); }

    // A key wait lasted the idle limit, and the run ended for it.
    [[nodiscard]] bool idle_limit_passed() const { return idle_.expired(); }

    // Puts the terminal back as it was found, apart from the picture, and hands the keys typed
    // ahead back to it; the destructor and the fatal signals do it too, whichever comes first.
    void restore() noexcept {
        static_cast<void>(keyboard_.hand_back([this] { session_->restore(); }));
    }

private:
    // The terminal display as the size gate writes to it. A write that fails for good ends the
    // run with OutputFailed.
    class Picture final : public PictureOutput {
    public:
        explicit Picture(TerminalDisplay& display) : display_(display) {}
        void draw(const console::Screen& screen, console::CursorState cursor) override;
        void forget() override { display_.invalidate(); }
        void window_is(std::optional<TerminalSize> size) override { display_.set_window(size); }
        void write_text(std::string_view text) override;
        [[nodiscard]] std::string restore_bytes() const override {
            return std::string(display_.restore_bytes().view());
        }

    private:
        TerminalDisplay& display_;
    };

    // The tones' clock: the monotonic clock, whose sleeps are the terminal session's, so that
    // they end early when the run is terminating.
    class SessionToneClock final : public ToneClock {
    public:
        explicit SessionToneClock(TerminalSession& session) : session_(session) {}
        [[nodiscard]] ToneTime now() const override { return std::chrono::steady_clock::now(); }
        [[nodiscard]] bool sleep_until(ToneTime deadline) override {
            return session_.sleep_until(deadline);
        }

    private:
        TerminalSession& session_;
    };

    // What plain mode has in the picture's place: a display that draws nothing, the narration
    // and its lines, and the keys a line at a time or the terminal's.
    struct Plain {
        Plain(int output_fd, int wake_fd, bool echo, Charset set)
            : output(output_fd, wake_fd, echo, set) {}
        console::NullDisplay display;
        PlainOutput output;
        narration::Narration narration{output};
        std::optional<LineKeyboard> lines;
        std::optional<IdledKeyboard> keys;
    };

    // What the program asks the terminal, whose answers come in with the keys.
    struct Questions {
        bool pace_frames = false;  // a status request after each frame (a remote session)
        bool identity = false;     // who it is, with the first frame
    };

    PosixDevices(PosixOptions options, const TerminalProfile& profile,
                 std::unique_ptr<TerminalSession> session,
                 std::optional<std::chrono::seconds> idle_limit, Questions questions, bool plain);

    IdleLimit idle_;
    std::unique_ptr<TerminalSession> session_;
    std::optional<FrameReceipts> receipts_;     // only where frames are paced
    std::optional<TerminalIdentity> identity_;  // only where its answers come back
    TerminalDisplay display_;
    Picture picture_;
    SizeGate gate_;
    TerminalKeyboard keyboard_;
    GatedKeyboard gated_keyboard_{gate_, keyboard_, &idle_};
    SessionToneClock tone_clock_{*session_};
    std::unique_ptr<console::Speaker> speaker_;
    PictureFirstSpeaker tone_;      // the speaker the console sees
    std::unique_ptr<Plain> plain_;  // only in plain mode
};

}  // namespace kestrim::platform
