// The terminfo reader against the system's own database.

#include "kestrim/devices/terminfo.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace kestrim::platform {
namespace {

TEST(Terminfo, ReadsTheCapabilitiesOfARealEntry) {
    EXPECT_EQ(read_terminfo("xterm-256color"),
              (TerminfoEntry{.cursor_addressing = true,
                             .erase_characters = true,
                             .background_color_erase = true,
                             .colors = 256,
                             .acsc = "``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~",
                             .smacs = "\x1b(0",
                             .rmacs = "\x1b(B",
                             .ansi_cursor_addressing = true,
                             .line_feed_down = true,
                             .last_column_wraps = true,
                             .holds_wrap = true,
                             .inserts_blank = true}));
    // As stored, delay padding and all: the codec reads the sequences.
    const auto vt220 = read_terminfo("vt220");
    ASSERT_TRUE(vt220.has_value());
    EXPECT_EQ(vt220->smacs, "\x1b(0$<2>");
    EXPECT_EQ(vt220->enacs, "\x1b)0");
}

// A terminal whose last column wraps at once, and whose cursor moves down by a sequence.
TEST(Terminfo, ReadsAnEntryWithoutTheHeldWrap) {
    const auto ansi = read_terminfo("ansi");
    ASSERT_TRUE(ansi.has_value());
    EXPECT_TRUE(ansi->ansi_cursor_addressing);
    EXPECT_FALSE(ansi->line_feed_down);
    EXPECT_TRUE(ansi->last_column_wraps);
    EXPECT_FALSE(ansi->holds_wrap);
    EXPECT_TRUE(ansi->inserts_blank);
}

TEST(Terminfo, DumbCannotAddressTheCursor) {
    EXPECT_EQ(read_terminfo("dumb"),
              (TerminfoEntry{.line_feed_down = true, .last_column_wraps = true}));
}

TEST(Terminfo, AnUnknownNameGivesNothing) {
    EXPECT_EQ(read_terminfo("kestrim-no-such-terminal"), std::nullopt);
    EXPECT_EQ(read_terminfo(""), std::nullopt);
}

// 0 when read_terminfo gives xterm's entry, 3 when it refuses to run the library, 1 otherwise.
int read_xterm() {
    try {
        const auto entry = read_terminfo("xterm-256color");
        return entry && entry->cursor_addressing ? 0 : 1;
    } catch (const TerminfoUnreadable& failure) {
        return failure.error != 0 ? 3 : 1;
    }
}

// read_xterm in a child, on a thread with a stack of `stack` bytes and under an address-space
// limit (none: 0); what it gave, or 128 and the signal the child died of.
int read_in_child(std::size_t stack, rlim_t address_space) {
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        pthread_attr_t attributes{};
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, stack);
        pthread_t reader{};
        static int result = 1;
        if (::pthread_create(
                &reader, &attributes,
                [](void*) -> void* {
                    result = read_xterm();
                    return nullptr;
                },
                nullptr) != 0) {
            ::_exit(2);
        }
        ::pthread_join(reader, nullptr);
        if (address_space != 0) {
            const rlimit lowered{address_space, RLIM_INFINITY};
            ::setrlimit(RLIMIT_AS, &lowered);
            result = read_xterm();
        }
        ::_exit(result);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The library's set-up needs more stack than `ulimit -s 96` leaves the program (which crashed in
// it before saying anything): it runs where the caller's stack does not matter.
TEST(Terminfo, ReadsAnEntryFromASmallStack) {
    EXPECT_EQ(read_in_child(64 * 1024, 0), 0);
}

// AddressSanitizer maps far more than any address-space limit the test could leave a child.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
constexpr bool address_sanitizer = __has_feature(address_sanitizer);
#else
constexpr bool address_sanitizer = false;
#endif

// Where the library cannot be run at all (no room for its stack), the reader says so.
TEST(Terminfo, SaysSoWhenTheLibraryCannotBeRun) {
    if (address_sanitizer) {
        GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    }
    std::ifstream status("/proc/self/status");
    std::string line;
    rlim_t used = 0;
    while (std::getline(status, line)) {
        if (line.starts_with("VmSize:")) {
            used = std::stoull(line.substr(7)) * 1024;
        }
    }
    ASSERT_GT(used, 0U);
    EXPECT_EQ(read_in_child(1 << 20, used + 256 * 1024), 3);
}

}  // namespace
}  // namespace kestrim::platform
