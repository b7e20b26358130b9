// The floor under the key-to-frame latency through a pty: a program that does nothing but read
// a key and write its answer. The answers are the renderer's own bytes for the story's frames
// on the keys it is given, all worked out before the first is written, so that what is left is
// the terminal's round trip and the system's scheduling. Its standard input and output are the
// terminal, put in raw mode as the program puts it.
//
//   pty_floor TERMINAL-TYPE KEYS
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "frames.hpp"
#include "terminals.hpp"

namespace {

// The bytes to write after each number of keys taken: [0] before the first key.
std::vector<std::string> answers(const kestrim::bench::TerminalType& type,
                                 const std::string& keys) {
    const kestrim::bench::Run run = kestrim::bench::record(keys);
    kestrim::platform::Renderer renderer = type.renderer();
    std::vector<std::string> out(keys.size() + 1);
    for (const kestrim::bench::Frame& f : run) {
        out.at(f.keys_taken) += renderer.frame(f.screen, f.cursor);
    }
    return out;
}

bool write_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const auto type = argc == 3 ? kestrim::bench::terminal_type(argv[1]) : std::nullopt;
    if (!type) {
        std::fprintf(stderr, "usage: pty_floor TERMINAL-TYPE KEYS\n");
        return 2;
    }
    // One key more than will be typed, as the story still waits after the last one.
    const std::vector<std::string> canned =
        answers(*type, std::string{argv[2]} + std::string{kestrim::bench::invalid_key});
    termios raw{};
    if (::tcgetattr(STDIN_FILENO, &raw) == 0) {
        ::cfmakeraw(&raw);
        (void)::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    if (!write_all(canned[0])) {
        return 1;
    }
    char key = 0;
    for (std::size_t taken = 1; taken < canned.size() && ::read(STDIN_FILENO, &key, 1) == 1;
         ++taken) {
        if (!write_all(canned[taken])) {
            return 1;
        }
    }
    return 0;
}
