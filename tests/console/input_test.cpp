// Keys and lines: what read_key and read_line give for each key, their editing, where the
// line is shown, and when they give nothing.
#include <string>
#include <vector>

#include "console_fixture.hpp"
#include "kestrim/console/break_flag.hpp"
#include "kestrim/console/scan_codes.hpp"

namespace kestrim::console::testing {
namespace {

using platform::ScriptedKeyboard;

// A byte read is one value, but an extended key takes two reads: 0 first, then its scan code.
// Seven key presses therefore give nine expected values here. A plain 0x00 byte would look like
// the start of such a pair, so it comes back as 0 followed by `scan::ctrl_at`, while 0xFF passes
// through as an ordinary byte.
TEST_F(ConsoleTest, ReadKeyGivesBytesAndSplitsExtendedKeys) {
    dev.keyboard.type("aB\r").extended(scan::up).key(0x03).key(0x00).key(0xFF);
    const std::vector<std::optional<std::uint8_t>> expected = {
        'a', 'B', '\r', 0, scan::up, 0x03, 0, scan::ctrl_at, 0xFF};
    for (const auto& want : expected) {
        EXPECT_EQ(con.read_key(), want);
    }
    EXPECT_EQ(dev.keyboard.remaining(), 0U);
}

// Ctrl-Z fails only the read that meets it: the 'x' queued behind it is still delivered. The end
// of input is lasting, so a caller that loops on `read_key` must stop at an empty result.
TEST_F(ConsoleTest, ReadKeyFailsOnCtrlZAndAtEndOfInput) {
    dev.keyboard.key(0x1A).key('x');
    EXPECT_EQ(con.read_key(), std::nullopt);
    EXPECT_EQ(con.read_key(), 'x');
    EXPECT_EQ(con.read_key(), std::nullopt);  // end of input
    EXPECT_EQ(con.read_key(), std::nullopt);  // and at every later call
}

TEST_F(ConsoleTest, ReadKeyShowsFrameWithCursorBeforeTheScanCodeOfAnExtendedKey) {
    open_plain(3, 10, 2, 3);
    con.write_text("ab");
    dev.keyboard.extended(scan::left);
    EXPECT_EQ(con.read_key(), 0);
    // Counted after the first read, so that the difference below is the frame drawn by the second
    // read alone.
    const std::size_t frames = dev.display.frames();
    EXPECT_EQ(con.read_key(), scan::left);  // the same key press: still a frame
    EXPECT_EQ(dev.display.frames(), frames + 1);
    // The window starts at row 2, column 3, and "ab" moved the cursor two cells on, to column 5.
    EXPECT_EQ(dev.display.cursor(), (CursorState{.position = {Row{2}, Col{5}}, .visible = true}));
    EXPECT_EQ(dev.display.screen(), con.screen());
}

// Keys typed ahead (a paste) are taken without a frame each; a tone and the end always show
// the picture as it stands.
TEST_F(ConsoleTest, TypedAheadKeysSkipFramesButTonesAndTheEndDraw) {
    // The 1000 characters far exceed both the 30 cells of the window and the line limit, so
    // wrapping and scrolling happen with no frame drawn. The tone's single frame must then carry
    // all that piled up, including "THE END", which is why the display is compared with the whole
    // console screen.
    open_plain(3, 10, 2, 3);
    dev.keyboard.typed_ahead().type(std::string(1000, 'x')).key('\r');
    const auto line = con.read_line();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(dev.display.frames(), 0U);
    con.write_text("THE END");
    con.play_tone(Hundredths{50}, Hertz{523});
    EXPECT_EQ(dev.display.frames(), 1U);
    EXPECT_EQ(dev.display.screen(), con.screen());
    EXPECT_EQ(dev.display.cursor().visible, false);
    con.finish();
    EXPECT_EQ(dev.display.frames(), 2U);
    EXPECT_EQ(dev.display.cursor().visible, true);
}

TEST_F(ConsoleTest, ReadKeyDoesNotEcho) {
    open_plain(2, 5);
    const Screen before = con.screen();
    dev.keyboard.type("q");
    EXPECT_EQ(con.read_key(), 'q');
    EXPECT_EQ(con.screen(), before);
}

// A script of keys for read_line: characters and extended keys.
struct Key {
    bool extended = false;
    std::uint8_t code = 0;
};
// Marks a code as an extended key. Entries written as `{.code = ...}` leave `extended` false and
// are sent as plain bytes.
constexpr Key ext(std::uint8_t scan) {
    return {.extended = true, .code = scan};
}

struct LineCase {
    const char* name;
    std::string typed;  // characters, then `keys`, then Enter
    std::vector<Key> keys;
    std::string more;  // characters after `keys`
    std::string line;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of its type. Without it a failure would print the raw bytes of the case.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadLine : public ConsoleTest, public ::testing::WithParamInterface<LineCase> {};

// The whole script is queued before the window opens, since nothing takes a key until `read_line`
// runs. Enter is added here, so a case must not end its own line.
TEST_P(ReadLine, EditsToLine) {
    const LineCase& c = GetParam();
    dev.keyboard.type(c.typed);
    for (const Key& k : c.keys) {
        if (k.extended) {
            dev.keyboard.extended(k.code);
        } else {
            dev.keyboard.key(k.code);
        }
    }
    dev.keyboard.type(c.more).key('\r');
    open_plain(5, 40);
    con.write_text("Name?");
    EXPECT_EQ(con.read_line(), c.line);
    // The line stays shown behind the prompt, and the cursor is at the next row's start.
    std::string shown;
    for (const char ch : c.line) {
        // One code page byte can become several UTF-8 bytes, so the padding below counts `c.line`,
        // not `shown`. The cast keeps bytes such as 0x82 from turning negative where `char` is
        // signed.
        shown += cp437_to_utf8(static_cast<std::uint8_t>(ch));
    }
    // The prompt takes 5 of the 40 columns, which leaves 35. Lines in the table must stay shorter
    // than that: a full row would put the cursor on row 2, and a longer line would wrap the
    // unsigned subtraction round to a huge count.
    EXPECT_EQ(region(0, 0, 1, 40), "|Name?" + shown + std::string(35 - c.line.size(), ' ') + "|\n");
    EXPECT_EQ(con.cursor(), (Position{Row{1}, Col{0}}));
}

// Each case ends in a line that shows where the cursor stood. In `DelAtCursor`, Home and Right put
// it on the 'x' of "Sxam", and Del takes out that character, not the one before it.
// `LeftStopsAtStart` presses Left three times on two characters, so a cursor running below 0 would
// show up in where the 'S' lands.
const LineCase line_cases[] = {
    {"Plain", "Sam", {}, "", "Sam"},
    {"Empty", "", {}, "", ""},
    {"BlanksKept", "  Jo ", {}, "", "  Jo "},
    {"Backspace", "Sax", {{.code = 0x08}}, "m", "Sam"},
    {"BackspaceAtStartDoesNothing", "", {{.code = 0x08}, {.code = 0x08}}, "ok", "ok"},
    {"LeftThenInsert", "Sm", {ext(scan::left)}, "a", "Sam"},
    {"HomeThenInsert", "am", {ext(scan::home)}, "S", "Sam"},
    {"HomeEndAppends", "Sa", {ext(scan::home), ext(scan::end)}, "m", "Sam"},
    {"DelAtCursor", "Sxam", {ext(scan::home), ext(scan::right), ext(scan::del)}, "", "Sam"},
    {"DelAtEndDoesNothing", "Sam", {ext(scan::del)}, "", "Sam"},
    {"LeftStopsAtStart", "am", {ext(scan::left), ext(scan::left), ext(scan::left)}, "S", "Sam"},
    {"RightStopsAtEnd", "Sa", {ext(scan::right)}, "m", "Sam"},
    {"OtherExtendedKeysIgnored", "Sa", {ext(scan::up), ext(scan::f1)}, "m", "Sam"},
    {"ControlBytesIgnored", "S", {{.code = 0x01}, {.code = 0x09}, {.code = 0x7F}}, "am", "Sam"},
    {"CodePageBytesKept", "Ren", {{.code = 0x82}}, "", "Ren\x82"},
};

// The lambda turns each case name into the test's name suffix. GoogleTest requires these to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Console, ReadLine, ::testing::ValuesIn(line_cases),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(ConsoleTest, ReadLineEndsOnF10) {
    dev.keyboard.type("Al").extended(scan::f10);
    EXPECT_EQ(con.read_line(), "Al");
}

// An abandoned line gives no partial text: "abc" is dropped whether Esc, Ctrl-Z or the end of the
// keys stops the read. An empty result thus differs from the empty string that Enter alone gives.
TEST_F(ConsoleTest, ReadLineFailsOnEscCtrlZAndEndOfInput) {
    for (const std::uint8_t key : {std::uint8_t{0x1B}, std::uint8_t{0x1A}}) {
        dev.keyboard.type("abc").key(key);
        EXPECT_EQ(con.read_line(), std::nullopt);
    }
    dev.keyboard.type("abc");
    EXPECT_EQ(con.read_line(), std::nullopt);
}

// The 45 characters past the limit are dropped without ending the line, and Enter is still obeyed
// after them.
TEST_F(ConsoleTest, ReadLineTakesAtMost255Characters) {
    dev.keyboard.type(std::string(300, 'x')).key('\r');
    const auto line = con.read_line();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, std::string(max_line, 'x'));
}

// "Who?" and six letters fill the ten columns exactly. The line break after the input first makes
// the pending break to row 1, then its own to row 2.
TEST_F(ConsoleTest, ReadLineThatFillsRowLeavesEmptyRowAsWriteTextWould) {
    open_plain(4, 10);
    con.write_text("Who?");
    dev.keyboard.type("abcdef").key('\r');
    EXPECT_EQ(con.read_line(), "abcdef");
    EXPECT_EQ(region(0, 0, 2, 10), "|Who?abcdef|\n|          |\n");
    EXPECT_EQ(con.cursor(), (Position{Row{2}, Col{0}}));
}

TEST_F(ConsoleTest, ReadLineWrapsAtRightEdge) {
    open_plain(4, 10);
    con.write_text("Who?");
    dev.keyboard.type("abcdefghij").key('\r');
    EXPECT_EQ(con.read_line(), "abcdefghij");
    EXPECT_EQ(region(0, 0, 3, 10), "|Who?abcdef|\n|ghij      |\n|          |\n");
    EXPECT_EQ(con.cursor(), (Position{Row{2}, Col{0}}));
}

// With 'X' inserted the rows read "Xabcd" and "efg"; Del then removes the 'a' and pulls every
// later character back one cell. The cell where 'g' stood has to be blanked, or row 1 would end as
// "fgg".
TEST_F(ConsoleTest, ReadLineEditingShiftsTextAcrossRows) {
    open_plain(3, 5);
    dev.keyboard.type("abcdefg").extended(scan::home).key('X').extended(scan::del).key('\r');
    EXPECT_EQ(con.read_line(), "Xbcdefg");
    EXPECT_EQ(region(0, 0, 3, 5), "|Xbcde|\n|fg   |\n|     |\n");
}

// "Name:" leaves one free cell on the last row, which takes the 'A'. "lexand" and "er" need a row
// each, hence two scrolls, and the final break pushes "Name:A" out of the window.
TEST_F(ConsoleTest, ReadLineOnLastRowScrollsInsideUp) {
    open_plain(3, 6, 1, 0);
    con.write_text("one\ntwo\nName:");
    dev.keyboard.type("Alexander").key('\r');
    EXPECT_EQ(con.read_line(), "Alexander");
    // Everything stays inside the window's three rows, which scrolled twice for the line and
    // once for the line break after it; the rows around it are untouched.
    EXPECT_EQ(region(0, 0, 5, 6), "|      |\n|lexand|\n|er    |\n|      |\n|      |\n");
    EXPECT_EQ(con.cursor(), (Position{Row{3}, Col{0}}));
}

TEST_F(ConsoleTest, ReadLineLongerThanWindowShowsPartAtCursorAndStaysInside) {
    open_plain(1, 4, 10, 10);
    const Screen around = con.screen();
    dev.keyboard.type("abcdefgh");
    std::vector<std::string> shown;
    // Frame n is the picture after n keys, so `shown[0]` is the empty window. The row is stored
    // before the checks because a failed ASSERT leaves only this lambda, and the indices below
    // must still match.
    dev.display.observe([&](const Screen& s, CursorState c) {
        std::string row;
        for (int col = 10; col < 14; ++col) {
            row += static_cast<char>(s.at({Row{10}, Col{col}}).ch);
        }
        shown.push_back(row + "@" + std::to_string(c.position.col.value - 10));
        // Nothing is ever drawn outside the window.
        for (int r = 0; r < screen_rows; ++r) {
            for (int col = 0; col < screen_cols; ++col) {
                if (r != 10 || col < 10 || col >= 14) {
                    ASSERT_EQ(s.at({Row{r}, Col{col}}), around.at({Row{r}, Col{col}}));
                }
            }
        }
    });
    dev.keyboard.extended(scan::home).key('\r');
    EXPECT_EQ(con.read_line(), "abcdefgh");
    ASSERT_GE(shown.size(), 10U);
    EXPECT_EQ(shown[3], "abc @3");
    // The cursor behind 'd' would stand in a fifth column, so the view moves one character along
    // and leaves a blank cell for it.
    EXPECT_EQ(shown[4], "bcd @3");
    EXPECT_EQ(shown[8], "fgh @3");
    EXPECT_EQ(shown[9], "abcd@0");  // after Home
}

// A window narrower than the line shows the part around the cursor, and as much of the line
// before it as fits. The keys run out at the end, so the last wait's picture stays.
struct NarrowCase {
    const char* name;
    int width;  // of a one-row window
    std::string typed;
    std::vector<std::uint8_t> scans;  // extended keys after `typed`
    std::string more;
    std::string shown;
    int cursor_col;
};

void PrintTo(const NarrowCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadLineNarrow : public ConsoleTest, public ::testing::WithParamInterface<NarrowCase> {};

// No Enter is queued on purpose: it would break the line and scroll this one-row window empty.
// `cursor_col` counts from the window's left edge at column 6.
TEST_P(ReadLineNarrow, ShowsThePartAroundTheCursor) {
    const NarrowCase& c = GetParam();
    open_plain(1, c.width, 4, 6);
    dev.keyboard.type(c.typed);
    for (const std::uint8_t scan : c.scans) {
        dev.keyboard.extended(scan);
    }
    dev.keyboard.type(c.more);
    EXPECT_EQ(con.read_line(), std::nullopt);
    EXPECT_EQ(region(4, 6, 1, c.width), "|" + c.shown + "|\n");
    EXPECT_EQ(dev.display.cursor().position, (Position{Row{4}, Col{6 + c.cursor_col}}));
}

// The expected views start at the cursor's index less (width - 1), but not below 0. "xyz" in two
// columns has its cursor at 3 and starts at 2, giving "z ". Deleting the 'f' leaves the cursor at
// 5 in three columns, so the view starts at 3 and gives "de ".
const NarrowCase narrow_cases[] = {
    {"TypedPastTheEdge", 2, "xyz", {}, "", "z ", 1},
    {"InsertedBeforeTheLast", 2, "xx", {scan::left}, "y", "yx", 1},
    {"InsertedAtTheStart", 2, "abc", {scan::home}, "X", "Xa", 1},
    {"BackToTheStart", 3, "abcdef", {scan::home}, "", "abc", 0},
    {"DeletingPullsTheViewBack", 3, "abcdef", {scan::left, scan::del}, "", "de ", 2},
};

INSTANTIATE_TEST_SUITE_P(Console, ReadLineNarrow, ::testing::ValuesIn(narrow_cases),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(ConsoleTest, ReadLineTakesPendingScanCode) {
    dev.keyboard.extended(scan::left).type("ab").key('\r');
    EXPECT_EQ(con.read_key(), 0);
    EXPECT_EQ(con.read_line(), "ab");  // the Left went to the line editor, not into the text
}

// The break request lives outside the console and outlasts a test, so it is cleared after each
// one. Left set, it would make the next test's first write or key read throw.
class BreakTest : public ConsoleTest {
protected:
    void TearDown() override { clear_break_request(); }
};

TEST_F(BreakTest, BreakWakesKeyWaitAndLineWait) {
    dev.keyboard.interrupt();
    EXPECT_THROW((void)con.read_key(), BreakRequest);
    // Without this the next throw could come from the first break and say nothing about the line
    // wait.
    clear_break_request();
    dev.keyboard.type("ab").interrupt();
    EXPECT_THROW((void)con.read_line(), BreakRequest);
}

TEST_F(BreakTest, BreakStopsWritingAndKeyReadsAtOnce) {
    request_break();
    const Screen before = con.screen();
    EXPECT_THROW(con.write_text("hello"), BreakRequest);
    EXPECT_EQ(con.screen(), before);
    dev.keyboard.type("a");
    EXPECT_THROW((void)con.read_key(), BreakRequest);
    EXPECT_EQ(dev.keyboard.remaining(), 1U);  // the key stays unread
}

// The scan code after a 0 is read from the console, not the keyboard, but it is a keyboard
// check all the same.
TEST_F(BreakTest, BreakBetweenTheTwoReadsOfAnExtendedKeyStopsTheSecond) {
    dev.keyboard.extended(scan::left);
    EXPECT_EQ(con.read_key(), 0);
    request_break();
    EXPECT_THROW((void)con.read_key(), BreakRequest);
}

// A break is looked at before a tone starts, so the second call throws without reaching the
// speaker, which has recorded just the first.
TEST_F(BreakTest, ToneThatStartedPlaysOutButNextDoesNotStart) {
    con.play_tone(Hundredths{50}, Hertz{523});
    request_break();
    EXPECT_THROW(con.play_tone(Hundredths{50}, Hertz{587}), BreakRequest);
    ASSERT_EQ(dev.speaker.tones().size(), 1U);
}

struct ToneCase {
    std::uint16_t duration;
    std::uint16_t frequency;
    int ticks;  // 0: silent and immediate
};

void PrintTo(const ToneCase& c, std::ostream* os) {
    *os << c.duration << "/100 s at " << c.frequency << " Hz";
}

class Tone : public ConsoleTest, public ::testing::WithParamInterface<ToneCase> {};

// Durations are rounded down to ticks of the PC timer, about 18.2065 a second: 75 hundredths are
// 13.65 ticks and give 13, while 5 are 0.91 and give none. A silent tone must not wait either, so
// the clock stays at 0.
TEST_P(Tone, QuantisedToWholeTicks) {
    const ToneCase& c = GetParam();
    con.play_tone(Hundredths{c.duration}, Hertz{c.frequency});
    if (c.ticks == 0) {
        EXPECT_TRUE(dev.speaker.tones().empty());
        EXPECT_EQ(dev.clock.now().count(), 0);
    } else {
        ASSERT_EQ(dev.speaker.tones().size(), 1U);
        EXPECT_EQ(dev.speaker.tones()[0].frequency.value, c.frequency);
        EXPECT_EQ(dev.speaker.tones()[0].ticks.count, c.ticks);
    }
}

// The 65535 case pins the exact rate: 18.2 ticks a second would give 11927, not 11931. The pair 40
// and 41 marks the lowest frequency that sounds.
INSTANTIATE_TEST_SUITE_P(Console, Tone,
                         ::testing::Values(ToneCase{75, 523, 13}, ToneCase{50, 698, 9},
                                           ToneCase{100, 440, 18}, ToneCase{6, 440, 1},
                                           ToneCase{5, 440, 0}, ToneCase{0, 440, 0},
                                           ToneCase{75, 40, 0}, ToneCase{75, 0, 0},
                                           ToneCase{75, 41, 13}, ToneCase{65535, 1000, 11931}));

TEST_F(ConsoleTest, ToneHidesCursorInItsFrame) {
    con.play_tone(Hundredths{50}, Hertz{523});
    EXPECT_EQ(dev.display.frames(), 1U);
    EXPECT_FALSE(dev.display.cursor().visible);
}

}  // namespace
}  // namespace kestrim::console::testing
