// The terminfo reader against the system's own database.

#include "kestrim/devices/terminfo.hpp"

#include <gtest/gtest.h>

namespace kestrim::platform {
namespace {

TEST(Terminfo, ReadsTheCapabilitiesOfARealEntry) {
    EXPECT_EQ(read_terminfo("xterm-256color"), (TerminfoEntry{.cursor_addressing = true,
                                                              .erase_characters = true,
                                                              .background_color_erase = true,
                                                              .colors = 256}));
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
