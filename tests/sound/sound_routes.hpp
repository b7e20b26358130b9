#pragma once

// The ways from ALSA's "default" device to a recording of what was played: ALSA's file plugin,
// and the sound servers of a desktop (PulseAudio, PipeWire), each started here on a private
// runtime folder with a null sink whose monitor is recorded.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrim::sound_test {

namespace fs = std::filesystem;

enum class Route { file_plugin, pulseaudio, pipewire_pulse, pipewire_alsa };

[[nodiscard]] const char* route_name(Route route);

struct Recording {
    unsigned rate = 0;
    std::vector<std::int16_t> samples;  // mono
};

// A scratch folder, and ALSA's configuration path and the sound libraries' configuration
// folder pointed into it while the object lives.
class AlsaConfig {
public:
    AlsaConfig();
    AlsaConfig(const AlsaConfig&) = delete;
    AlsaConfig& operator=(const AlsaConfig&) = delete;
    ~AlsaConfig();

    // Makes `pcm` the whole configuration's "default" device.
    void set_default(const std::string& pcm) const;
    [[nodiscard]] const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
    // The variables it sets, as they were before.
    std::array<std::pair<const char*, std::optional<std::string>>, 2> saved_{
        {{"ALSA_CONFIG_PATH", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}}};
};

// A program run in the background, with standard output and error in a log file; stopped
// with SIGTERM when the object goes, if it has not been stopped before.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const fs::path& log);
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    [[nodiscard]] bool started() const { return pid_ > 0; }
    [[nodiscard]] bool running();
    // Sends `sig` and waits for the program to end.
    void stop(int sig);
    // Sends `sig` (SIGSTOP, SIGCONT) and goes on.
    void signal(int sig);

private:
    pid_t pid_ = -1;
};

// One route, set up: ALSA's "default" device points into it, and it records what is played.
class SoundRoute {
public:
    virtual ~SoundRoute() = default;
    // Starts recording; false, with the reason, when it cannot.
    [[nodiscard]] virtual bool start_recording(std::string& why) = 0;
    // Ends the recording once the speaker has gone, and gives what was heard.
    [[nodiscard]] virtual std::optional<Recording> finish_recording(std::string& why) = 0;
    // Stops the route's servers where they stand (SIGSTOP), or lets them go on; a route
    // without a server has nothing to stop.
    virtual void freeze(bool /*frozen*/) {}
    // Whether every server of the route is still running.
    [[nodiscard]] virtual bool servers_running() { return true; }
};

// Why the route cannot be tried on this machine (a package it needs is not installed), or
// nothing when it can.
[[nodiscard]] std::optional<std::string> route_missing(Route route);

// Sets the route up under `config`; nothing, with the reason, when its server does not start.
[[nodiscard]] std::unique_ptr<SoundRoute> open_route(Route route, const AlsaConfig& config,
                                                     std::string& why);

}  // namespace kestrim::sound_test
