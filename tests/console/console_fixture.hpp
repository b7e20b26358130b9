#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kestrim/console/console.hpp"
#include "kestrim/console/cp437.hpp"
#include "kestrim/headless/headless.hpp"

namespace kestrim::console::testing {

// `s` written `n` times: runs of box-drawing characters in golden rows.
[[nodiscard]] inline std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// The invalid-choice window of the story: a small window in the middle of the screen.
inline constexpr WindowSpec oops_window{.number = 1,
                                        .text = TextAttribute{0x41},
                                        .frame = TextAttribute{0x4F},
                                        .header = "OOPS!!!!!",
                                        .top = Row{5},
                                        .left = Col{22},
                                        .height = 13,
                                        .width = 38};

// A console on the headless devices, with helpers that print part of the screen.
class ConsoleTest : public ::testing::Test {
protected:
    platform::HeadlessDevices dev;
    Console con{dev.devices()};

    // The cells of a rectangle, each row between bars so that blanks stay visible.
    [[nodiscard]] std::string region(int top, int left, int height, int width) const {
        std::string out;
        for (int r = top; r < top + height; ++r) {
            out += '|';
            for (int c = left; c < left + width; ++c) {
                out += cp437_to_utf8(con.screen().at({.row = Row{r}, .col = Col{c}}).ch);
            }
            out += "|\n";
        }
        return out;
    }

    [[nodiscard]] TextAttribute attr_at(int r, int c) const {
        return con.screen().at({.row = Row{r}, .col = Col{c}}).attr;
    }

    // A frameless window of the given size at the top left, in attribute 0x1E.
    void open_plain(int height, int width, int top = 0, int left = 0) {
        con.open_window({.number = 1,
                         .text = TextAttribute{0x1E},
                         .frame = TextAttribute{0},
                         .header = "",
                         .top = Row{top},
                         .left = Col{left},
                         .height = height,
                         .width = width});
    }
};

}  // namespace kestrim::console::testing
