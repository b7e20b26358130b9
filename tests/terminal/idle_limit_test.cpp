// The idle limit: its setting, and each key wait on a virtual clock, through the size notice
// and the keyboard's wait.
#include "kestrim/terminal/idle_limit.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "kestrim/console/break_flag.hpp"
#include "kestrim/terminal/terminal_keyboard.hpp"
#include "key_event_printer.hpp"

namespace kestrim::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(IdleLimitSetting, AWholeNumberOfSecondsFromOneUp) {
    struct Case {
        std::optional<std::string> text;
        std::optional<seconds> limit;
        bool refused = false;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"1", seconds{1}},
        {"600", seconds{600}},
        {"0600", seconds{600}},
        {"2147483647", seconds{2147483647}},
        {"0", std::nullopt, true},
        {"-5", std::nullopt, true},
        {"+5", std::nullopt, true},
        {" 5", std::nullopt, true},
        {"5 ", std::nullopt, true},
        {"1.5", std::nullopt, true},
        {"10s", std::nullopt, true},
        {"abc", std::nullopt, true},
        {"2147483648", std::nullopt, true},
        {"99999999999999999999999", std::nullopt, true},
        // Quoted in the refusal as it can be shown: no title change reaches the terminal.
        {"\x1b]0;owned\x07\n5", std::nullopt, true},
        {std::string(5000, '9'), std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or("(unset)"));
        const auto parsed = parse_idle_limit(c.text);
        if (c.refused) {
            ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
            const std::string& why = std::get<std::string>(parsed);
            EXPECT_NE(why.find("KESTRIM_IDLE_LIMIT"), std::string::npos) << why;
            EXPECT_TRUE(std::all_of(why.begin(), why.end(), [](char b) {
                return b >= ' ' && b <= '~';
            })) << why;
            EXPECT_LT(why.size(), 160U) << why;
        } else {
            ASSERT_TRUE(std::holds_alternative<std::optional<seconds>>(parsed));
            EXPECT_EQ(std::get<std::optional<seconds>>(parsed), c.limit);
        }
    }
}

class IdleLimitTest : public ::testing::Test {
protected:
    void SetUp() override { console::clear_break_request(); }
    void TearDown() override { console::clear_break_request(); }

    milliseconds now{0};
    IdleLimit idle{milliseconds{60000}, [this] { return now; }};
};

TEST_F(IdleLimitTest, EachKeyWaitHasTheWholeLimit) {
    EXPECT_EQ(idle.left(), milliseconds{-1});  // no wait under way
    idle.wait_begins();
    now = milliseconds{59000};
    idle.wait_begins();  // the same wait, woken
    EXPECT_EQ(idle.left(), milliseconds{1000});
    EXPECT_FALSE(idle.check());
    idle.key_came();
    now = milliseconds{100000};
    idle.wait_begins();
    EXPECT_EQ(idle.left(), milliseconds{60000});
    now = milliseconds{160000};
    EXPECT_EQ(idle.left(), milliseconds{0});
    EXPECT_FALSE(console::break_requested());
    EXPECT_TRUE(idle.check());
    EXPECT_TRUE(idle.expired());
    EXPECT_TRUE(console::break_requested());
}

TEST_F(IdleLimitTest, WithoutALimitNothingExpires) {
    IdleLimit none;
    none.wait_begins();
    EXPECT_EQ(none.left(), milliseconds{-1});
    EXPECT_FALSE(none.check());
}

// The keyboard's wait ends at the limit, on the virtual clock: it is past already when the
// wait looks, so nothing waits. A key that is there comes first.
TEST_F(IdleLimitTest, TheKeyboardsWaitEndsAtTheLimit) {
    std::array<int, 2> input{};
    ASSERT_EQ(::pipe(input.data()), 0);
    TerminalKeyboard keyboard{input[0], -1, KeyDecoder{}, {}, {}, &idle};
    ASSERT_EQ(::write(input[1], "a", 1), 1);
    idle.wait_begins();
    now = milliseconds{60000};
    EXPECT_EQ(keyboard.next_key(), console::KeyEvent::character('a'));
    EXPECT_FALSE(idle.expired());
    EXPECT_EQ(keyboard.next_key(), console::KeyEvent::interrupt());
    EXPECT_TRUE(idle.expired());
    ::close(input[0]);
    ::close(input[1]);
}

}  // namespace
}  // namespace kestrim::platform
