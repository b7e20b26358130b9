#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kestrim::platform {

// A terminal's window size in character cells.
struct TerminalSize {
    int rows = 0;
    int cols = 0;
    friend constexpr bool operator==(TerminalSize, TerminalSize) = default;
};

inline constexpr TerminalSize picture_size{.rows = 25, .cols = 80};

// The window size of the terminal on `fd`; nothing when it is not a terminal or does not know
// its size (some report 0x0).
[[nodiscard]] std::optional<TerminalSize> query_size(int fd);

// Whether the 80x25 picture fits. A terminal that does not know its size is trusted to fit:
// refusing to start on it would leave no way to play.
[[nodiscard]] bool fits_picture(std::optional<TerminalSize> size);

// The one-line notice shown while the window is too small, no wider than its width less one
// column (so that writing it never wraps and rewriting it in place never scrolls).
[[nodiscard]] std::string size_notice(TerminalSize size);

// How the terminal's keys are taken while the session holds it.
enum class KeyMode {
    // Every key is a key: Ctrl-C arrives as 0x03, Ctrl-Z as 0x1A, nothing is echoed.
    raw,
    // The same, but Ctrl-C, Ctrl-Z and Ctrl-\ act as signals again: while the program is not
    // reading keys (waiting for a bigger window) or reads them from somewhere else.
    signals,
};

// Signals that arrived since the last look.
struct SessionEvents {
    bool resized = false;    // the window changed size
    bool continued = false;  // the process was stopped and continued: the picture may be gone
    friend constexpr bool operator==(SessionEvents, SessionEvents) = default;
};

// The program's hold on the terminal and on the process's signals, from start-up to the end.
//
// Opening it saves the terminal's modes and puts it in raw mode, makes the wake pipe (both ends
// non-blocking and close-on-exec; the read end goes to the keyboard), and installs the signal
// handlers:
// - SIGINT, SIGTERM, SIGHUP set the break-request flag and wake the keyboard; the program then
//   ends at its next keyboard check.
// - SIGWINCH is noted and wakes the keyboard, which has the picture checked and repainted.
// - SIGTSTP puts the terminal back and stops; SIGCONT (after any stop) sets it up again, notes
//   that the picture must be repainted and wakes the keyboard.
// - SIGQUIT, SIGPIPE, SIGABRT, SIGSEGV, SIGBUS, SIGFPE put the terminal back and then take
//   their default action, so the process dies of the signal it got.
// A signal that was ignored when the program started stays ignored (nohup, a background job).
//
// restore() puts the terminal back: file status flags, the bytes set by set_restore_bytes
// (colours reset, cursor shown where it belongs), then the saved modes with TCSADRAIN, which
// keeps the keys typed ahead and never read for the shell. It runs once, whichever comes first:
// restore(), the destructor or a fatal signal.
//
// Only one session can be open at a time: the handlers work on one block of process-wide state.
class TerminalSession {
public:
    struct Options {
        int terminal_fd = -1;  // the terminal whose modes are set; -1: there is none
        int output_fd = -1;    // where the picture goes; restore bytes are written there
        // The keys come from the terminal. When they do not (scripted play on a terminal
        // screen), the terminal keeps its signal keys throughout.
        bool keys_from_terminal = true;
    };

    // The open session, or why it could not be opened.
    [[nodiscard]] static std::variant<std::unique_ptr<TerminalSession>, std::string> open(
        Options options);

    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;
    ~TerminalSession();

    // The read end of the wake pipe.
    [[nodiscard]] int wake_fd() const { return wake_read_fd_; }
    [[nodiscard]] bool has_terminal() const { return terminal_fd_ >= 0; }

    // What restore writes to the output, when the output is a terminal; kept in a fixed buffer
    // that a signal handler can write. Longer text is cut.
    void set_restore_bytes(std::string_view bytes);

    void use_key_mode(KeyMode mode);

    [[nodiscard]] SessionEvents take_events();

    // Waits for a signal: a resize, a continue or a break, reading no keys. False when a break
    // was requested; the wake pipe is left readable then, so the keyboard's next wait wakes too.
    [[nodiscard]] bool wait_for_signal();

    void restore() noexcept;

private:
    TerminalSession(int terminal_fd, int wake_read_fd) noexcept
        : terminal_fd_(terminal_fd), wake_read_fd_(wake_read_fd) {}

    void drain_wake() const;

    int terminal_fd_;
    int wake_read_fd_;
};

}  // namespace kestrim::platform
