#include "kestrim/platform/posix_devices.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <utility>

#include "kestrim/console/break_flag.hpp"
#include "kestrim/platform/key_decoder.hpp"
#include "kestrim/platform/process_environment.hpp"
#include "kestrim/platform/renderer.hpp"
#include "kestrim/platform/speakers.hpp"
#include "kestrim/platform/terminal_display.hpp"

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

std::variant<std::unique_ptr<PosixDevices>, StartupRefused> PosixDevices::open(
    PosixOptions options) {
    using Result = std::variant<std::unique_ptr<PosixDevices>, StartupRefused>;
    const int in_flags = ::fcntl(options.input_fd, F_GETFL);
    if (in_flags < 0) {
        return Result{StartupRefused{"standard input is closed"}};
    }
    if ((in_flags & O_ACCMODE) == O_WRONLY) {
        return Result{StartupRefused{"standard input is not open for reading"}};
    }
    struct stat in_stat {};
    if (::fstat(options.input_fd, &in_stat) == 0 && S_ISDIR(in_stat.st_mode)) {
        return Result{StartupRefused{"standard input is a directory"}};
    }
    const int out_flags = ::fcntl(options.output_fd, F_GETFL);
    if (out_flags < 0) {
        return Result{StartupRefused{"standard output is closed"}};
    }
    if ((out_flags & O_ACCMODE) == O_RDONLY) {
        return Result{StartupRefused{"standard output is not open for writing"}};
    }

    const bool keys_from_terminal = ::isatty(options.input_fd) == 1;
    const bool picture_on_terminal = ::isatty(options.output_fd) == 1;
    // The terminal whose modes are set: the keyboard's, else the screen's (so that keys typed
    // there during scripted play are neither echoed over the picture nor lost).
    const int terminal_fd = keys_from_terminal    ? options.input_fd
                            : picture_on_terminal ? options.output_fd
                                                  : -1;
    auto opened = TerminalSession::open({.terminal_fd = terminal_fd,
                                         .output_fd = options.output_fd,
                                         .keys_from_terminal = keys_from_terminal});
    if (auto* why = std::get_if<std::string>(&opened)) {
        return Result{StartupRefused{std::move(*why)}};
    }
    return Result{std::unique_ptr<PosixDevices>(
        new PosixDevices(options, choose_profile(environment_from_process()),
                         std::move(std::get<std::unique_ptr<TerminalSession>>(opened))))};
}

PosixDevices::PosixDevices(PosixOptions options, const TerminalProfile& profile,
                           std::unique_ptr<TerminalSession> session)
    : output_fd_(options.output_fd),
      check_size_(::isatty(options.output_fd) == 1),
      session_(std::move(session)),
      display_(options.output_fd, Renderer{profile.color_mode, profile.features}),
      keyboard_(options.input_fd, session_->wake_fd(),
                KeyDecoder{profile.esc_delay, profile.key_layout}, [this] { on_wake(); }),
      speaker_(options.sound ? make_speaker() : make_silent_speaker()) {}

PosixDevices::~PosixDevices() {
    static_cast<void>(keyboard_.hand_back());  // before the session puts the terminal back
}

void PosixDevices::Picture::present(const console::Screen& screen, console::CursorState cursor) {
    if (!owner_.make_room()) {
        return;
    }
    owner_.display_.present(screen, cursor);
    owner_.drawn_ = true;
    owner_.session_->set_restore_bytes(owner_.display_.restore_bytes().view());
}

bool PosixDevices::make_room() {
    const SessionEvents events = session_->take_events();
    if (!check_size_) {
        return true;  // a file or a pipe holds any picture
    }
    if (events.resized || events.continued) {
        stale_ = true;
    }
    bool waited = false;
    for (;;) {
        const std::optional<TerminalSize> size = query_size(output_fd_);
        if (size != last_size_) {
            stale_ = stale_ || drawn_;
            last_size_ = size;
        }
        if (fits_picture(size)) {
            break;
        }
        if (console::break_requested()) {
            return false;  // the run is ending: the notice already says all there is
        }
        show_notice(*size);
        if (!waited) {
            // No key is read while the window is too small, so Ctrl-C may as well stop the
            // program, as it would any other that is waiting for its terminal.
            session_->use_key_mode(KeyMode::signals);
            waited = true;
        }
        if (!session_->wait_for_signal()) {
            return false;
        }
        static_cast<void>(session_->take_events());  // whatever came, the size is looked at again
    }
    if (waited) {
        session_->use_key_mode(KeyMode::raw);
    }
    if (notice_shown_) {
        notice_gone();
    }
    if (stale_) {
        display_.invalidate();
        stale_ = false;
    }
    return true;
}

void PosixDevices::on_wake() {
    const SessionEvents events = session_->take_events();
    if (!events.resized && !events.continued) {
        return;
    }
    if (!check_size_) {
        return;
    }
    if (!drawn_) {
        stale_ = true;  // the next frame looks at the size anyway
        return;
    }
    const std::optional<TerminalSize> size = query_size(output_fd_);
    last_size_ = size;
    if (!fits_picture(size)) {
        show_notice(*size);
        return;
    }
    if (notice_shown_) {
        notice_gone();
    }
    display_.repaint();
    stale_ = false;
}

void PosixDevices::show_notice(TerminalSize size) {
    std::string out(drawn_ ? notice_screen : notice_line);
    out += size_notice(size);
    // A terminal that refuses output cannot show the notice either; nothing more to do.
    static_cast<void>(write_fully(output_fd_, out));
    notice_shown_ = true;
    stale_ = stale_ || drawn_;
    session_->set_restore_bytes(drawn_ ? notice_restore_later : notice_restore_first);
}

void PosixDevices::notice_gone() {
    notice_shown_ = false;
    if (drawn_) {
        // The repaint that follows covers the notice.
        session_->set_restore_bytes(display_.restore_bytes().view());
        return;
    }
    static_cast<void>(write_fully(output_fd_, notice_line));
    session_->set_restore_bytes({});
}

}  // namespace kestrim::platform
