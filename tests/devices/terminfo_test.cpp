// The terminfo reader against the system's own database.

#include "kestrim/devices/terminfo.hpp"

#include <gtest/gtest.h>

namespace kestrim::platform {
namespace {

TEST(Terminfo, ReadsTheCapabilitiesOfARealEntry) {
    EXPECT_EQ(read_terminfo("xterm-256color"),
              (TerminfoEntry{.cursor_addressing = true,
                             .erase_characters = true,
                             .background_color_erase = true,
                             .colors = 256,
                             .acsc = "``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~",
                             .smacs = "\x1b(0",
                             .rmacs = "\x1b(B"}));
    // As stored, delay padding and all: the codec reads the sequences.
    const auto vt220 = read_terminfo("vt220");
    ASSERT_TRUE(vt220.has_value());
    EXPECT_EQ(vt220->smacs, "\x1b(0$<2>");
    EXPECT_EQ(vt220->enacs, "\x1b)0");
}

TEST(Terminfo, DumbCannotAddressTheCursor) {
    EXPECT_EQ(read_terminfo("dumb"), TerminfoEntry{});
}

TEST(Terminfo, AnUnknownNameGivesNothing) {
    EXPECT_EQ(read_terminfo("kestrim-no-such-terminal"), std::nullopt);
    EXPECT_EQ(read_terminfo(""), std::nullopt);
}

}  // namespace
}  // namespace kestrim::platform
