#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kestrim/console/console.hpp"
#include "kestrim/console/devices.hpp"
#include "kestrim/console/listener.hpp"
#include "kestrim/console/types.hpp"

namespace kestrim::narration {

// The story told as text in reading order, from what the console does (a window opened, text
// written, a window removed or cleared, a line typed, a wait) and never from the cells that
// changed: a window that comes back on top is told as its own text, not as the scraps that the
// window above had covered.
//
// The narration is the console's listener (console::Devices::listener). It keeps the text of
// every open window and, at each wait of the console and at the end, tells its client what
// changed since the last wait, as items in reading order. Nothing is told at a wait where
// nothing changed (the tones of a tune after the first, a key that a window ignores).
class Narration final : public console::Listener {
public:
    enum class Kind : std::uint8_t {
        opened,     // a window came up: `text` is all it holds, the question last
        returned,   // the windows above closed: this one is on top again, `text` its question
        added,      // more text in the window on top: `text` is what is new (the fail message)
        rewritten,  // the window on top was cleared or written over: `text` is all it holds now
        echo,       // the line being typed, as it stands: `text`, and `cursor` within it
        report,     // the internal-error report, over the whole screen: `text`
        ended,      // the run is over; `text` is empty, `window` what the last window holds
    };

    // One thing to tell. Text is UTF-8 with the screen's glyphs (a control byte the story
    // writes is its code page 437 picture, never the byte), lines joined by "\n" as the story
    // broke them, tabs as the blanks they leave on the screen; a line is never cut where the
    // window wraps it, so a client breaks lines where its own width asks. The views hold only
    // while Client::tell runs.
    struct Item {
        Kind kind = Kind::opened;
        std::string_view text;
        // The window on top: its header as its frame shows it (none without a frame), all it
        // holds (the line being typed included) and its colours.
        std::string_view header;
        std::string_view window;
        console::TextAttribute colours{};
        console::TextAttribute frame{};
        // What the console waits for now: a key and what for, a line, or none (a tone, the end).
        console::KeyWait wait = console::KeyWait::none;
        // For an echo: where the line's cursor stands, in characters from its start.
        std::size_t cursor = 0;
    };

    // Who is told: the page's live region, a terminal's plain lines.
    class Client {
    public:
        virtual ~Client() = default;
        virtual void tell(const Item& item) = 0;
    };

    explicit Narration(Client& client);

    void started() override;
    void opened(const console::WindowSpec& window) override;
    void wrote(std::string_view text) override;
    void removed() override;
    void cleared() override;
    void line_edited(std::string_view line, std::size_t cursor) override;
    void line_ended(std::string_view line, console::LineEnd end) override;
    void reported(std::string_view report) override;
    void waiting(console::KeyWait wait) override;
    void finished() override;

private:
    // How a window looks and what it holds, in code page 437.
    struct Shown {
        std::string header;  // as the frame shows it
        console::TextAttribute colours{};
        console::TextAttribute frame{};
        std::string text;  // "\n" between lines
    };

    // One open window, and what the client was last told of the window at its depth.
    struct Window {
        Shown now;
        Shown told;
        int width = console::screen_cols;  // of the inside, for tabs and "\r"
        std::size_t cursor = 0;            // where the next byte goes in the text
        std::size_t line_start = 0;        // where the text's last line starts
        bool reopened = false;             // opened since the client was told of this depth
        bool rewritten = false;            // cleared since the client was told of it
    };

    [[nodiscard]] Window& top() { return windows_[depth_]; }
    static void write(Window& w, std::string_view text);
    static void put(Window& w, std::uint8_t byte);
    void settle(console::KeyWait wait);
    void tell_window(const Window& w, bool uncovered);
    void tell(Kind kind, std::string_view text, std::size_t cursor = 0);
    void mark_told();

    Client& client_;
    // Every window open, the frameless full screen first; records above the top are kept for
    // their strings' room, so that windows that come and go allocate nothing. The console
    // opens no more windows than these.
    std::array<Window, console::max_windows + 1> windows_;
    std::size_t depth_ = 0;
    std::size_t told_depth_ = 0;
    console::KeyWait wait_ = console::KeyWait::none;
    // read_line's line while it is being typed, and as the client was last told of it.
    bool editing_ = false;
    std::string line_;
    std::size_t line_cursor_ = 0;
    std::string told_line_;
    std::size_t told_line_cursor_ = 0;
    bool report_ = false;
    // The items' text, as UTF-8.
    std::string header_utf8_;
    std::string window_utf8_;
    std::string text_utf8_;
};

// The last paragraph of a text: its last lines that hold anything, after the empty line before
// them (the whole text when there is none). In a scene's window this is its question.
[[nodiscard]] std::string_view last_paragraph(std::string_view text);

[[nodiscard]] std::string_view kind_name(Narration::Kind kind);

}  // namespace kestrim::narration
