// Whether the tune goes to a sound device, from the environment: automatic (not in a remote
// session), forced on or off by KESTRIM_SOUND, and a refusal to start on any other value.

#include "kestrim/sound/sound_choice.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace {

using kestrim::platform::sound_refusal;
using kestrim::platform::sound_wanted;
using kestrim::platform::SoundEnvironment;

TEST(SoundChoice, RemoteSessionsAreSilentUnlessSoundIsForcedOn) {
    struct Case {
        const char* what;
        SoundEnvironment env;
        bool wanted;
    };
    const std::array<Case, 7> cases{{
        {"a local session", {}, true},
        {"over ssh", {.remote_session = true}, false},
        {"empty KESTRIM_SOUND is automatic", {.kestrim_sound = "", .remote_session = true}, false},
        {"on", {.kestrim_sound = "on"}, true},
        {"on over ssh", {.kestrim_sound = "on", .remote_session = true}, true},
        {"off", {.kestrim_sound = "off"}, false},
        {"off over ssh", {.kestrim_sound = "off", .remote_session = true}, false},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sound_wanted(c.env), c.wanted);
        EXPECT_EQ(sound_refusal(c.env), std::nullopt);
    }
}

// Any other value refuses to start, in one printable line.
TEST(SoundChoice, AnUnknownSwitchIsRefusedInOnePrintableLine) {
    struct Case {
        std::string value;
        std::string shown;
    };
    const std::array<Case, 4> cases{{
        {"yes", "\"yes\""},
        {"ON", "\"ON\""},
        {"off\n\x1b[2J", "\"off??[2J\""},
        {std::string(100, 'x'), "\"" + std::string(40, 'x') + "...\""},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const auto why = sound_refusal({.kestrim_sound = c.value});
        ASSERT_TRUE(why);
        EXPECT_NE(why->find("KESTRIM_SOUND must be on, off or empty"), std::string::npos) << *why;
        EXPECT_NE(why->find(c.shown), std::string::npos) << *why;
        EXPECT_FALSE(sound_wanted({.kestrim_sound = c.value}));
    }
}

}  // namespace
