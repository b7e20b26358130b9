#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "kestrim/console/devices.hpp"
#include "kestrim/platform/terminal_display.hpp"
#include "kestrim/platform/terminal_keyboard.hpp"
#include "kestrim/platform/terminal_profile.hpp"
#include "kestrim/platform/terminal_session.hpp"

namespace kestrim::platform {

// Why the devices could not be set up: the program's "start-up refused" (exit code 1).
struct StartupRefused {
    std::string reason;  // one line, without the program's name
};

struct PosixOptions {
    int input_fd = 0;   // the keys
    int output_fd = 1;  // the picture
    bool sound = true;  // false: a silent speaker, without trying the sound device
};

// The devices of a POSIX machine, chosen by what the standard streams are:
// - keys from a terminal: raw mode on it, its keys decoded (arrows, function keys, UTF-8);
// - keys from a pipe or a file (scripted play): its bytes are the keys, its end is the end of
//   input; a terminal on the output still gets raw output, but keeps its signal keys;
// - picture on a terminal: drawn at its top left once the window holds 80x25 (until then a
//   notice asks for a bigger window; no key is read meanwhile), repainted in full after a
//   resize or a stop;
// - picture anywhere else: the same byte stream as for an 80x25 terminal, without size checks.
// Signals are handled as TerminalSession says, whatever the streams are.
class PosixDevices {
public:
    [[nodiscard]] static std::variant<std::unique_ptr<PosixDevices>, StartupRefused> open(
        PosixOptions options = {});

    PosixDevices(const PosixDevices&) = delete;
    PosixDevices& operator=(const PosixDevices&) = delete;
    ~PosixDevices();

    [[nodiscard]] console::Devices devices() { return {picture_, keyboard_, *speaker_}; }

    // Puts the terminal back as it was found, apart from the picture; the destructor and the
    // fatal signals do it too, whichever comes first.
    void restore() noexcept {
        static_cast<void>(keyboard_.hand_back());  // while the terminal is still raw
        session_->restore();
    }

private:
    // The display the console sees: it holds each frame back while the window is too small,
    // and keeps the restore bytes in step with the last frame's cursor.
    class Picture final : public console::Display {
    public:
        explicit Picture(PosixDevices& owner) : owner_(owner) {}
        void present(const console::Screen& screen, console::CursorState cursor) override;

    private:
        PosixDevices& owner_;
    };

    PosixDevices(PosixOptions options, const TerminalProfile& profile,
                 std::unique_ptr<TerminalSession> session);

    // Before a frame: waits until the window holds the picture. False when a break came
    // instead; the frame is then dropped and the keyboard check that follows ends the run.
    [[nodiscard]] bool make_room();
    // While a key is awaited: a resize or a continue repaints, or shows the notice.
    void on_wake();
    void show_notice(TerminalSize size);
    void notice_gone();

    int output_fd_;
    bool check_size_;
    std::unique_ptr<TerminalSession> session_;
    TerminalDisplay display_;
    Picture picture_{*this};
    TerminalKeyboard keyboard_;
    std::unique_ptr<console::Speaker> speaker_;
    std::optional<TerminalSize> last_size_;
    bool drawn_ = false;         // a frame has reached the terminal
    bool notice_shown_ = false;  // the notice is on the terminal instead of the picture
    bool stale_ = false;         // the terminal no longer shows the last frame
};

}  // namespace kestrim::platform
