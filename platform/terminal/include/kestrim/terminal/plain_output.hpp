#pragma once

#include <cstddef>
#include <string>

#include "kestrim/codec/charset.hpp"
#include "kestrim/narration/narration.hpp"
#include "kestrim/narration/plain_lines.hpp"

namespace kestrim::platform {

// The story as plain lines on the output (PlainLines), for a player without the picture: each
// item the narration tells is written whole before tell returns, since a transcript may drop
// nothing, waiting for room while the descriptor is full (a slow terminal holds the story up,
// as a slow reader of a pipe does). The lines wrap at the terminal's width, asked for at each
// item so that a resize counts from the next, and at 80 columns anywhere else; they are written
// in the locale's character set, as the picture is (append_in_charset).
//
// After a break nothing waits for room, and what the descriptor does not take at once is
// dropped: the run is ending (what it takes still goes, so that the end can close the last
// line). A terminal that went away (EIO) is a hang-up, which requests a break; any other
// failure of a write throws OutputFailed. `wake_fd` is the read end of the pipe that signal
// handlers write to; -1 when there is none.
class PlainOutput final : public narration::Narration::Client {
public:
    PlainOutput(int fd, int wake_fd, bool echo, Charset set = Charset::utf8);

    void tell(const narration::Narration::Item& item) override;

    // What was written: the benchmarks and tests count a transcript's bytes by it.
    [[nodiscard]] std::size_t bytes() const { return bytes_; }

private:
    void write_all();

    int fd_;
    int wake_fd_;
    bool is_terminal_;
    Charset set_;
    narration::PlainLines lines_;
    std::string lines_out_;  // as the lines come, in UTF-8
    std::string out_;
    std::size_t bytes_ = 0;
};

}  // namespace kestrim::platform
