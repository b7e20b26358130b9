// The size gate over a scripted terminal on a virtual clock: the notice while the window is too
// small (at the start, during play, after the end), the repaints, a storm of resizes, a window
// enlarged without a signal, a terminal that goes away, and the keys typed meanwhile.
#include "kestrim/terminal/size_gate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "kestrim/console/break_flag.hpp"
#include "kestrim/terminal/output_failed.hpp"

namespace kestrim::platform {
namespace {

using console::Col;
using console::Row;
using std::chrono::milliseconds;

constexpr TerminalSize small{.rows = 24, .cols = 80};
constexpr TerminalSize big{.rows = 30, .cols = 100};

// A terminal whose window changes on a script, and whose waits take virtual time only.
class ScriptedPort final : public TerminalPort {
public:
    enum class What { resize, silent_resize, continued, hang_up, break_request, ctrl_c };
    struct Change {
        milliseconds at;
        What what;
        TerminalSize size{};
    };

    explicit ScriptedPort(std::optional<TerminalSize> size, bool screen = true)
        : size_(size), screen_(screen) {}

    [[nodiscard]] bool reports_resizes() const override { return resizes_signalled; }
    [[nodiscard]] bool let_ctrl_c_break(bool on) override {
        ctrl_c_breaks = on;
        return on && ctrl_c_reaches;
    }

    [[nodiscard]] bool has_screen() const override { return screen_; }
    [[nodiscard]] std::optional<TerminalSize> window_size() override {
        ++sizes_asked;
        return size_;
    }
    [[nodiscard]] SessionEvents take_events() override { return std::exchange(events_, {}); }

    [[nodiscard]] PortWake wait(milliseconds at_most) override {
        ++waits;
        if (at_most == wait_forever && script_.empty()) {
            ADD_FAILURE() << "a wait without end, and nothing will come";
            return PortWake::hang_up;
        }
        const milliseconds until = at_most == wait_forever ? milliseconds::max() : now + at_most;
        while (!script_.empty() && script_.front().at <= until) {
            const Change change = script_.front();
            script_.pop_front();
            now = std::max(now, change.at);
            if (const auto wake = apply(change)) {
                return *wake;
            }
        }
        now = until;
        return PortWake::timed_out;
    }

    void set_restore_bytes(std::string_view bytes) override { restore_bytes = bytes; }

    // The window changes now, between the gate's calls (a signal notes it).
    void resize(TerminalSize size) { static_cast<void>(apply({now, What::resize, size})); }
    void continued() { static_cast<void>(apply({now, What::continued})); }
    // A change that comes while the gate waits, `after` from now.
    void later(milliseconds after, What what, TerminalSize size = {}) {
        script_.push_back({now + after, what, size});
    }

    milliseconds now{0};
    int sizes_asked = 0;
    int waits = 0;
    std::string restore_bytes;
    bool resizes_signalled = true;  // SIGWINCH comes; false: no controlling terminal
    bool ctrl_c_reaches = true;     // a Ctrl-C turned into SIGINT reaches the program
    bool ctrl_c_breaks = false;     // Ctrl-C is a break request now, not a key

private:
    std::optional<PortWake> apply(const Change& change) {
        switch (change.what) {
            case What::resize:
                size_ = change.size;
                events_.resized = true;
                return PortWake::signal;
            case What::silent_resize:
                size_ = change.size;  // no controlling terminal: no SIGWINCH
                return std::nullopt;
            case What::continued:
                events_.continued = true;
                return PortWake::signal;
            case What::hang_up:
                return PortWake::hang_up;
            case What::break_request:
                return PortWake::break_request;
            case What::ctrl_c:
                // While it breaks, the kernel raises SIGINT for it: a break request.
                return ctrl_c_breaks && ctrl_c_reaches ? std::optional{PortWake::break_request}
                                                       : std::nullopt;
        }
        return std::nullopt;
    }

    std::optional<TerminalSize> size_;
    bool screen_;
    SessionEvents events_;
    std::deque<Change> script_;
};

// Notes what reaches the terminal: each frame by the number in its top left cell, whether it
// went in full, and the text written. A write can be made to fail.
class RecordingPicture final : public PictureOutput {
public:
    void draw(const console::Screen& screen, console::CursorState /*cursor*/) override {
        if (fail_with != 0) {
            throw OutputFailed{fail_with};
        }
        log.push_back((forgotten_ ? "full " : "frame ") +
                      std::to_string(screen.at({Row{0}, Col{0}}).ch));
        forgotten_ = false;
    }
    void forget() override { forgotten_ = true; }
    void write_text(std::string_view text) override {
        if (fail_with != 0) {
            throw OutputFailed{fail_with};
        }
        log.push_back("text " + std::string(text));
    }
    [[nodiscard]] std::string restore_bytes() const override { return "<picture restore>"; }

    std::vector<std::string> log;
    int fail_with = 0;

private:
    bool forgotten_ = false;
};

// Keys typed ahead; each read notes whether the notice stood on the terminal then: whether it
// was the last thing written.
class TypedKeys final : public console::Keyboard {
public:
    TypedKeys(const RecordingPicture& picture, std::string keys)
        : picture_(picture), keys_(std::move(keys)) {}
    [[nodiscard]] console::KeyEvent next_key() override {
        read_under_notice =
            read_under_notice ||
            (!picture_.log.empty() && picture_.log.back().find("80x25") != std::string::npos);
        if (keys_.empty()) {
            return console::KeyEvent::end();
        }
        const char key = keys_.front();
        keys_.erase(0, 1);
        return console::KeyEvent::character(static_cast<std::uint8_t>(key));
    }
    bool read_under_notice = false;

private:
    const RecordingPicture& picture_;
    std::string keys_;
};

[[nodiscard]] console::Screen frame(int number) {
    console::Screen screen;
    screen.at({Row{0}, Col{0}}).ch = static_cast<std::uint8_t>(number);
    return screen;
}

const std::string notice_small =
    "KESTRIM needs 80x25; this one is 80x24. Enlarge it, or press Ctrl-C to quit.";
const std::string line_notice = "text \r\x1b[K" + notice_small;
const std::string screen_notice = "text \x1b[0m\x1b[H\x1b[2J" + notice_small;
const std::string line_wiped = "text \r\x1b[K";

struct Gate {
    explicit Gate(std::optional<TerminalSize> size, bool screen = true) : port(size, screen) {}
    void present(int number) { gate.present(frame(number), {}); }

    ScriptedPort port;
    RecordingPicture picture;
    SizeGate gate{port, picture};
};

TEST(SizeNotice, SaysWhatIsNeededAndWhatThereIsWithinTheWidth) {
    struct Case {
        TerminalSize size;
        bool ctrl_c_quits;
        std::string notice;
    };
    const Case cases[] = {
        {{24, 80},
         true,
         "KESTRIM needs 80x25; this one is 80x24. Enlarge it, or press Ctrl-C to quit."},
        {{24, 1000},
         true,
         "KESTRIM needs 80x25; this one is 1000x24. Enlarge it, or press Ctrl-C to quit."},
        {{50, 79},
         true,
         "KESTRIM needs 80x25; this one is 79x50. Enlarge it, or press Ctrl-C to quit."},
        {{10, 60}, true, "KESTRIM needs 80x25; this one is 60x10. Ctrl-C quits."},
        {{5, 40}, true, "Needs 80x25, is 40x5. Ctrl-C quits."},
        {{5, 30}, true, "Needs 80x25, is 30x5"},
        {{5, 12}, true, "Needs 80x25"},
        {{1, 1}, true, "N"},
        // Where Ctrl-C cannot reach the program (no controlling terminal), it is not offered.
        {{24, 80},
         false,
         "KESTRIM needs a terminal of 80x25; this one is 80x24. Please enlarge it."},
        {{50, 79},
         false,
         "KESTRIM needs a terminal of 80x25; this one is 79x50. Please enlarge it."},
        {{10, 60}, false, "KESTRIM needs 80x25; this one is 60x10."},
        {{5, 30}, false, "Needs 80x25, is 30x5"},
        {{1, 1}, false, "N"},
    };
    for (const Case& c : cases) {
        const std::string notice = size_notice(c.size, c.ctrl_c_quits);
        EXPECT_EQ(notice, c.notice) << c.size.cols << "x" << c.size.rows;
        EXPECT_LT(static_cast<int>(notice.size()), std::max(c.size.cols, 2));
    }
}

TEST(SizeNotice, PictureFitsFrom80x25Up) {
    EXPECT_TRUE(fits_picture(TerminalSize{25, 80}));
    EXPECT_TRUE(fits_picture(TerminalSize{60, 200}));
    EXPECT_FALSE(fits_picture(TerminalSize{24, 80}));
    EXPECT_FALSE(fits_picture(TerminalSize{25, 79}));
    EXPECT_TRUE(fits_picture(std::nullopt));  // a terminal that does not know
}

TEST(SizeGate, TooSmallAtTheStartHoldsTheStoryAndItsKeysUntilTheWindowIsEnlarged) {
    Gate g(small);
    TypedKeys typed(g.picture, "q\x1c\x1a");  // typed during the notice: Ctrl-\ and Ctrl-Z too
    GatedKeyboard keyboard(g.gate, typed);
    g.present(1);
    EXPECT_EQ(g.picture.log, std::vector<std::string>{line_notice});
    EXPECT_EQ(g.port.restore_bytes, "\r\x1b[K");
    EXPECT_TRUE(g.port.ctrl_c_breaks);

    g.port.later(milliseconds{700}, ScriptedPort::What::resize, big);
    EXPECT_EQ(keyboard.next_key(), console::KeyEvent::character('q'));
    EXPECT_EQ(g.port.now, milliseconds{700});
    EXPECT_EQ(g.port.waits, 1);  // the resize is signalled: no looking in between
    EXPECT_EQ(g.picture.log, (std::vector<std::string>{line_notice, line_wiped, "frame 1"}));
    EXPECT_EQ(g.port.restore_bytes, "<picture restore>");
    EXPECT_FALSE(g.port.ctrl_c_breaks);  // a key for the story again
    EXPECT_EQ(keyboard.next_key(), console::KeyEvent::character(0x1c));
    EXPECT_EQ(keyboard.next_key(), console::KeyEvent::character(0x1a));
    EXPECT_FALSE(typed.read_under_notice);
}

TEST(SizeGate, CtrlCAtTheNoticeEndsTheRunAndLeavesTheKeysQueued) {
    for (const bool drawn : {false, true}) {
        SCOPED_TRACE(drawn ? "during play" : "at the start");
        Gate g(drawn ? big : small);
        TypedKeys typed(g.picture, "ab");
        GatedKeyboard keyboard(g.gate, typed);
        g.present(1);
        g.port.resize(small);
        g.port.later(milliseconds{2000}, ScriptedPort::What::ctrl_c);
        g.port.later(milliseconds{3000}, ScriptedPort::What::resize, big);
        EXPECT_EQ(keyboard.next_key(), console::KeyEvent::interrupt());
        EXPECT_EQ(g.port.now, milliseconds{2000});
        EXPECT_FALSE(typed.read_under_notice);
        EXPECT_EQ(typed.next_key(), console::KeyEvent::character('a'));
    }
}

TEST(SizeGate, AWindowEnlargedWithoutASignalIsSeenAtTheNextLook) {
    Gate g(small);
    g.port.resizes_signalled = false;
    g.port.ctrl_c_reaches = false;
    g.present(1);
    EXPECT_EQ(g.picture.log.back(),
              "text \r\x1b[KKESTRIM needs a terminal of 80x25; this one is 80x24. Please "
              "enlarge it.");
    g.port.later(milliseconds{1100}, ScriptedPort::What::silent_resize, big);
    ASSERT_TRUE(g.gate.wait_until_fits());
    EXPECT_LE(g.port.now, milliseconds{1100} + size_recheck);
    EXPECT_EQ(g.port.waits, 5);
    EXPECT_EQ(g.picture.log.back(), "frame 1");
}

TEST(SizeGate, ShrinkingDuringPlayShowsTheNoticeAloneAndGrowingBackRepaintsInFull) {
    Gate g(big);
    g.present(1);
    g.port.resize(small);  // during a key wait: the keyboard wakes the gate
    g.port.later(milliseconds{300}, ScriptedPort::What::resize, big);
    ASSERT_TRUE(g.gate.wait_until_fits());
    EXPECT_EQ(g.picture.log, (std::vector<std::string>{"frame 1", screen_notice, "full 1"}));
    EXPECT_EQ(g.port.restore_bytes, "<picture restore>");
    g.present(2);
    EXPECT_EQ(g.picture.log.back(), "frame 2");
}

TEST(SizeGate, TheRestoreWhileTheNoticeStandsWipesItAndShowsTheCursor) {
    Gate g(big);
    g.present(1);
    g.port.resize(small);
    g.present(2);
    EXPECT_EQ(g.port.restore_bytes, "\x1b[0m\r\x1b[K\x1b[?25h");
}

TEST(SizeGate, AStormOfResizesEndsInOnePictureAtTheLastSize) {
    Gate g(big);
    g.present(1);
    g.port.resize(small);
    for (int i = 1; i <= 20; ++i) {
        g.port.later(milliseconds{i}, ScriptedPort::What::resize,
                     i % 2 == 0 ? small : TerminalSize{.rows = 24, .cols = 70 + i});
    }
    g.port.later(milliseconds{21}, ScriptedPort::What::resize, big);
    ASSERT_TRUE(g.gate.wait_until_fits());
    // The notice follows the size it names; the picture comes back once, in full.
    EXPECT_EQ(std::count(g.picture.log.begin(), g.picture.log.end(), "full 1"), 1);
    EXPECT_EQ(g.picture.log.back(), "full 1");
    EXPECT_EQ(g.picture.log.at(g.picture.log.size() - 2), screen_notice);  // the last, 80x24
    EXPECT_NE(std::find(g.picture.log.begin(), g.picture.log.end(),
                        "text \x1b[0m\x1b[H\x1b[2JKESTRIM needs 80x25; this one is 89x24. "
                        "Enlarge it, or press Ctrl-C to quit."),
              g.picture.log.end());
    EXPECT_EQ(g.port.waits, 21);
}

// A resize signal whose size is the one already known (a storm of them, a terminal that sends
// one when its font changes) repaints nothing, at the notice or in play.
TEST(SizeGate, AResizeThatChangesNothingRepaintsNothing) {
    for (const TerminalSize size : {big, small}) {
        SCOPED_TRACE(size.rows);
        Gate g(big);
        g.present(1);
        g.port.resize(size);
        g.port.later(milliseconds{10}, ScriptedPort::What::resize, big);
        ASSERT_TRUE(g.gate.wait_until_fits());
        const std::vector<std::string> shown = g.picture.log;
        for (int i = 0; i < 100; ++i) {
            g.port.resize(big);
            ASSERT_TRUE(g.gate.wait_until_fits());
        }
        EXPECT_EQ(g.picture.log, shown);
        g.present(2);
        EXPECT_EQ(g.picture.log.back(), "frame 2");  // a diff, not a full repaint
    }
}

TEST(SizeGate, AContinueRepaintsInFullWithoutAskingTwice) {
    Gate g(big);
    g.present(1);
    g.port.continued();
    ASSERT_TRUE(g.gate.wait_until_fits());
    EXPECT_EQ(g.picture.log, (std::vector<std::string>{"frame 1", "full 1"}));
    EXPECT_TRUE(g.gate.wait_until_fits());
    EXPECT_EQ(g.picture.log.size(), 2U);
}

TEST(SizeGate, FramesDoNotAskForTheSize) {
    Gate g(big);
    for (int i = 0; i < 50; ++i) {
        g.present(i);
        ASSERT_TRUE(g.gate.wait_until_fits());
    }
    EXPECT_EQ(g.port.sizes_asked, 1);  // at the start only
    g.port.resize(TerminalSize{.rows = 40, .cols = 120});
    g.present(50);
    EXPECT_EQ(g.port.sizes_asked, 2);
}

TEST(SizeGate, FramesAfterTheLastKeyNeverWait) {
    // A shrink during the closing tune: the tune's frames and the last one are held back, and
    // the run ends with the notice, waiting for nothing.
    Gate g(big);
    g.present(1);
    g.port.resize(small);
    g.present(2);
    g.present(3);
    EXPECT_EQ(g.port.waits, 0);
    EXPECT_EQ(g.picture.log, (std::vector<std::string>{"frame 1", screen_notice}));
}

TEST(SizeGate, TheNoticeWaitEndsWhenTheRunMust) {
    for (const auto what : {ScriptedPort::What::hang_up, ScriptedPort::What::break_request}) {
        Gate g(small);
        TypedKeys typed(g.picture, "a");
        GatedKeyboard keyboard(g.gate, typed);
        g.present(1);
        g.port.later(milliseconds{5000}, what);
        EXPECT_EQ(keyboard.next_key(), console::KeyEvent::interrupt());
        EXPECT_EQ(g.port.now, milliseconds{5000});
        EXPECT_FALSE(typed.read_under_notice);
    }
}

// The idle limit counts from the start of the key wait that the notice holds up; a resize does
// not end that wait, a key does.
TEST(SizeGate, TheIdleLimitEndsTheNoticesWait) {
    for (const bool signalled : {true, false}) {
        SCOPED_TRACE(signalled ? "resizes signalled" : "resizes looked for");
        Gate g(small);
        g.port.resizes_signalled = signalled;
        IdleLimit idle{milliseconds{60000}, [&g] { return g.port.now; }};
        SizeGate gate{g.port, g.picture, &idle};
        TypedKeys typed(g.picture, "ab");
        GatedKeyboard keyboard(gate, typed, &idle);
        gate.present(frame(1), {});
        g.port.later(milliseconds{1000}, ScriptedPort::What::resize, big);
        g.port.later(milliseconds{2000}, ScriptedPort::What::resize, small);
        EXPECT_EQ(keyboard.next_key(), console::KeyEvent::character('a'));
        EXPECT_EQ(g.port.now, milliseconds{1000});
        g.port.resize(small);
        EXPECT_EQ(keyboard.next_key(), console::KeyEvent::interrupt());
        EXPECT_EQ(g.port.now, milliseconds{61000});
        EXPECT_TRUE(idle.expired());
        EXPECT_TRUE(console::break_requested());
        EXPECT_FALSE(typed.read_under_notice);
        console::clear_break_request();
    }
}

TEST(SizeGate, APictureThatIsNotOnAScreenAlwaysPasses) {
    Gate g(small, /*screen=*/false);
    g.port.resize(small);
    g.present(1);
    g.port.continued();
    ASSERT_TRUE(g.gate.wait_until_fits());
    g.present(2);
    EXPECT_EQ(g.picture.log, (std::vector<std::string>{"frame 1", "frame 2"}));
    EXPECT_EQ(g.port.sizes_asked, 0);
}

TEST(SizeGate, AWriteThatFailsEndsTheRun) {
    Gate g(big);
    g.picture.fail_with = ENOSPC;
    try {
        g.present(1);
        FAIL() << "no OutputFailed";
    } catch (const OutputFailed& failure) {
        EXPECT_EQ(failure.error, ENOSPC);
    }
}

}  // namespace
}  // namespace kestrim::platform
