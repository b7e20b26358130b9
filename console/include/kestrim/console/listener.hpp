#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrim/console/devices.hpp"
#include "kestrim/console/types.hpp"

namespace kestrim::console {

// How read_line's line came to its end.
enum class LineEnd : std::uint8_t {
    entered,    // Enter or F10: the line is the story's, and a line break follows it
    abandoned,  // Esc, Ctrl-Z or the end of input: the text typed stays where it was shown
};

// Told what the console does, operation by operation, so that a client can follow the story as
// text without reading the screen's cells (a narration, for a screen reader or a plain
// transcript). Each call comes once the operation has changed the screen, and `waiting` before
// every wait, so a client that speaks only there speaks at the moments the display shows a
// frame. A listener never changes what the console does; the base class hears nothing.
class Listener {
public:
    virtual ~Listener() = default;

    // A console begins: only the frameless full-screen window is open.
    virtual void started() {}
    // A window went on top, framed and blanked; the cursor is at its inside's top left.
    virtual void opened(const WindowSpec& /*window*/) {}
    // Code page 437 bytes written at the cursor, "\n", "\r" and "\t" as write_text takes them.
    // A break that stops the text midway leaves only the part written.
    virtual void wrote(std::string_view /*text*/) {}
    // The window on top went; the one beneath is current again, as it was.
    virtual void removed() {}
    // The window on top was blanked, the cursor back at its top left.
    virtual void cleared() {}
    // read_line's line as it stands before each key it awaits, and where its cursor is.
    virtual void line_edited(std::string_view /*line*/, std::size_t /*cursor*/) {}
    virtual void line_ended(std::string_view /*line*/, LineEnd /*end*/) {}
    // The internal-error report: the windows given up, the report written over the screen.
    virtual void reported(std::string_view /*report*/) {}
    // The console is about to wait: for a key or a line (what for, as the keyboard is told), or
    // for a tone to end (KeyWait::none). Called whether or not the display is shown a frame.
    virtual void waiting(KeyWait /*wait*/) {}
    // The run is over: the last picture is shown next, and no key is awaited after it.
    virtual void finished() {}
};

}  // namespace kestrim::console
