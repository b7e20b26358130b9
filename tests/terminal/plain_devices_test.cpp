// The plain devices over real descriptors: the keyboard that takes a line a wait from a pipe,
// and the output that writes the transcript whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kestrim/console/break_flag.hpp"
#include "kestrim/console/scan_codes.hpp"
#include "kestrim/terminal/input_failed.hpp"
#include "kestrim/terminal/output_failed.hpp"
#include "kestrim/terminal/plain_keyboard.hpp"
#include "kestrim/terminal/plain_output.hpp"
#include "key_event_printer.hpp"
#include "pty_pair.hpp"

namespace kestrim::platform {
namespace {

using console::KeyEvent;
using console::KeyWait;
using Keys = std::vector<KeyEvent>;
namespace scan = console::scan;

// Input is written with line feeds, but a line's end is expected from the keyboard as a carriage
// return.
constexpr KeyEvent enter = KeyEvent::character('\r');

// Both ends of a pipe, closed with it.
struct Ends {
    // EXPECT, because GoogleTest's ASSERT macros return from the function and cannot be used in a
    // constructor.
    explicit Ends(int flags = 0) { EXPECT_EQ(::pipe2(fd.data(), O_CLOEXEC | flags), 0); }
    Ends(const Ends&) = delete;
    Ends& operator=(const Ends&) = delete;
    ~Ends() {
        // An end given up by close_write() is -1 and is skipped, since its number may belong to
        // another descriptor by now.
        for (const int f : fd) {
            if (f >= 0) {
                ::close(f);
            }
        }
    }
    // On a blocking pipe this waits when the pipe is full, so a test that writes before it reads
    // must stay within the pipe's capacity. A failed ASSERT leaves only this function, not the
    // test.
    void write(std::string_view bytes) const {
        ASSERT_EQ(::write(fd[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void close_write() {
        ::close(fd[1]);
        fd[1] = -1;
    }
    // FIONREAD counts the bytes waiting in the pipe without taking them, which shows how much a
    // keyboard has left unread.
    [[nodiscard]] int unread() const {
        int n = -1;
        EXPECT_EQ(::ioctl(fd[0], FIONREAD, &n), 0);
        return n;
    }
    std::array<int, 2> fd{-1, -1};
};

// The break request outlives a single test, so it is cleared on both sides: a break left set would
// end the waits of the next test.
class PlainDevicesTest : public ::testing::Test {
protected:
    PlainDevicesTest() { console::clear_break_request(); }
    ~PlainDevicesTest() override { console::clear_break_request(); }

    // The output tests use this pipe the other way round: the output writes to fd[1] and the test
    // reads or fills it.
    Ends input;
    Ends wake{O_NONBLOCK};  // as the session makes it
};

// The keys each wait takes: one at a key wait, up to Enter (or the end) at the line wait.
Keys answers(LineKeyboard& keyboard, const std::vector<KeyWait>& waits) {
    Keys got;
    for (const KeyWait wait : waits) {
        keyboard.expect(wait);
        for (;;) {
            got.push_back(keyboard.next_key());
            // The end of the input has to stop a line wait too, or a wait that gets no Enter would
            // collect end keys for ever.
            if (wait != KeyWait::line || got.back() == enter ||
                got.back().kind == KeyEvent::Kind::end_of_input) {
                break;
            }
        }
    }
    return got;
}

// The cast to an unsigned byte keeps codes from 0x80 up, such as 0x82, from turning negative where
// char is signed.
Keys typed(std::string_view text) {
    Keys keys;
    for (const char c : text) {
        keys.push_back(KeyEvent::character(static_cast<std::uint8_t>(c)));
    }
    return keys;
}

Keys operator+(Keys a, const Keys& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The keys of all the waits are expected in one run, with nothing to mark where one wait stops and
// the next begins.
struct LineCase {
    const char* name;
    std::string_view input;  // all of it, then its end
    std::vector<KeyWait> waits;
    Keys keys;
};

// GoogleTest would otherwise print the parameter as raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

// In the first case "xyz" answers the choice with x and its other letters are dropped, "b" answers
// the notice, and the last choice meets the end. In the UTF-8 case the two bytes C3 A9 come out as
// the single key 0x82, which is é in code page 437.
const std::vector<LineCase> line_cases{
    {"TheFirstKeyOfALineAnswersAKeyWait",
     "xyz\nb\n",
     {KeyWait::choice, KeyWait::notice, KeyWait::choice},
     typed("xb") + Keys{KeyEvent::end()}},
    {"AnEmptyLineIsEnter", "\n\r\n", {KeyWait::any_key, KeyWait::any_key}, {enter, enter}},
    {"ALineIsTheNameAndThenEnter", "Pat Smith\n", {KeyWait::line}, typed("Pat Smith\r")},
    {"TheNameEndsAtItsLinesFirstEnter",
     "Pat\rrest\nb\n",
     {KeyWait::line, KeyWait::choice},
     typed("Pat\rb")},
    {"AnEscAtTheEndOfTheLineIsTheEscKey", "Bo\x1b\n", {KeyWait::line}, typed("Bo\x1b\r")},
    {"SequencesAndUtf8AsATerminalSendsThem",
     "\x1b[A\nab\x1b[Dc\xc3\xa9\n",
     {KeyWait::choice, KeyWait::line},
     Keys{KeyEvent::extended(scan::up)} + typed("ab") + Keys{KeyEvent::extended(scan::left)} +
         typed("c\x82\r")},
    {"ControlBytesAreKeysAsTheyAre",
     "\x1a\n\t\n",
     {KeyWait::choice, KeyWait::choice},
     typed("\x1a\t")},
    {"ALastLineWithoutItsLineFeedIsALine",
     "a\nb",
     {KeyWait::choice, KeyWait::choice, KeyWait::choice},
     typed("ab") + Keys{KeyEvent::end()}},
    {"TheEndOfTheInputEndsEveryWait",
     "",
     {KeyWait::choice, KeyWait::line, KeyWait::any_key},
     {KeyEvent::end(), KeyEvent::end(), KeyEvent::end()}},
};

class LineKeyboardOf : public PlainDevicesTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineKeyboardOf, Input) {
    const LineCase& c = GetParam();
    input.write(c.input);
    // With the write end closed the reader meets the end after the text, so a wait beyond the last
    // line gets an end key instead of blocking.
    input.close_write();
    LineKeyboard keyboard(input.fd[0], wake.fd[0]);
    EXPECT_EQ(answers(keyboard, c.waits), c.keys);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LineKeyboardOf, ::testing::ValuesIn(line_cases),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(PlainDevicesTest, OnlyTheLinesAskedForAreRead) {
    input.write("a\nbc\nd\n");
    LineKeyboard keyboard(input.fd[0], wake.fd[0]);
    EXPECT_EQ(answers(keyboard, {KeyWait::choice}), typed("a"));
    // Of the 8 bytes less the terminator, 7, the wait took "a" and its line feed; "bc", "d" and
    // their line feeds are the 5 left.
    EXPECT_EQ(input.unread(), 5);
}

TEST_F(PlainDevicesTest, EachWaitTakesALineOfItsOwn) {
    input.write("Bo\x1b\nx\n");
    LineKeyboard keyboard(input.fd[0], wake.fd[0]);
    keyboard.expect(KeyWait::line);
    EXPECT_EQ(keyboard.next_key(), KeyEvent::character('B'));
    keyboard.expect(KeyWait::choice);  // the line was given up after its first key
    // Had the rest of the first line been kept, this would be 'o'.
    EXPECT_EQ(keyboard.next_key(), KeyEvent::character('x'));
}

TEST_F(PlainDevicesTest, OfALongLineOnlyItsStartIsKept) {
    input.write(std::string(LineKeyboard::line_bytes + 1000, 'n') + "\nb\n");
    LineKeyboard keyboard(input.fd[0], wake.fd[0]);
    // The 1000 bytes over the limit are dropped, yet the line still ends in Enter, and the next
    // wait gets b rather than a leftover n.
    EXPECT_EQ(answers(keyboard, {KeyWait::line, KeyWait::choice}),
              typed(std::string(LineKeyboard::line_bytes, 'n') + "\rb"));
}

TEST_F(PlainDevicesTest, AReadThatFailsIsNoEnd) {
    // A folder: poll finds it readable, and the read fails.
    const int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    LineKeyboard keyboard(folder, wake.fd[0]);
    keyboard.expect(KeyWait::choice);
    try {
        static_cast<void>(keyboard.next_key());
        ADD_FAILURE() << "no InputFailed";
    } catch (const InputFailed& failure) {
        EXPECT_EQ(failure.error, EISDIR);
    }
    // The failure is thrown once; the wait after it gets the end of the input.
    EXPECT_EQ(keyboard.next_key(), KeyEvent::end());
    ::close(folder);
}

TEST_F(PlainDevicesTest, AWakeUpWaitsOnAndABreakEndsTheWait) {
    LineKeyboard keyboard(input.fd[0], wake.fd[0]);
    keyboard.expect(KeyWait::choice);
    wake.write("w");  // a resize
    input.write("k\n");
    EXPECT_EQ(keyboard.next_key(), KeyEvent::character('k'));
    // The wake-up byte has been taken out; left in the pipe, it would keep the descriptor readable
    // and cut each later poll short.
    EXPECT_EQ(wake.unread(), 0);
    // The break comes while the keyboard waits, from the other thread as a signal would.
    std::thread breaker([&] {
        // The flag is set before the byte is written: a keyboard woken first could find no break
        // and go back to waiting.
        console::request_break();
        wake.write("b");
    });
    EXPECT_EQ(keyboard.next_key(), KeyEvent::interrupt());
    breaker.join();
}

TEST_F(PlainDevicesTest, TheIdleLimitEndsAQuietWait) {
    int calls = 0;
    // The wait begins at 0; every later look at the clock finds the limit passed.
    IdleLimit idle{IdleLimit::Millis{1000},
                   [&] { return IdleLimit::Millis{calls++ == 0 ? 0 : 5000}; }};
    LineKeyboard keyboard(input.fd[0], wake.fd[0], &idle);
    // The input stays open and empty, so no key or end can finish this wait before the limit does.
    keyboard.expect(KeyWait::choice);
    EXPECT_EQ(keyboard.next_key(), KeyEvent::interrupt());
    EXPECT_TRUE(idle.expired());
}

narration::Narration::Item opened(std::string_view text) {
    narration::Narration::Item item;
    item.kind = narration::Narration::Kind::opened;
    item.text = text;
    // The spaces at both ends are missing from the texts expected below.
    item.header = " Header ";
    return item;
}

TEST_F(PlainDevicesTest, TheOutputWritesEachItemWhole) {
    PlainOutput output(input.fd[1], wake.fd[0], true);
    output.tell(opened(std::string(70, 'a') + " " + std::string(70, 'b')));
    // The line break takes the place of the space between the two runs, so the whole is 6 + 1 + 70
    // + 1 + 70 = 148 bytes, line feeds included.
    const std::string want = "Header\n" + std::string(70, 'a') + "\n" + std::string(70, 'b');
    EXPECT_EQ(testing::read_available(input.fd[0]), want);
    EXPECT_EQ(output.bytes(), want.size());
}

TEST_F(PlainDevicesTest, OnATerminalTheLinesWrapAtItsWidth) {
    testing::PtyPair pty;
    // The second number is the width: "You get to choose" takes 17 columns, and " your" would make
    // it 22, too long for 20 though not for 25.
    pty.resize(25, 20);
    PlainOutput output(pty.slave(), wake.fd[0], true);
    output.tell(opened("You get to choose your day"));
    std::string shown = pty.output();
    std::erase(shown, '\r');  // the terminal's own line feeds
    EXPECT_EQ(shown, "Header\nYou get to choose\nyour day");
}

TEST_F(PlainDevicesTest, ABreakDropsWhatTheOutputCannotTake) {
    // Without O_NONBLOCK the loop that fills the pipe would block on the full pipe instead of
    // ending with a refused write.
    ASSERT_EQ(::fcntl(input.fd[1], F_SETFL, O_NONBLOCK), 0);
    const std::string block(4096, 'f');
    while (::write(input.fd[1], block.data(), block.size()) > 0) {
    }
    PlainOutput output(input.fd[1], wake.fd[0], true);
    std::promise<void> telling;
    std::thread breaker([&] {
        // Holds the break back until the main thread is about to tell. It may still arrive just
        // before the output starts to wait, and the outcome must be the same.
        telling.get_future().wait();
        console::request_break();
        wake.write("b");
    });
    telling.set_value();
    output.tell(opened("never room for it"));  // returns once the break has come
    breaker.join();
    EXPECT_EQ(output.bytes(), 0U);
}

TEST_F(PlainDevicesTest, AWriteThatFailsThrowsAndATerminalGoneIsAHangUp) {
    // Linux's /dev/full refuses every write with ENOSPC.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    PlainOutput onto_full(full, -1, true);
    try {
        onto_full.tell(opened("x"));
        ADD_FAILURE() << "no OutputFailed";
    } catch (const OutputFailed& failure) {
        EXPECT_EQ(failure.error, ENOSPC);
    }
    ::close(full);

    testing::PtyPair pty;
    PlainOutput onto_terminal(pty.slave(), -1, true);
    // After the hang-up the output is expected to request a break and return; an OutputFailed here
    // would fail the test.
    pty.hang_up();
    onto_terminal.tell(opened("x"));
    EXPECT_TRUE(console::break_requested());
}

}  // namespace
}  // namespace kestrim::platform
