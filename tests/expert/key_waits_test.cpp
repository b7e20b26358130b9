/*
 * Runs the whole program on scripted keys and checks which kind of key wait the keyboard was told
 * to expect at each step. A table row holds a function that queues the keys and the list of waits
 * that must result; the display observer gathers the real ones while the run goes on, and the two
 * lists are compared once it has ended.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "kestrim/console/break_flag.hpp"
#include "kestrim/console/devices.hpp"
#include "kestrim/headless/headless.hpp"
#include "run.hpp"

namespace kestrim::story_test {
namespace {

using console::KeyWait;

// What the keyboard was told each wait is for, at every frame shown with the cursor (each key
// wait, and the last screen): a device with its own controls offers the ones these name.
struct WaitCase {
    const char* test_name;
    // Fills the script before the run starts. Where the keys run out at a choice, the program must
    // still return 0.
    void (*keys)(platform::ScriptedKeyboard&);
    std::vector<KeyWait> waits;
};

void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << c.test_name;
}

constexpr KeyWait any = KeyWait::any_key;
constexpr KeyWait choice = KeyWait::choice;

// In the first row a, b and 0x03 take the three any waits, x is refused and brings the notice, q
// closes it, a answers, and the next choice finds no key left.
const WaitCase wait_cases[] = {
    {"AnInvalidKeyBringsANoticeAndTheQuestionAgain",
     [](platform::ScriptedKeyboard& k) { k.type("ab").key(0x03).type("xqa"); },
     {any, any, any, choice, KeyWait::notice, choice, choice, KeyWait::none}},
    {"AnArrowKeysScanCodeClosesTheNotice",
     [](platform::ScriptedKeyboard& k) { k.type("abc").extended(console::scan::up); },
     {any, any, any, choice, KeyWait::notice, choice, KeyWait::none}},
    {"ThePlainEndingsWaitForNoKey",
     [](platform::ScriptedKeyboard& k) { k.type("abcaaa"); },
     {any, any, any, choice, choice, choice, KeyWait::none}},
    {"TheRoommatesNameIsALineAndTheStoryEndsOnALastKey",
     [](platform::ScriptedKeyboard& k) { k.type("abcaba").type("Pa").key('\r').key('k'); },
     {any, any, any, choice, choice, choice, KeyWait::line, KeyWait::line, KeyWait::line,
      KeyWait::last_key, KeyWait::none}},
};

class KeyWaits : public ::testing::TestWithParam<WaitCase> {};

TEST_P(KeyWaits, NameWhatEachKeyIsFor) {
    const WaitCase& c = GetParam();
    platform::HeadlessDevices devices;
    c.keys(devices.keyboard);
    std::vector<KeyWait> waits;
    devices.display.observe([&](const console::Screen& /*screen*/, console::CursorState cursor) {
        // Frames drawn with the cursor hidden are no waits, and counting them would put extra
        // entries in the list.
        if (cursor.visible) {
            waits.push_back(devices.keyboard.expected());
        }
    });
    console::clear_break_request();
    ASSERT_EQ(app::run_program(devices.devices()), 0);
    EXPECT_EQ(waits, c.waits);
}

INSTANTIATE_TEST_SUITE_P(Story, KeyWaits, ::testing::ValuesIn(wait_cases),
                         [](const auto& c) { return std::string(c.param.test_name); });

}  // namespace
}  // namespace kestrim::story_test
