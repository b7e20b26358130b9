#pragma once
// The floor under the renderer's bytes: the fewest bytes a thorough search finds for a run of
// frames on a terminal, with the sequences that terminal allows and no repeat sequence (REP),
// written out so that they can be replayed through a terminal emulator and checked.
//
// Each frame starts on what the floor's own bytes left on the terminal, and the search takes
// the cheapest of these ways through it:
// - row by row, or pen by pen in every order of the frame's pens (each cell drawn by the first
//   pen in the order that shows it right; a pen's cells may be written over by anything while a
//   later pen is still to come, and those of an earlier one are left as they are);
// - along each row, every choice at every cell: print it in any pen of the row that shows it
//   right, erase from it (ECH, or EL where the window is exactly 80 columns wide) to any blank
//   of its colours, up to two erases one inside the other, and over each gap the cheaper of
//   printing through it and moving over it;
// - each row left for the next by the cheapest move (the cursor position, CR, LF, with the
//   column kept where LF keeps it, the relative moves, BS, and the column and row addresses
//   where the entry lists them), or, at exactly 80 columns, by the wrap that the last column
//   holds; pens carried from row to row and counted in the search;
// - the cursor hidden while a frame draws, then moved to its place and shown, as the program
//   must, except where a frame only writes next to the cursor on its row.
// The renderer's choices are all among these, so its bytes cannot be fewer unless it repeats.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "frames.hpp"
#include "kestrim/codec/palette.hpp"

namespace kestrim::bench {

// Bytes of a terminal stream by what they do.
struct ByteKinds {
    std::size_t text = 0;    // characters written to cells
    std::size_t colour = 0;  // SGR
    std::size_t moves = 0;   // cursor position and moves, CR, LF, BS
    std::size_t erase = 0;   // ECH and EL
    std::size_t cursor = 0;  // the cursor hidden and shown
    std::size_t repeat = 0;  // REP

    [[nodiscard]] std::size_t total() const {
        return text + colour + moves + erase + cursor + repeat;
    }
    ByteKinds& operator+=(const ByteKinds& o) {
        text += o.text;
        colour += o.colour;
        moves += o.moves;
        erase += o.erase;
        cursor += o.cursor;
        repeat += o.repeat;
        return *this;
    }
};

[[nodiscard]] ByteKinds classify(std::string_view out);

// What the floor may use beyond cursor moves, colours and text.
struct FloorRules {
    bool erase_characters = false;  // ECH and EL erase in the current background (bce)
    bool exact_width = false;       // the window is exactly 80 columns wide: EL ends at the
                                    // picture's edge, and the last column holds a wrap (xenl)
    bool bare_line_feed = false;    // LF keeps the column
    bool empty_parameters = false;  // an empty CSI parameter is its default
    bool absolute_moves = false;    // HPA and VPA: a column or a row alone
};

// The floor's bytes, frame by frame and run by run, and what they add up to.
struct Floor {
    ByteKinds bytes;
    std::vector<std::vector<std::string>> runs;
};

// The floor of every run, each starting on a terminal that shows something else.
[[nodiscard]] Floor floor_of(const std::vector<Run>& runs, platform::ColorMode mode,
                             FloorRules rules);

}  // namespace kestrim::bench
