#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kestrim/terminal/terminal_port.hpp"

namespace kestrim::platform {

// The window size of the terminal on `fd`; nothing when it is not a terminal or does not know
// its size (some report 0x0).
[[nodiscard]] std::optional<TerminalSize> query_size(int fd);

// What the session writes to the terminal while it holds it, and takes back on every way out:
// bracketed paste (a paste arrives marked, not as typed keys) and keypad-transmit mode (the
// editing and cursor keys send the sequences the key decoder knows, Del as ESC[3~).
inline constexpr std::string_view key_modes_on = "\x1b[?2004h\x1b[?1h\x1b=";
inline constexpr std::string_view key_modes_off = "\x1b[?2004l\x1b[?1l\x1b>";
// What every restore begins with: CAN ends an escape sequence that a stop or a signal cut in
// half, so that the restore's own bytes are read as they are; outside a sequence it does
// nothing.
inline constexpr char cancel_sequence = '\x18';

// The session's one block of process-wide state (defined with the session).
struct SessionState;

// The program's hold on the terminal and on the process's signals, from start-up to the end.
// There is one terminal and one set of signal dispositions per process, and the signal handlers
// must reach them: the session is the handle on that one process-wide block, so only one can be
// open at a time.
//
// Opening it saves the terminal's modes and puts it in raw mode (every key is a byte, Ctrl-C and
// Ctrl-Z included, nothing echoed), turns the key modes on when the keys come from the terminal,
// makes the wake pipe (both ends non-blocking and close-on-exec), opens the output again as a
// description of the program's own (picture_fd) and installs the handlers:
// - SIGINT, SIGTERM, SIGHUP set the break-request flag and wake the waits. They interrupt a
//   write that a stalled terminal holds up (no SA_RESTART), and the writers look at the flag
//   then, so a break ends the program however full the terminal's queue is. SIGTERM and
//   SIGHUP, and the terminal's hang-up, also mark the run as terminating: a sounding tone
//   stops at once, where SIGINT lets it play to its end.
// - SIGWINCH is noted and wakes the waits, which have the picture checked and repainted.
// - SIGTSTP puts the terminal back and stops as its default action does, so that where nobody
//   could continue the process (an orphaned process group) the kernel discards the stop and
//   the program takes the terminal again at once; SIGCONT (after any stop) sets it up again,
//   notes that the picture must be repainted and wakes the waits.
// - Every other signal whose default action ends the process (SIGQUIT, SIGPIPE, SIGSEGV,
//   SIGXFSZ, SIGUSR1, SIGALRM, the real-time signals and the rest) puts the terminal back and
//   then takes that default action, so the process dies of the signal it got. Their handler
//   runs on an alternate stack of the session's, so that even a stack overflow, whose SIGSEGV
//   finds the program's own stack used up, puts the terminal back.
// A signal that was ignored when the program started stays ignored (nohup, a background job);
// those it handles are unblocked, whatever mask the parent left.
//
// The wake pipe has one owner, the session: its read end is watched by every wait (wake_fd) and
// emptied by drain_wake alone.
//
// The output's own description (a terminal or a pipe, opened again through /proc/self/fd or the
// terminal's name) is non-blocking, so that the picture never waits for a slow terminal while
// the description the shell and its other jobs share keeps its flags: a background job writing
// to the same terminal never gets EAGAIN. A file, or an output that cannot be opened again, is
// written as it is, blocking.
//
// restore() puts the terminal back: CAN (once, whatever the restore bytes are) and the restore
// bytes (colours reset, cursor shown where it belongs), the key modes off, then the saved modes
// (TCSANOW, which keeps the keys typed ahead and never read, for the shell). The bytes are tried
// for a bounded time only, so a terminal that stopped reading cannot hold the program's end. It
// runs once, whichever comes first: restore(), the destructor or a fatal signal.
class TerminalSession final : public TerminalPort {
public:
    struct Options {
        int terminal_fd = -1;  // the terminal whose modes are set; -1: there is none
        int output_fd = -1;    // where the picture goes; restore bytes are written there
        // The keys come from the terminal. When they do not (scripted play on a terminal
        // screen), the terminal keeps its signal keys and its key modes.
        bool keys_from_terminal = true;
        // The output gets plain lines, no picture: the session writes nothing to it (no key
        // modes, no restore bytes), and raw mode leaves the terminal's output processing as it
        // was, so that a line feed begins a line.
        bool plain = false;
    };

    // The open session, or why it could not be opened.
    [[nodiscard]] static std::variant<std::unique_ptr<TerminalSession>, std::string> open(
        Options options);

    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;
    ~TerminalSession() override;

    // The read end of the wake pipe: readable after a signal that a wait must see.
    [[nodiscard]] int wake_fd() const;
    // Empties the wake pipe. False when it held nothing.
    [[nodiscard]] bool drain_wake() const noexcept;
    // Where the picture is written: the output's own description (non-blocking), or the output
    // itself when it could not be opened again (blocking).
    [[nodiscard]] int picture_fd() const;

    // TerminalPort. The restore bytes are kept in a fixed buffer that a signal handler can
    // write; longer text is cut.
    [[nodiscard]] bool has_screen() const override;
    [[nodiscard]] std::optional<TerminalSize> window_size() override;
    [[nodiscard]] SessionEvents take_events() override;
    [[nodiscard]] bool reports_resizes() const override;
    [[nodiscard]] bool let_ctrl_c_break(bool on) override;
    // Also watches the terminal: its hang-up is taken as SIGHUP would be (a break request).
    // A break leaves the wake pipe readable, so the keyboard's next wait wakes too.
    [[nodiscard]] PortWake wait(std::chrono::milliseconds at_most) override;
    void set_restore_bytes(std::string_view bytes) override;

    // Whether the run is being ended from outside (SIGTERM, SIGHUP, the terminal's hang-up)
    // rather than by a plain break request.
    [[nodiscard]] bool terminating() const noexcept;
    // Sleeps until `deadline` on the monotonic clock, through any signal but those that
    // terminate; watches the terminal for its hang-up as wait() does. False when cut short
    // because the run is terminating. A wake-up taken meanwhile is left for the next wait.
    [[nodiscard]] bool sleep_until(std::chrono::steady_clock::time_point deadline) const;
    // While a sleep lasts, the keys that the terminal sends are handed to `take` as they come
    // (TerminalKeyboard::take_arrivals): once as the sleep begins, for what was queued before
    // it (`watched` false), then each time more arrives (true). It returns false to have the
    // keys left alone until the sleep ends. Without it, or a break requested, they stay queued.
    void take_input_while_sleeping(std::function<bool(bool watched)> take);

    void restore() noexcept;

private:
    explicit TerminalSession(SessionState& state) noexcept : state_(state) {}

    SessionState& state_;
    std::function<bool(bool)> take_input_;
};

}  // namespace kestrim::platform
