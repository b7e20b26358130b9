#include "kestrim/devices/posix_devices.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <utility>

#include "kestrim/codec/key_decoder.hpp"
#include "kestrim/codec/renderer.hpp"
#include "kestrim/devices/output_choice.hpp"
#include "kestrim/devices/process_environment.hpp"
#include "kestrim/devices/terminfo.hpp"
#include "kestrim/sound/sound_choice.hpp"
#include "kestrim/sound/speakers.hpp"
#include "kestrim/terminal/input_failed.hpp"
#include "kestrim/terminal/monotonic_clock.hpp"
#include "kestrim/terminal/output_failed.hpp"
#include "kestrim/terminal/terminal_display.hpp"

namespace kestrim::platform {
namespace {

// Both descriptors lead to the one terminal, whose answers come in with the keys.
bool same_terminal(int input_fd, int output_fd) {
    // st_rdev identifies the terminal device behind a descriptor, so two separately opened
    // descriptors of one terminal compare equal. The isatty calls come first because the number
    // identifies nothing useful for a pipe or a regular file.
    struct stat in {};
    struct stat out {};
    return ::isatty(input_fd) == 1 && ::isatty(output_fd) == 1 && ::fstat(input_fd, &in) == 0 &&
           ::fstat(output_fd, &out) == 0 && in.st_rdev == out.st_rdev;
}

// The environment's profile, where a line feed is a move down only on the terminal put in raw
// mode (`raw_output`): another one, or a file replayed onto one later, may turn it into CR LF.
TerminalProfile profile_for(const Environment& env, bool raw_output) {
    TerminalProfile profile = choose_profile(env);
    profile.features.bare_line_feed = profile.features.bare_line_feed && raw_output;
    return profile;
}

// Why the standard streams cannot carry the story: one closed, open the wrong way, or a
// directory for the keys.
std::optional<std::string> streams_refusal(const PosixOptions& options) {
    const int in_flags = ::fcntl(options.input_fd, F_GETFL);
    if (in_flags < 0) {
        return "standard input is closed";
    }
    if ((in_flags & O_ACCMODE) == O_WRONLY) {
        return "standard input is not open for reading";
    }
    struct stat in_stat {};
    if (::fstat(options.input_fd, &in_stat) == 0 && S_ISDIR(in_stat.st_mode)) {
        return "standard input is a directory";
    }
    const int out_flags = ::fcntl(options.output_fd, F_GETFL);
    if (out_flags < 0) {
        return "standard output is closed";
    }
    if ((out_flags & O_ACCMODE) == O_RDONLY) {
        return "standard output is not open for writing";
    }
    return std::nullopt;
}

// The terminal's variables and terminfo entry, or why the entry could not be read at all.
std::variant<Environment, std::string> terminal_environment() {
    try {
        return environment_from_process();
    } catch (const TerminfoUnreadable& failure) {
        return std::string("cannot read the terminal's terminfo entry: ") +
               std::strerror(failure.error);
    }
}

}  // namespace

std::variant<std::unique_ptr<PosixDevices>, StartupRefused> PosixDevices::open(
    PosixOptions options) {
    using Result = std::variant<std::unique_ptr<PosixDevices>, StartupRefused>;
    const auto idle_limit = parse_idle_limit(idle_limit_from_process());
    if (const auto* why = std::get_if<std::string>(&idle_limit)) {
        return Result{StartupRefused{*why}};
    }
    if (auto why = streams_refusal(options)) {
        return Result{StartupRefused{std::move(*why)}};
    }

    const bool keys_from_terminal = ::isatty(options.input_fd) == 1;
    const bool picture_on_terminal = ::isatty(options.output_fd) == 1;
    // The terminal whose modes are set: the keyboard's, else the screen's (so that keys typed
    // there during scripted play are neither echoed over the picture nor lost).
    const int terminal_fd = keys_from_terminal    ? options.input_fd
                            : picture_on_terminal ? options.output_fd
                                                  : -1;
    auto read = terminal_environment();
    if (auto* why = std::get_if<std::string>(&read)) {
        return Result{StartupRefused{std::move(*why)}};
    }
    const Environment& env = std::get<Environment>(read);
    auto output = choose_output(output_environment_from_process(), env, picture_on_terminal);
    if (auto* why = std::get_if<std::string>(&output)) {
        return Result{StartupRefused{std::move(*why)}};
    }
    const bool plain = std::get<OutputMode>(output) == OutputMode::plain;
    const SoundEnvironment sound_env = sound_environment_from_process();
    if (auto why = sound_refusal(sound_env)) {
        return Result{StartupRefused{std::move(*why)}};
    }
    options.sound =
        options.sound && sound_wanted(sound_env) && alsa_configuration_bounded(sound_env);
    const bool answers_come_back = same_terminal(options.input_fd, options.output_fd);
    const Questions questions{
        .pace_frames = !plain && sound_env.remote_session && answers_come_back,
        .identity = !plain && answers_come_back};
    const TerminalProfile profile =
        profile_for(env, picture_on_terminal && (!keys_from_terminal || answers_come_back));
    auto opened = TerminalSession::open({.terminal_fd = terminal_fd,
                                         .output_fd = options.output_fd,
                                         .keys_from_terminal = keys_from_terminal,
                                         .plain = plain});
    if (auto* why = std::get_if<std::string>(&opened)) {
        return Result{StartupRefused{std::move(*why)}};
    }
    return Result{std::unique_ptr<PosixDevices>(new PosixDevices(
        options, profile, std::move(std::get<std::unique_ptr<TerminalSession>>(opened)),
        std::get<std::optional<std::chrono::seconds>>(idle_limit), questions, plain))};
}

PosixDevices::PosixDevices(PosixOptions options, const TerminalProfile& profile,
                           std::unique_ptr<TerminalSession> session,
                           std::optional<std::chrono::seconds> idle_limit, Questions questions,
                           bool plain)
    : idle_(idle_limit, monotonic_now),
      session_(std::move(session)),
      receipts_(questions.pace_frames ? std::optional<FrameReceipts>{std::in_place, monotonic_now}
                                      : std::nullopt),
      identity_(questions.identity ? std::optional<TerminalIdentity>{std::in_place, monotonic_now}
                                   : std::nullopt),
      display_(session_->picture_fd(),
               Renderer{profile.color_mode, profile.features, profile.encoding},
               session_->wake_fd(), receipts_ ? &*receipts_ : nullptr,
               identity_ ? &*identity_ : nullptr),
      picture_(display_),
      gate_(*session_, picture_, &idle_),
      keyboard_(
          options.input_fd, session_->wake_fd(), KeyDecoder{profile.esc_delay, profile.key_layout},
          // A resize or a continue during a key wait: the gate repaints, or shows the
          // notice and holds the wait until the picture fits. Plain lines need neither.
          [this] {
              if (!plain_) {
                  static_cast<void>(gate_.wait_until_fits());
              }
          },
          {.fd = [this] { return display_.pending_fd(); },
           .flush = [this] { display_.flush_some(); },
           .due = [this] { return display_.answer_wait(); },
           .receipts = receipts_ ? &*receipts_ : nullptr,
           .identity = identity_ ? &*identity_ : nullptr},
          &idle_),
      speaker_(options.sound ? make_speaker(tone_clock_) : make_silent_speaker(tone_clock_)),
      tone_(display_, *speaker_) {
    // What is typed during a tune is sorted as what comes at a key wait is.
    session_->take_input_while_sleeping(
        [this](bool watched) { return keyboard_.take_arrivals(watched); });
    if (!plain) {
        return;
    }
    const bool keys_from_terminal = ::isatty(options.input_fd) == 1;
    plain_ = std::make_unique<Plain>(session_->picture_fd(), session_->wake_fd(),
                                     keys_from_terminal, profile.encoding.charset);
    if (keys_from_terminal) {
        plain_->keys.emplace(keyboard_, &idle_);
    } else {
        plain_->lines.emplace(options.input_fd, session_->wake_fd(), &idle_);
    }
}

console::Devices PosixDevices::devices() {
    if (!plain_) {
        return {gate_, gated_keyboard_, tone_};
    }
    console::Keyboard& keys =
        plain_->lines ? static_cast<console::Keyboard&>(*plain_->lines) : *plain_->keys;
    return {plain_->display, keys, tone_, &plain_->narration};
}

PosixDevices::~PosixDevices() {
    restore();
}

RunEnd PosixDevices::run(const std::function<int(console::Devices)>& story) {
    RunEnd end;
    try {
        end.code = story(devices());
        finish_picture();
    } catch (const OutputFailed& failure) {
        end.output_error = failure.error;
    } catch (const InputFailed& failure) {
        end.input_error = failure.error;
    }
    restore();
    end.idle_limit_passed = idle_limit_passed();
    end.plain = plain_ != nullptr;
    return end;
}

bool PosixDevices::must_exit_at_once() {
    return sound_thread_left_behind();
}

void PosixDevices::Picture::draw(const console::Screen& screen, console::CursorState cursor) {
    display_.present(screen, cursor);
}

void PosixDevices::Picture::write_text(std::string_view text) {
    // Through the display, so that a frame still waiting for room is dropped rather than
    // written into the middle of the notice.
    display_.write_over(text);
}

}  // namespace kestrim::platform
