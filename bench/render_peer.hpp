#pragma once
// The benchmark's peer: ncurses drawing the story's frames on a terminal type of its choice,
// through the terminal description that ncurses loads for it.

#include <memory>
#include <optional>
#include <string>

#include "frames.hpp"

namespace kestrim::bench {

// How the peer gives the 16 PC colours on its terminal.
enum class PeerColours {
    direct_rgb,       // the CGA colours themselves (a direct-colour terminal description)
    palette256,       // the nearest of the 256 colours, as the renderer's 256-colour mode
    ansi8_bold,       // the 8 ANSI colours, the bright ones in bold
    attributes_only,  // no colour: reverse video for a coloured background, bold for bright
};

struct PeerTerminal {
    std::string terminfo;  // the terminal type whose description ncurses loads
    PeerColours colours = PeerColours::palette256;
};

// Whether the terminfo entry of `terminal` has the string capability `name` (false when it
// has no entry).
[[nodiscard]] bool entry_lists(const std::string& terminal, const char* name);

// One ncurses screen on a pair of descriptors, 25 rows of 80 columns whatever the terminal
// description says. Only one may be open at a time.
class NcursesPeer {
public:
    // Nothing when ncurses has no description of the terminal type.
    [[nodiscard]] static std::unique_ptr<NcursesPeer> open(const PeerTerminal& terminal, int out_fd,
                                                           int in_fd);
    ~NcursesPeer();
    NcursesPeer(const NcursesPeer&) = delete;
    NcursesPeer& operator=(const NcursesPeer&) = delete;
    NcursesPeer(NcursesPeer&&) = delete;
    NcursesPeer& operator=(NcursesPeer&&) = delete;

    // Every cell of the frame put on ncurses's screen, then one refresh: ncurses finds and
    // sends what changed.
    void draw(const Frame& frame) {
        put_cells(frame);
        show(frame.cursor);
    }
    // The two halves, apart so that an instruction count can tell them apart: handing ncurses
    // the cells (what a program using it does as it draws), and ncurses working out and
    // sending the update.
    void put_cells(const Frame& frame);
    void show(console::CursorState cursor);

    // The next key byte from the input; nothing at its end.
    [[nodiscard]] std::optional<int> read_key();

    struct State;

private:
    explicit NcursesPeer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kestrim::bench
