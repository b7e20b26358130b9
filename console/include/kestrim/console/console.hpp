#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrim/console/devices.hpp"
#include "kestrim/console/errors.hpp"
#include "kestrim/console/screen.hpp"
#include "kestrim/console/types.hpp"

namespace kestrim::console {

inline constexpr int max_windows = 48;        // above the full-screen window
inline constexpr std::size_t max_line = 255;  // characters read_line accepts

// The text console: the screen, a stack of windows over the frameless full-screen window,
// text output, key and line input and tones. The topmost window is current.
//
// Misuse, or memory running out, throws ConsoleError with its number and the caller's step:
// the operations that can raise one take `where`, which defaults to the call site. A break
// request throws BreakRequest at the next keyboard check. A read that the player abandons is
// not an exception: read_key and read_line give no value.
class Console {
public:
    explicit Console(Devices devices);

    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    void open_window(const WindowSpec& request, StepLocation where = StepLocation::current());
    void write_text(std::string_view text);
    // One byte without echo; a key without a character gives 0 and the next call its scan
    // code. Nothing on Ctrl-Z or at the end of input. `wait` tells the keyboard what the key
    // is for; it changes nothing in how the key is read.
    [[nodiscard]] std::optional<std::uint8_t> read_key(KeyWait wait = KeyWait::any_key);
    // An edited line, echoed at the cursor, followed by a line break. Nothing on Esc, Ctrl-Z
    // or at the end of input.
    [[nodiscard]] std::optional<std::string> read_line(
        StepLocation where = StepLocation::current());
    void remove_window(StepLocation where = StepLocation::current());
    void clear_window();
    // The length first, then the pitch: the story's order for a tone, the other way round from
    // Speaker::tone, which the two types keep apart. A tone shorter than a whole tick, or at
    // 40 Hz or less, is silent and takes no time.
    void play_tone(Hundredths duration, Hertz frequency);

    // The internal-error report: output turns to the whole screen, unclipped and uncleared,
    // at the start of the bottom row in light grey on black.
    void show_error_report(ErrorNumber number, std::string_view module, int line);

    // Shows the final picture with the cursor visible at the current window's cursor; no key
    // is awaited after it.
    void finish();

    [[nodiscard]] const Screen& screen() const { return screen_; }
    // Windows open above the full-screen window.
    [[nodiscard]] int depth() const { return static_cast<int>(windows_.size()) - 1; }
    // Where the next character goes, on the screen (a cursor past the right edge shows on the
    // inside's last column).
    [[nodiscard]] Position cursor() const;

    // Ticks a duration in hundredths of a second lasts: whole ticks, fraction dropped.
    [[nodiscard]] static Ticks ticks_for(Hundredths duration);

private:
    // A window's outer rectangle.
    struct Rectangle {
        Row top;
        Col left;
        int height = 0;
        int width = 0;
        friend bool operator==(const Rectangle&, const Rectangle&) = default;
    };
    // The window's number is not kept: it is checked when the window opens, and the stack
    // alone decides which window is current after one goes.
    struct Window {
        TextAttribute text{};
        // Inside, in screen coordinates.
        int top = 0;
        int left = 0;
        int height = screen_rows;
        int width = screen_cols;
        // Cursor relative to the inside; col == width means past the right edge.
        int row = 0;
        int col = 0;
        // What the window covers, put back when it goes.
        Rectangle outer;
        std::vector<Cell> beneath;
    };

    [[nodiscard]] Window& top() { return windows_.back(); }
    [[nodiscard]] const Window& top() const { return windows_.back(); }

    // Where read_line shows its text: the inside's cell (row * width + col) of its first
    // character, how far the shown part is into the text, and how many cells it last drew.
    struct LineView {
        int start = 0;
        int offset = 0;
        int drawn = 0;
    };

    void check_request(const WindowSpec& request, StepLocation where) const;
    void push_window(const WindowSpec& request, StepLocation where);
    void draw_frame(const WindowSpec& request);
    void blank_inside(const Window& w);
    // Blanks `height` whole rows from `top` on in `attr`.
    void blank_rows(Row top, int height, TextAttribute attr);
    [[nodiscard]] std::optional<std::string> edit_line();
    void show_line(Window& w, LineView& view, const std::string& text, std::size_t pos);
    void end_line(Window& w, const LineView& view, const std::string& text);
    static void check_break();
    void put_char(Window& w, std::uint8_t ch);
    // Writes the characters at the start of `text` that only take the next cells of the
    // cursor's row (none of a line break, a return or a tab, none past the right edge) in one
    // go; gives how many.
    std::size_t write_run(Window& w, std::string_view text);
    void line_break(Window& w);
    void scroll_up(const Window& w);
    void blank(const Window& w, int row, int from_col, int to_col);
    [[nodiscard]] KeyEvent next_key();
    // The key for a read: the scan code that read_key left waiting, else the keyboard's next.
    [[nodiscard]] KeyEvent await_key(KeyWait wait);
    void present(bool cursor_visible);
    // The screen, to be written: what the last window to go gave back is no longer known.
    [[nodiscard]] Screen& canvas() {
        given_back_ = false;
        return screen_;
    }
    // Before a key or line wait: the frame is drawn only when the wait will really wait.
    void present_before_key();

    Devices devices_;
    Listener& listener_;
    Screen screen_;
    std::vector<Window> windows_;
    // The saved cells of windows that have gone, for the next ones to save theirs in: the story
    // opens and removes a window for every key it refuses.
    std::vector<std::vector<Cell>> spare_;
    // Where the last window to go was. While given_back_ holds, nothing has been drawn since
    // (canvas() clears it) and spare_.back() holds what the screen shows there.
    Rectangle given_back_at_;
    bool given_back_ = false;
    std::optional<std::uint8_t> pending_scan_;
};

}  // namespace kestrim::console
