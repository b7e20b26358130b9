// The keyboard over a real file descriptor: a pipe or a file of scripted keys, a wake pipe
// for breaks and resizes, and how much of the input it takes.
#include "kestrim/terminal/terminal_keyboard.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kestrim/console/break_flag.hpp"
#include "kestrim/console/scan_codes.hpp"
#include "kestrim/terminal/input_failed.hpp"
#include "key_event_printer.hpp"
#include "pty_pair.hpp"

namespace kestrim::platform {

// Found by the failure messages through the type's namespace.
inline void PrintTo(HandBack result, std::ostream* os) {
    static constexpr std::array<const char*, 3> names = {"nothing", "reinserted", "dropped"};
    *os << names.at(static_cast<std::size_t>(result));
}

namespace {

using console::KeyEvent;
namespace scan = console::scan;
using Keys = std::vector<KeyEvent>;
using Millis = KeyDecoder::Millis;

class Pipe {
public:
    explicit Pipe(int flags = O_CLOEXEC) { EXPECT_EQ(::pipe2(fds_.data(), flags), 0); }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        close_read();
        close_write();
    }

    [[nodiscard]] int read_end() const { return fds_[0]; }

    void write(std::string_view bytes) const {
        ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void close_read() { close_end(0); }
    void close_write() { close_end(1); }

    // Bytes written and not yet read.
    [[nodiscard]] int unread() const {
        int n = -1;
        EXPECT_EQ(::ioctl(fds_[0], FIONREAD, &n), 0);
        return n;
    }

private:
    void close_end(std::size_t i) {
        if (fds_.at(i) >= 0) {
            ::close(fds_.at(i));
            fds_.at(i) = -1;
        }
    }
    std::array<int, 2> fds_ = {-1, -1};
};

class TerminalKeyboardTest : public ::testing::Test {
protected:
    void TearDown() override { console::clear_break_request(); }

    Pipe input;
    Pipe wake{O_CLOEXEC | O_NONBLOCK};
};

Keys next_keys(TerminalKeyboard& keyboard, std::size_t count) {
    Keys keys;
    for (std::size_t i = 0; i < count; ++i) {
        keys.push_back(keyboard.next_key());
    }
    return keys;
}

constexpr std::string_view script = "a\033[A\xC3\xA9\x7F\033[1;5D\r";
constexpr std::array script_keys = {
    KeyEvent::character('a'),  KeyEvent::extended(scan::up),        KeyEvent::character(0x82),
    KeyEvent::character(0x08), KeyEvent::extended(scan::ctrl_left), KeyEvent::character('\r')};

TEST_F(TerminalKeyboardTest, PipeBytesAreKeysAndItsEndIsTheEndAtEveryCall) {
    input.write(script);
    input.close_write();
    TerminalKeyboard keyboard{input.read_end(), wake.read_end(), KeyDecoder{Millis{25}}};
    EXPECT_EQ(next_keys(keyboard, script_keys.size()),
              Keys(script_keys.begin(), script_keys.end()));
    EXPECT_EQ(next_keys(keyboard, 3), Keys(3, KeyEvent::end()));
}

TEST_F(TerminalKeyboardTest, FileBytesAreKeys) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(script.data(), 1, script.size(), file), script.size());
    ASSERT_EQ(std::fflush(file), 0);
    ASSERT_EQ(::lseek(::fileno(file), 0, SEEK_SET), 0);
    TerminalKeyboard keyboard{::fileno(file), -1, KeyDecoder{Millis{25}}};
    EXPECT_EQ(next_keys(keyboard, script_keys.size()),
              Keys(script_keys.begin(), script_keys.end()));
    EXPECT_EQ(keyboard.next_key(), KeyEvent::end());
    std::fclose(file);
}

TEST_F(TerminalKeyboardTest, TakesOnlyTheBytesOfTheKeyRead) {
    input.write("ab\033[Dc\xC3\xA9z");
    TerminalKeyboard keyboard{input.read_end(), wake.read_end(), KeyDecoder{Millis{25}}};
    struct Step {
        KeyEvent key;
        int left = 0;
    };
    const std::array steps = {Step{KeyEvent::character('a'), 8}, Step{KeyEvent::character('b'), 7},
                              Step{KeyEvent::extended(scan::left), 4},
                              Step{KeyEvent::character('c'), 3},
                              Step{KeyEvent::character(0x82), 1}};
    for (const auto& step : steps) {
        EXPECT_EQ(keyboard.next_key(), step.key);
        EXPECT_EQ(input.unread(), step.left);
    }
}

TEST_F(TerminalKeyboardTest, InputEndingAfterEscGivesTheEscKeyWithoutWaiting) {
    input.write("\033");
    input.close_write();
    TerminalKeyboard keyboard{input.read_end(), wake.read_end(), KeyDecoder{Millis{10000}}};
    EXPECT_EQ(keyboard.next_key(), KeyEvent::character(0x1B));
    EXPECT_EQ(keyboard.next_key(), KeyEvent::end());
}

TEST_F(TerminalKeyboardTest, LoneEscAfterTheDelay) {
    input.write("\033");
    TerminalKeyboard keyboard{input.read_end(), wake.read_end(), KeyDecoder{Millis{1}}};
    EXPECT_EQ(keyboard.next_key(), KeyEvent::character(0x1B));
    input.write("x");
    EXPECT_EQ(keyboard.next_key(), KeyEvent::character('x'));
}

TEST_F(TerminalKeyboardTest, BreakWakesTheWait) {
    TerminalKeyboard keyboard{input.read_end(), wake.read_end(), KeyDecoder{Millis{25}}};
    auto key = std::async(std::launch::async, [&keyboard] { return keyboard.next_key(); });
    console::request_break();
    wake.write("!");
    EXPECT_EQ(key.get(), KeyEvent::interrupt());
    console::clear_break_request();

    // Keys still waiting are given once the flag is cleared.
    input.write("q");
    EXPECT_EQ(keyboard.next_key(), KeyEvent::character('q'));
}

TEST_F(TerminalKeyboardTest, WakeWithoutBreakRunsTheHookAndKeepsWaiting) {
    int wakes = 0;
    TerminalKeyboard keyboard{input.read_end(), wake.read_end(), KeyDecoder{Millis{25}}, [&] {
                                  ++wakes;
                                  input.write("k");  // the key comes after the repaint
                              }};
    wake.write("!!!");
    EXPECT_EQ(keyboard.next_key(), KeyEvent::character('k'));
    EXPECT_EQ(wakes, 1);  // all of the wake was taken at once
    EXPECT_EQ(wake.unread(), 0);
}

TEST_F(TerminalKeyboardTest, WakePipeWithoutWritersIsNoWake) {
    int wakes = 0;
    TerminalKeyboard keyboard{input.read_end(), wake.read_end(), KeyDecoder{Millis{25}},
                              [&] { ++wakes; }};
    wake.close_write();
    input.write("k");
    input.close_write();
    EXPECT_EQ(keyboard.next_key(), KeyEvent::character('k'));
    EXPECT_EQ(keyboard.next_key(), KeyEvent::end());
    EXPECT_EQ(wakes, 0);
}

// A read that fails is no end of the keys: the run stops with the error, to be reported. No
// input at all is the end.
TEST_F(TerminalKeyboardTest, AnInputThatCannotBeReadIsAnErrorNotTheEnd) {
    // A directory polls readable and fails every read.
    const int directory = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    TerminalKeyboard keyboard{directory, wake.read_end(), KeyDecoder{Millis{25}}};
    try {
        static_cast<void>(keyboard.next_key());
        ADD_FAILURE() << "no InputFailed";
    } catch (const InputFailed& failed) {
        EXPECT_EQ(failed.error, EISDIR);
    }
    EXPECT_EQ(keyboard.next_key(), KeyEvent::end());
    ::close(directory);

    TerminalKeyboard none{-1, wake.read_end(), KeyDecoder{Millis{25}}};
    EXPECT_EQ(none.next_key(), KeyEvent::end());
    EXPECT_EQ(none.next_key(), KeyEvent::end());
}

// A terminal in raw mode: the keyboard reads its program side, the test types on the other
// and looks at what is left for the shell.
class RawPty {
public:
    RawPty() {
        termios t = pty.modes();
        ::cfmakeraw(&t);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        EXPECT_EQ(::tcsetattr(pty.slave(), TCSANOW, &t), 0);
    }

    // Waits (on I/O, bounded by a safety limit) until the keyboard has read all that was typed.
    void wait_until_read() const { wait_until_queued(0); }

    // How many bytes the terminal queues for the program now.
    [[nodiscard]] int queued() const {
        int count = 0;
        return ::ioctl(pty.slave(), FIONREAD, &count) == 0 ? count : -1;
    }

    // Waits likewise until the terminal queues `count` bytes for the program.
    void wait_until_queued(std::size_t count) const {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds{10};
        int queued = -1;
        while (::ioctl(pty.slave(), FIONREAD, &queued) == 0 &&
               static_cast<std::size_t>(queued) != count &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        }
        EXPECT_EQ(queued, static_cast<int>(count));
    }

    // Keys typed while the keyboard may be reading them: typed, and not waited for.
    void type_now(std::string_view keys) const {
        ASSERT_EQ(::write(pty.master(), keys.data(), keys.size()),
                  static_cast<ssize_t>(keys.size()));
    }

    testing::PtyPair pty;
};

TEST_F(TerminalKeyboardTest, PasteInProgressAtTheStopLeavesNothingOfItForTheShell) {
    RawPty raw;
    raw.pty.type("\033[200~Bob\r");
    TerminalKeyboard keyboard{raw.pty.slave(), wake.read_end(), KeyDecoder{Millis{25}}};
    EXPECT_EQ(keyboard.next_key(), KeyEvent::character('B'));
    EXPECT_TRUE(keyboard.key_ready());  // 'o' is decoded, and dropped at the stop
    raw.pty.type("echo PWNED\r\033[201~ls\r");
    const HandBack result = keyboard.hand_back();
    ASSERT_NE(result, HandBack::nothing);
    // Typed after the paste: the shell's, where the terminal lets them be put back.
    EXPECT_EQ(raw.pty.pending_input(), result == HandBack::reinserted ? "ls\r" : "");
    EXPECT_EQ(keyboard.next_key(), KeyEvent::end());
    EXPECT_EQ(keyboard.hand_back(), HandBack::nothing);  // once only
}

TEST_F(TerminalKeyboardTest, PasteNeverEndedIsDroppedAtTheStopWithinTheLimit) {
    RawPty raw;
    raw.pty.type("\033[200~abc\rrm -rf");
    TerminalKeyboard keyboard{raw.pty.slave(), wake.read_end(), KeyDecoder{Millis{25}}};
    EXPECT_EQ(keyboard.next_key(), KeyEvent::character('a'));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(keyboard.hand_back(), HandBack::nothing);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{5});
    EXPECT_EQ(raw.pty.pending_input(), "");
}

TEST_F(TerminalKeyboardTest, KeyHalfReadAtABreakGoesBackInFrontOfTheNextKey) {
    struct Case {
        const char* name;
        std::string_view typed;
        std::string_view handed_back;
    };
    const std::array cases = {
        Case{"a sequence", "\033[1;", "\033[1;"},
        Case{"a sequence after an extra Esc", "\033\033O", "\033\033O"},
        Case{"a character", "\xE2\x82", "\xE2\x82"},
        Case{"a lone Esc is dropped, the key after it kept", "\033", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawPty raw;
        TerminalKeyboard keyboard{raw.pty.slave(), wake.read_end(), KeyDecoder{Millis{10000}}};
        raw.pty.type(c.typed);  // before the reader starts: typing waits until it is readable
        auto key = std::async(std::launch::async, [&keyboard] { return keyboard.next_key(); });
        raw.wait_until_read();
        console::request_break();
        raw.pty.type("x");  // typed after the break: it must reach the shell
        wake.write("!");
        EXPECT_EQ(key.get(), KeyEvent::interrupt());
        const HandBack result = keyboard.hand_back();
        console::clear_break_request();
        ASSERT_NE(result, HandBack::nothing);
        // Where the terminal refuses inserted input, the keys read are lost.
        const std::string expected =
            result == HandBack::reinserted ? std::string(c.handed_back) + "x" : "";
        EXPECT_EQ(raw.pty.pending_input(), expected);
    }
}

TEST_F(TerminalKeyboardTest, KeysTypedAheadGoBackInOrderAtTheStop) {
    RawPty raw;
    raw.pty.type("a\033[Ab");
    TerminalKeyboard keyboard{raw.pty.slave(), wake.read_end(), KeyDecoder{Millis{25}}};
    EXPECT_EQ(keyboard.next_key(), KeyEvent::character('a'));
    const HandBack result = keyboard.hand_back();
    ASSERT_NE(result, HandBack::nothing);
    EXPECT_EQ(raw.pty.pending_input(), result == HandBack::reinserted ? "\033[Ab" : "");
}

TEST_F(TerminalKeyboardTest, NothingQueuedAtTheStopIsNothingToHandBack) {
    RawPty raw;
    raw.pty.type("a");
    TerminalKeyboard keyboard{raw.pty.slave(), wake.read_end(), KeyDecoder{Millis{25}}};
    EXPECT_EQ(keyboard.next_key(), KeyEvent::character('a'));
    EXPECT_EQ(keyboard.hand_back(), HandBack::nothing);
}

// Pastes the program never read (typed during the closing tune), among keys typed on their own:
// the pastes are dropped, the keys go back in order.
TEST_F(TerminalKeyboardTest, PastesLeftInTheQueueAreDroppedAndTheKeysAroundThemKept) {
    RawPty raw;
    raw.pty.type("a");
    TerminalKeyboard keyboard{raw.pty.slave(), wake.read_end(), KeyDecoder{Millis{25}}};
    EXPECT_EQ(keyboard.next_key(), KeyEvent::character('a'));
    raw.pty.type("x\033[200~echo PWNED-1\r\033[201~y\033[200~echo PWNED-2\r\033[201~z\033[200~rm");
    const HandBack result = keyboard.hand_back();
    ASSERT_NE(result, HandBack::nothing);
    EXPECT_EQ(raw.pty.pending_input(), result == HandBack::reinserted ? "xyz" : "");
}

// Two pastes in one go: the first is read in bulk with the start of the second behind it.
TEST_F(TerminalKeyboardTest, APasteReadAheadBehindAnotherIsDroppedToo) {
    RawPty raw;
    raw.pty.type("\033[200~ab\033[201~c\033[200~echo PWNED\r\033[201~d");
    TerminalKeyboard keyboard{raw.pty.slave(), wake.read_end(), KeyDecoder{Millis{25}}};
    EXPECT_EQ(next_keys(keyboard, 3),
              (Keys{KeyEvent::character('a'), KeyEvent::character('b'), KeyEvent::character('c')}));
    EXPECT_EQ(raw.pty.pending_input(), "");  // the rest was read with the first paste
    const HandBack result = keyboard.hand_back();
    ASSERT_NE(result, HandBack::nothing);
    EXPECT_EQ(raw.pty.pending_input(), result == HandBack::reinserted ? "d" : "");
}

// Whether the kernel lets a program put input into its own terminal (TIOCSTI): a kernel
// without the setting does.
[[nodiscard]] bool kernel_allows_tiocsti() {
    std::ifstream setting("/proc/sys/dev/tty/legacy_tiocsti");
    int value = 1;
    return !setting.is_open() || ((setting >> value) && value != 0);
}

// Takes CAP_SYS_ADMIN out of the process's effective set, with which TIOCSTI reaches any
// terminal: a child of root's then meets the terminal as an ordinary user does.
void give_up_cap_sys_admin() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, 2> data{};
    if (::syscall(SYS_capget, &header, data.data()) == 0) {
        data.at(CAP_SYS_ADMIN / 32).effective &= ~(1U << (CAP_SYS_ADMIN % 32));
        static_cast<void>(::syscall(SYS_capset, &header, data.data()));
    }
}

// The keyboard reads a key and stops, in a child for which the pty is its controlling
// terminal (a session of its own) or, without CAP_SYS_ADMIN, any other terminal. Gives
// what the stop did.
[[nodiscard]] HandBack stop_after_a_key_in_child(const RawPty& raw, int wake_fd, bool controlling) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (controlling) {
            if (::setsid() < 0 || ::ioctl(raw.pty.slave(), TIOCSCTTY, 0) != 0) {
                ::_exit(255);
            }
        } else {
            give_up_cap_sys_admin();
        }
        TerminalKeyboard keyboard{raw.pty.slave(), wake_fd, KeyDecoder{Millis{25}}};
        const bool read_ahead =
            keyboard.next_key() == KeyEvent::character('a') && keyboard.key_ready();
        ::_exit(read_ahead ? static_cast<int>(keyboard.hand_back()) : 254);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    EXPECT_LT(code, 3) << (code == 255 ? "the pty could not be made the child's terminal"
                                       : "the key was not read ahead");
    return static_cast<HandBack>(code);
}

// Asked at a key wait, the keyboard reads the next key's bytes, as the wait would; if the
// program stops right then, they go back in front of the keys behind them. TIOCSTI takes
// input only for the process's own terminal (or with CAP_SYS_ADMIN), so the program's case is
// played in a child of its own: it passes for any user. Where the terminal takes no input
// back, nothing is left for the shell, the keys behind included: the queue has been read by
// then, to sort the pastes out of it.
TEST_F(TerminalKeyboardTest, KeyReadAheadAtAWaitGoesBackAtTheStop) {
    struct Case {
        const char* name;
        bool controlling;
        HandBack result;
        std::string_view left;
    };
    const std::array cases = {
        Case{"its own terminal", true, HandBack::reinserted, "\033[Ab"},
        Case{"another terminal, without CAP_SYS_ADMIN", false, HandBack::dropped, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.result == HandBack::reinserted && !kernel_allows_tiocsti()) {
            std::printf("skipped %s: the kernel refuses TIOCSTI (dev.tty.legacy_tiocsti=0)\n",
                        c.name);
            continue;
        }
        RawPty raw;
        raw.pty.type("a\033[Ab");
        EXPECT_EQ(stop_after_a_key_in_child(raw, wake.read_end(), c.controlling), c.result);
        EXPECT_EQ(raw.pty.pending_input(), c.left);
    }
}

// Whether the thread sleeps in the kernel (here: in the keyboard's wait).
[[nodiscard]] bool sleeping(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t end = line.rfind(')');
    return end != std::string::npos && line.compare(end + 2, 1, "S") == 0;
}

// A key wait on a thread of its own, for the test to type while it waits.
class WaitingKeyboard {
public:
    explicit WaitingKeyboard(TerminalKeyboard& keyboard) : keyboard_(keyboard) {}

    // Starts next_key and returns once it waits (an I/O wait bounded only to catch a fault).
    void start() {
        thread_.store(0);
        key_ = std::async(std::launch::async, [this] {
            thread_.store(::gettid());
            return keyboard_.next_key();
        });
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds{10};
        while ((thread_.load() == 0 || !sleeping(thread_.load())) &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        }
    }
    [[nodiscard]] KeyEvent key() { return key_.get(); }

private:
    TerminalKeyboard& keyboard_;
    std::atomic<pid_t> thread_{0};
    std::future<KeyEvent> key_;
};

// A keyboard whose bytes are timed by a clock the test moves: the gaps between bursts are
// those of a person typing, whatever the machine's speed.
struct TimedKeyboard {
    TimedKeyboard(int input, int wake_fd)
        : keyboard{input, wake_fd, KeyDecoder{Millis{25}}, {},
                   {},    nullptr, [this] { return now; }} {}
    Millis now{0};
    TerminalKeyboard keyboard;
};

// A terminal that does not mark pastes (tmux's paste-buffer without -p) sends one in one go at
// the name: the story takes its first line, and the rest is dropped at the stop; keys typed
// later are the shell's. So too for a paste longer than anyone types ahead, which is read in
// bulk rather than a byte at a time.
TEST_F(TerminalKeyboardTest, TheRestOfAnUnmarkedPasteTheStoryTookPartOfIsDropped) {
    std::string long_rest;
    while (long_rest.size() < 3 * TerminalKeyboard::unmarked_paste) {
        long_rest += "echo PWNED ";
    }
    for (const std::string& rest : {std::string{"echo PWNED\r"}, long_rest + "\r"}) {
        SCOPED_TRACE(rest.size());
        RawPty raw;
        TimedKeyboard timed{raw.pty.slave(), wake.read_end()};
        TerminalKeyboard& keyboard = timed.keyboard;
        WaitingKeyboard waiting{keyboard};
        waiting.start();
        raw.type_now("Bob\r" + rest);
        EXPECT_EQ(waiting.key(), KeyEvent::character('B'));
        EXPECT_EQ(next_keys(keyboard, 3), (Keys{KeyEvent::character('o'), KeyEvent::character('b'),
                                                KeyEvent::character('\r')}));
        EXPECT_EQ(next_keys(keyboard, 2),
                  (Keys{KeyEvent::character('e'), KeyEvent::character('c')}))
            << "the paste's keys in order";
        const int queued = raw.queued();
        timed.now = Millis{1000};
        raw.type_now("ls");  // typed later, on its own
        raw.wait_until_queued(static_cast<std::size_t>(queued) + 2);
        const HandBack result = keyboard.hand_back();
        ASSERT_NE(result, HandBack::nothing);
        EXPECT_EQ(raw.pty.pending_input(), result == HandBack::reinserted ? "ls" : "");
    }
}

// Keys typed one by one, each while the story waits, are each a burst of their own, taken whole.
TEST_F(TerminalKeyboardTest, KeysTypedOneByOneAreNoPaste) {
    RawPty raw;
    TimedKeyboard timed{raw.pty.slave(), wake.read_end()};
    TerminalKeyboard& keyboard = timed.keyboard;
    WaitingKeyboard waiting{keyboard};
    for (const char c : std::string_view{"ab"}) {
        timed.now += Millis{150};
        waiting.start();
        raw.type_now(std::string(1, c));
        EXPECT_EQ(waiting.key(), KeyEvent::character(static_cast<std::uint8_t>(c)));
    }
    timed.now += Millis{150};
    waiting.start();
    raw.type_now("\033[A");  // an arrow's sequence comes in one go too
    EXPECT_EQ(waiting.key(), KeyEvent::extended(scan::up));
    timed.now += Millis{150};
    raw.pty.type("cd");
    const HandBack result = keyboard.hand_back();
    ASSERT_NE(result, HandBack::nothing);
    EXPECT_EQ(raw.pty.pending_input(), result == HandBack::reinserted ? "cd" : "");
}

// More than the terminal's input buffer holds, typed ahead behind a key half read: what fits
// goes back in order and the rest is dropped whole, never a scrambled queue.
TEST_F(TerminalKeyboardTest, TypeAheadBeyondTheTerminalsBufferGoesBackInOrderAsFarAsItFits) {
    RawPty raw;
    TerminalKeyboard keyboard{raw.pty.slave(), wake.read_end(), KeyDecoder{Millis{10000}}};
    raw.pty.type("\033[1;");
    auto key = std::async(std::launch::async, [&keyboard] { return keyboard.next_key(); });
    raw.wait_until_read();
    console::request_break();
    wake.write("!");
    EXPECT_EQ(key.get(), KeyEvent::interrupt());
    std::string typed;
    for (int i = 0; typed.size() < 6000; ++i) {
        typed += "line " + std::to_string(i) + "\r";
    }
    // The terminal takes it all, and hands its line discipline as much as that holds.
    auto typing = std::async(std::launch::async, [&raw, &typed] {
        [[maybe_unused]] const ssize_t n = ::write(raw.pty.master(), typed.data(), typed.size());
    });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    int queued = 0;
    while (::ioctl(raw.pty.slave(), FIONREAD, &queued) == 0 &&
           static_cast<std::size_t>(queued) < TerminalKeyboard::hand_back_room &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    const HandBack result = keyboard.hand_back();
    console::clear_break_request();
    typing.get();
    ASSERT_NE(result, HandBack::nothing);
    if (result != HandBack::reinserted) {
        EXPECT_EQ(raw.pty.pending_input(), "");
        return;
    }
    // As much as the buffer holds: the half key, then the keys in order, and nothing after.
    const std::string all = "\033[1;" + typed;
    EXPECT_EQ(raw.pty.pending_input(), all.substr(0, TerminalKeyboard::hand_back_room));
}

// The terminal's answers to status requests (see FrameReceipts) are never the shell's: those
// the keyboard reads at a key wait are no keys, and at the stop the answers still owed are
// waited for, read and dropped with those that came while no key was awaited (during a tune,
// at the size notice), and the keys around them go back.
TEST_F(TerminalKeyboardTest, TheTerminalsAnswersNeverReachTheShell) {
    RawPty raw;
    FrameReceipts receipts{[] { return Millis{0}; }};
    receipts.sent();  // the first request, and the first frame's
    receipts.sent();
    TerminalKeyboard keyboard{
        raw.pty.slave(), wake.read_end(), KeyDecoder{Millis{25}}, {}, {.receipts = &receipts}};
    raw.pty.type("\033[0na");
    EXPECT_EQ(keyboard.next_key(), KeyEvent::character('a'));
    EXPECT_EQ(receipts.owed(), 1U);
    receipts.sent();
    receipts.sent();
    // Nothing is queued when the stop begins: what it waits for comes after.
    std::atomic<pid_t> stopping{0};
    auto result = std::async(std::launch::async, [&] {
        stopping.store(::gettid());
        return keyboard.hand_back();
    });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    while ((stopping.load() == 0 || !sleeping(stopping.load())) &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    raw.type_now("x\033[0ny\033\033[3nz\033[0nk");  // an Esc just before an answer, too
    const HandBack handed = result.get();
    ASSERT_NE(handed, HandBack::nothing);
    EXPECT_EQ(raw.pty.pending_input(), handed == HandBack::reinserted ? "xyzk" : "");
}

// While no key is awaited (a tune), what arrives is read as it comes and sorted as at a key wait:
// a burst that holds a line and more is a paste and is dropped, the terminal's replies are
// dropped in every form, and the keys a person types go back, in order. What was queued before
// anyone watched came at no known time: typed keys.
TEST_F(TerminalKeyboardTest, WhatArrivesDuringATuneIsSortedAsAtAWait) {
    RawPty raw;
    TimedKeyboard timed{raw.pty.slave(), wake.read_end()};
    raw.pty.type("x\r");
    EXPECT_TRUE(timed.keyboard.take_arrivals(false));
    struct Arrival {
        Millis at;
        std::string_view bytes;
    };
    const std::array arrivals = {
        Arrival{Millis{100}, "b\ntouch PWNED\n"},       // a paste that is not marked
        Arrival{Millis{200}, "\033[24;80R\033[?1;2c"},  // replies the program never asked for
        Arrival{Millis{300},
                "\x90"
                "1$r0m\x9C"
                "\xC2\x9B?2004;1$y"},  // and in 8-bit forms
        Arrival{Millis{400}, "l"},
        Arrival{Millis{550}, "s"},
        Arrival{Millis{700}, "\r"},
        Arrival{Millis{800}, "\033]11;rgb:0000/0000/0000\033\\"},
    };
    for (const Arrival& a : arrivals) {
        timed.now = a.at;
        raw.pty.type(a.bytes);
        ASSERT_TRUE(timed.keyboard.take_arrivals(true));
        EXPECT_EQ(raw.pty.pending_input(), "");  // read as it came
    }
    timed.now = Millis{2000};
    const HandBack result = timed.keyboard.hand_back();
    ASSERT_NE(result, HandBack::nothing);
    EXPECT_EQ(raw.pty.pending_input(), result == HandBack::reinserted ? "x\rls\r" : "");
}

// What is read during a tune is the next wait's first keys; once a break is asked for, nothing
// more is read.
TEST_F(TerminalKeyboardTest, KeysReadDuringATuneAreTheNextWaitsAndABreakStopsTheReading) {
    RawPty raw;
    TimedKeyboard timed{raw.pty.slave(), wake.read_end()};
    raw.pty.type("a\033[A");
    EXPECT_TRUE(timed.keyboard.take_arrivals(true));
    EXPECT_EQ(next_keys(timed.keyboard, 2),
              (Keys{KeyEvent::character('a'), KeyEvent::extended(scan::up)}));
    console::request_break();
    raw.pty.type("b");
    EXPECT_FALSE(timed.keyboard.take_arrivals(true));
    EXPECT_EQ(raw.pty.pending_input(), "b");
}

// The keys go back once the terminal is put back, through its line discipline as if typed there:
// a shell that reads lines without editing them (dash, `bash --noediting`, a script's `read`)
// gets whole lines, echoed. The terminal is the child's own, as a shell's program has it, so
// that an ordinary user may put input back.
TEST_F(TerminalKeyboardTest, KeysGoBackAsTypedIntoTheRestoredTerminal) {
    struct Case {
        const char* name;
        std::string_view typed;
        std::string_view line;
    };
    const std::array cases = {
        Case{"a command", "echo TYPED\r", "echo TYPED\n"},
        Case{"an arrow in it", "ab\033[Dc\r", "ab\033[Dc\n"},
        Case{"the keys that would signal the program left out",
             "a\x03\x1a\x1c"
             "b\r",
             "ab\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::PtyPair pty;
        const termios cooked = pty.modes();
        const int terminal = pty.slave();
        std::array<int, 2> line{};
        ASSERT_EQ(::pipe(line.data()), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            const rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            ::setsid();
            ::ioctl(terminal, TIOCSCTTY, 0);
            termios raw_modes = cooked;
            ::cfmakeraw(&raw_modes);
            ::tcsetattr(terminal, TCSANOW, &raw_modes);
            TerminalKeyboard keyboard{terminal, -1, KeyDecoder{Millis{25}}};
            const std::string typed(c.typed);
            [[maybe_unused]] const ssize_t n = ::write(pty.master(), typed.data(), typed.size());
            pollfd p{.fd = terminal, .events = POLLIN, .revents = 0};
            ::poll(&p, 1, 10000);
            const HandBack result =
                keyboard.hand_back([&] { ::tcsetattr(terminal, TCSANOW, &cooked); });
            // Read as a shell reads it, in the terminal's own modes: a whole line at once.
            std::string got = result == HandBack::reinserted ? "R" : "D";
            if (result == HandBack::reinserted && ::poll(&p, 1, 10000) == 1) {
                std::array<char, 256> buffer{};
                const ssize_t r = ::read(terminal, buffer.data(), buffer.size());
                got.append(buffer.data(), static_cast<std::size_t>(std::max<ssize_t>(r, 0)));
            }
            [[maybe_unused]] const ssize_t w = ::write(line[1], got.data(), got.size());
            ::_exit(0);
        }
        ::close(line[1]);
        const std::string got =
            testing::read_while(line[0], 10000, [](const std::string&) { return true; });
        ::close(line[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // Where the kernel lets no program put input back, the keys are dropped.
        EXPECT_EQ(got, got == "D" ? "D" : "R" + std::string(c.line));
        // Echoed as typed keys are.
        if (got != "D") {
            EXPECT_NE(pty.output().find(c.line.substr(0, 2)), std::string::npos);
        }
    }
}

// The terminal's word on who it is is no key either: the name it gives at a key wait goes to the
// identity, and at the stop the answer that ends its word, still owed, is waited for and dropped
// with the keys around it going back.
TEST_F(TerminalKeyboardTest, TheTerminalsWordOnWhoItIsNeverReachesTheShell) {
    RawPty raw;
    TerminalIdentity identity{[] { return Millis{0}; }};
    identity.asked();
    TerminalKeyboard keyboard{
        raw.pty.slave(), wake.read_end(), KeyDecoder{Millis{25}}, {}, {.identity = &identity}};
    raw.pty.type("\033P>|tmux 3.3a\033\\a");
    EXPECT_EQ(keyboard.next_key(), KeyEvent::character('a'));
    EXPECT_EQ(identity.repeats(), Repeats::ascii);
    EXPECT_GT(identity.end_wait(), Millis{0}) << "its device attributes are still owed";
    std::atomic<pid_t> stopping{0};
    auto result = std::async(std::launch::async, [&] {
        stopping.store(::gettid());
        return keyboard.hand_back();
    });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    while ((stopping.load() == 0 || !sleeping(stopping.load())) &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    raw.type_now("x\033[?1;2cy");
    const HandBack handed = result.get();
    ASSERT_NE(handed, HandBack::nothing);
    EXPECT_EQ(raw.pty.pending_input(), handed == HandBack::reinserted ? "xy" : "");
}

// A long paste is read in bulk; the keys typed right behind it come after its 255 characters,
// in order, and key_ready holds until the last of them.
TEST_F(TerminalKeyboardTest, KeysBehindALongPasteFollowIt) {
    RawPty raw;
    TerminalKeyboard keyboard{raw.pty.slave(), wake.read_end(), KeyDecoder{Millis{25}}};
    const std::string paste = "\033[200~" + std::string(3000, 'x') + "\033[201~ab";
    auto typing = std::async(std::launch::async, [&raw, &paste] { raw.type_now(paste); });
    // A key lost behind the paste would leave the wait hanging: a break ends it after a while.
    std::promise<void> read_all;
    auto watchdog = std::async(std::launch::async, [this, done = read_all.get_future()] {
        if (done.wait_for(std::chrono::seconds{10}) != std::future_status::ready) {
            console::request_break();
            wake.write("!");
        }
    });
    Keys keys;
    while (keys.size() < KeyDecoder::max_paste + 2) {
        const KeyEvent key = keyboard.next_key();
        if (key == KeyEvent::interrupt()) {
            break;
        }
        keys.push_back(key);
    }
    read_all.set_value();
    watchdog.get();
    typing.get();
    console::clear_break_request();
    Keys expected(KeyDecoder::max_paste, KeyEvent::character('x'));
    expected.push_back(KeyEvent::character('a'));
    expected.push_back(KeyEvent::character('b'));
    EXPECT_EQ(keys, expected);
    EXPECT_FALSE(keyboard.key_ready());
    EXPECT_EQ(raw.pty.pending_input(), "");
}

}  // namespace
}  // namespace kestrim::platform
