// Whether the tune goes to a sound device, from the environment: automatic (not in a remote
// session), forced on or off by KESTRIM_SOUND, a refusal to start on any other value, and no
// device where ALSA's configuration would never end.

#include "kestrim/sound/sound_choice.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using kestrim::platform::alsa_configuration_bounded;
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

// ALSA reads the files of ALSA_CONFIG_PATH, else alsa.conf in ALSA_CONFIG_DIR, to their end
// before it opens anything: a device or a pipe among them is never read to an end, so no
// device is tried. A file that is missing ALSA skips.
TEST(SoundChoice, AConfigurationWithoutAnEndOpensNoDevice) {
    std::string pattern = (fs::temp_directory_path() / "kestrim-alsa-conf-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    std::ofstream(dir / "asound.conf") << "pcm.!default { type null }\n";
    fs::create_directory(dir / "fifo_dir");
    ASSERT_EQ(mkfifo((dir / "fifo_dir" / "alsa.conf").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    const std::string conf = (dir / "asound.conf").string();
    const std::string pipe = (dir / "pipe").string();
    struct Case {
        const char* what;
        SoundEnvironment env;
        bool bounded;
    };
    const std::array<Case, 10> cases{{
        {"ALSA's own files", {}, true},
        {"a file", {.alsa_config_path = conf}, true},
        {"a missing file", {.alsa_config_path = (dir / "none").string()}, true},
        {"a folder", {.alsa_config_path = dir.string()}, true},
        {"/dev/zero", {.alsa_config_path = "/dev/zero"}, false},
        {"a pipe", {.alsa_config_path = pipe}, false},
        {"a pipe second, after a colon", {.alsa_config_path = conf + ":" + pipe}, false},
        {"a pipe second, after a space", {.alsa_config_path = conf + " " + pipe}, false},
        {"alsa.conf a pipe in ALSA_CONFIG_DIR",
         {.alsa_config_dir = (dir / "fifo_dir").string()},
         false},
        {"a relative ALSA_CONFIG_DIR, which ALSA ignores", {.alsa_config_dir = "fifo_dir"}, true},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(alsa_configuration_bounded(c.env), c.bounded);
    }
    fs::remove_all(dir);
}

}  // namespace
