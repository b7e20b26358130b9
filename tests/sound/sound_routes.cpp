#include "sound_routes.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

namespace kestrim::sound_test {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The command lines and server configurations below spell 48000 out again, so they must change
// together with this.
constexpr unsigned record_rate = 48000;
// The null sinks' name; their monitors are what is recorded.
constexpr const char* sink_name = "kestrim";
// How long a server may take to come up, or a recorder to connect, on a loaded machine.
constexpr auto start_timeout = milliseconds{10'000};
// After the speaker has gone: what a server still holds of the stream reaches the sink.
constexpr auto server_tail = milliseconds{400};

std::optional<fs::path> find_program(const std::string& name) {
    // The same folders in the same order as the PATH in env(); the test's own PATH is not
    // consulted. The first executable match wins.
    for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"}) {
        const fs::path p = fs::path(dir) / name;
        if (access(p.c_str(), X_OK) == 0) {
            return p;
        }
    }
    return std::nullopt;
}

// ALSA's plugins live in a folder of the library's own architecture.
bool alsa_plugin_installed(const std::string& type) {
    const std::string file = "libasound_module_pcm_" + type + ".so";
    std::error_code ec;
    if (fs::exists(fs::path("/usr/lib/alsa-lib") / file, ec)) {
        return true;
    }
    // Looks one level down, as in /usr/lib/x86_64-linux-gnu/alsa-lib. With `ec`, a folder that
    // cannot be opened gives an empty range instead of an exception.
    for (const auto& entry : fs::directory_iterator("/usr/lib", ec)) {
        if (fs::exists(entry.path() / "alsa-lib" / file, ec)) {
            return true;
        }
    }
    return false;
}

// The condition is asked before the clock, so it is tried at least once even with a zero timeout,
// and once more after the last sleep. A slow `ready` is not interrupted: the limit is looked at
// only between calls.
bool wait_for(const std::function<bool()>& ready, milliseconds timeout) {
    const auto limit = Clock::now() + timeout;
    while (!ready()) {
        if (Clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds{20});
    }
    return true;
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Joins little-endian byte pairs: 0x34 0x12 gives 0x1234, and 0xFE 0xFF gives -2. An odd last byte
// is dropped, so 5 bytes give 2 samples.
std::vector<std::int16_t> samples_of(const char* bytes, std::size_t size) {
    std::vector<std::int16_t> samples(size / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto lo = static_cast<unsigned char>(bytes[2 * i]);
        const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    }
    return samples;
}

std::vector<char> read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::uint32_t le32(const std::vector<char>& b, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
    }
    return v;
}

// A mono 16-bit PCM WAV file. A data chunk whose size was never filled in runs to the end.
std::optional<Recording> read_wav(const fs::path& file, std::string& why) {
    const std::vector<char> b = read_bytes(file);
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
        std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        why = "not a WAV file: " + file.string();
        return std::nullopt;
    }
    Recording rec;
    // Walks the chunks after the 12-byte header: an id of 4 bytes, a size of 4, then the body. The
    // condition keeps the whole chunk head inside the file, so `body` cannot exceed b.size() and
    // the subtraction below cannot wrap.
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::string id(b.data() + at, 4);
        const std::size_t size = le32(b, at + 4);
        const std::size_t body = at + 8;
        if (id == "fmt " && body + 16 <= b.size()) {
            // Two 16-bit fields are read as one word and the upper one is kept: 0x00010001 means 1
            // channel. The bits per sample are the upper half of their word in the same way.
            const unsigned channels = le32(b, body) >> 16;
            const unsigned bits = le32(b, body + 12) >> 16;
            rec.rate = le32(b, body + 4);
            if (channels != 1 || bits != 16) {
                why = "the recording is not mono 16-bit";
                return std::nullopt;
            }
        } else if (id == "data") {
            // The stated size is capped by what the file holds: 0xFFFFFFFF with 19200 bytes left
            // gives 19200 bytes, or 9600 samples.
            const std::size_t n = std::min(size, b.size() - body);
            rec.samples = samples_of(b.data() + body, n);
            return rec;
        }
        // Chunks start at even offsets, so an odd size is followed by a padding byte: a body at 20
        // with size 5 leads to 26.
        at = body + size + (size & 1U);
    }
    why = "no data in the WAV file";
    return std::nullopt;
}

std::string file_plugin(const fs::path& raw) {
    return R"({ type file slave.pcm { type null } file ")" + raw.string() + R"(" format "raw" })";
}

// ALSA's file plugin over a null device: every sample written, with no sound card.
class FileRoute final : public SoundRoute {
public:
    explicit FileRoute(const AlsaConfig& config) : raw_(config.dir() / "tune.raw") {
        config.set_default(file_plugin(raw_));
    }
    bool start_recording(std::string& /*why*/) override { return true; }
    std::optional<Recording> finish_recording(std::string& /*why*/) override {
        const std::vector<char> b = read_bytes(raw_);
        // A raw file states no format, so this holds only while the stream written is 48000 Hz,
        // mono and 16-bit little-endian.
        return Recording{.rate = record_rate, .samples = samples_of(b.data(), b.size())};
    }

private:
    fs::path raw_;
};

// A server that speaks PulseAudio's protocol on a socket of its own, in a private runtime
// folder and home, so that it neither meets a session's server nor needs a session bus.
// parecord records its null sink's monitor.
class PulseProtocolRoute : public SoundRoute {
public:
    // Only folders are made here. socket() is pure virtual in this class and env() needs it, so
    // servers are launched later, from the derived class's start().
    explicit PulseProtocolRoute(const AlsaConfig& config) : dir_(config.dir()) {
        fs::create_directories(home());
        fs::create_directories(runtime());
        fs::permissions(runtime(), fs::perms::owner_all);
    }

    bool start_recording(std::string& why) override {
        recorder_ = std::make_unique<Child>(
            std::vector<std::string>{"parecord", "--device=" + std::string(sink_name) + ".monitor",
                                     "--rate=48000", "--channels=1", "--format=s16le",
                                     "--latency-msec=10", "--file-format=wav",
                                     (dir_ / "tune.wav").string()},
            env(), dir_ / "parecord.log");
        // Recording has settled once a fifth of a second of samples has reached the file: a
        // recorder's stream loses a stretch at first while the server sets its latency.
        const fs::path wav = dir_ / "tune.wav";
        if (!wait_for(
                [&wav] {
                    std::error_code ec;
                    // 44 bytes of WAV header plus 48000 * 2 / 5 = 19200 bytes, which is 9600
                    // samples or 0.2 s. `ec` must be tested too: on an error file_size returns the
                    // largest value, which passes the comparison.
                    return fs::file_size(wav, ec) > 44 + record_rate * 2 / 5 && !ec;
                },
                start_timeout)) {
            why = "parecord did not start: " + read_text(dir_ / "parecord.log");
            return false;
        }
        return true;
    }

    std::optional<Recording> finish_recording(std::string& why) override {
        std::this_thread::sleep_for(server_tail);
        // SIGINT, so that parecord finishes the file.
        recorder_->stop(SIGINT);

        // stop() has waited for parecord to exit, so the file is complete by now.
        return read_wav(dir_ / "tune.wav", why);
    }

    void freeze(bool frozen) override {
        // Covers everything launched through start(), the session bus and session manager
        // included. The recorder is not in this list and keeps running.
        for (const auto& server : servers_) {
            server->signal(frozen ? SIGSTOP : SIGCONT);
        }
    }

    bool servers_running() override {
        return std::all_of(servers_.begin(), servers_.end(),
                           [](const auto& server) { return server->running(); });
    }

protected:
    [[nodiscard]] fs::path home() const { return dir_ / "home"; }
    [[nodiscard]] fs::path runtime() const { return dir_ / "run"; }
    [[nodiscard]] const fs::path& dir() const { return dir_; }
    [[nodiscard]] virtual fs::path socket() const = 0;

    [[nodiscard]] std::vector<std::string> env() const {
        // This is the whole environment; nothing is inherited. With no LANG or LC_ALL pactl
        // answers in untranslated English, which wait_ready() depends on.
        return {"PATH=/usr/local/bin:/usr/bin:/bin",
                "HOME=" + home().string(),
                "XDG_RUNTIME_DIR=" + runtime().string(),
                "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                "PULSE_SERVER=unix:" + socket().string(),
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime() / "bus").string()};
    }

    void start(std::vector<std::string> argv, const std::string& log) {
        servers_.push_back(std::make_unique<Child>(argv, env(), dir_ / log));
    }

    // pactl's output, or nothing when it failed.
    [[nodiscard]] std::string pactl(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{"pactl"};
        argv.insert(argv.end(), args.begin(), args.end());
        const fs::path out = dir_ / "pactl.out";
        {
            // The inner block ends the child before its output is read: normally it has exited,
            // and after a timeout the destructor sends SIGTERM and waits for it.
            Child run(argv, env(), out);
            static_cast<void>(wait_for([&run] { return !run.running(); }, start_timeout));
        }
        return read_text(out);
    }

    // The server is up once it answers and its default sink is the null sink (a session
    // manager, where there is one, has looked at the sinks).
    [[nodiscard]] bool wait_ready(std::string& why) {
        if (wait_for(
                [this] {
                    // The literal must match sink_name. While the server is still coming up the
                    // text is not found and the polling goes on.
                    return pactl({"info"}).find("Default Sink: kestrim") != std::string::npos;
                },
                start_timeout)) {
            return true;
        }
        why = "the server did not come up; pactl info says: " + pactl({"info"});
        return false;
    }

    void alsa_to_pulse(const AlsaConfig& config) const {
        config.set_default(R"({ type pulse server "unix:)" + socket().string() + R"(" device ")" +
                           sink_name + R"(" })");
    }

private:
    fs::path dir_;
    std::vector<std::unique_ptr<Child>> servers_;
    // Declared last and so destroyed first: the recorder is gone before the servers are stopped.
    std::unique_ptr<Child> recorder_;
};

class PulseAudioRoute final : public PulseProtocolRoute {
public:
    explicit PulseAudioRoute(const AlsaConfig& config) : PulseProtocolRoute(config) {}

    bool start(const AlsaConfig& config, std::string& why) {
        // A configuration of its own: no sound card is looked for, no cookie is needed.
        const fs::path conf = dir() / "pulse.pa";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the server is launched.
        std::ofstream(conf) << "load-module module-null-sink sink_name=" << sink_name
                            << " rate=48000 channels=1\n"
                            << "set-default-sink " << sink_name << "\n"
                            << "load-module module-native-protocol-unix auth-anonymous=1 socket="
                            << socket().string() << "\n";
        // -n: no default script; the server stays in the foreground of its own process and
        // never exits while idle. Run by root it warns, and runs all the same.
        PulseProtocolRoute::start(
            {"pulseaudio", "-n", "-F", conf.string(), "--daemonize=no", "--exit-idle-time=-1",
             "--use-pid-file=no", "--system=no", "--log-target=stderr"},
            "pulseaudio.log");
        alsa_to_pulse(config);
        if (!wait_ready(why)) {
            why += read_text(dir() / "pulseaudio.log");
            return false;
        }
        return true;
    }

private:
    [[nodiscard]] fs::path socket() const override { return runtime() / "native"; }
};

// PipeWire with its session manager and its PulseAudio server, the null sink added to its
// configuration. The speaker reaches it through ALSA's pulse plugin or through PipeWire's own.
class PipeWireRoute final : public PulseProtocolRoute {
public:
    PipeWireRoute(const AlsaConfig& config, bool native)
        : PulseProtocolRoute(config), native_(native) {}

    bool start(const AlsaConfig& config, std::string& why) {
        // env() sets XDG_CONFIG_HOME to this config folder, and PipeWire adds the files in its
        // pipewire.conf.d to its own configuration.
        const fs::path conf_d = dir() / "config" / "pipewire" / "pipewire.conf.d";
        fs::create_directories(conf_d);
        std::ofstream(conf_d / "kestrim-null-sink.conf")
            << "context.objects = [\n  { factory = adapter args = {\n"
            << "      factory.name = support.null-audio-sink\n"
            << "      node.name = \"" << sink_name << "\"\n"
            << "      media.class = \"Audio/Sink\"\n"
            << "      audio.position = [ MONO ]\n      audio.rate = 48000\n  } }\n]\n";
        // WirePlumber quits without a session bus: it gets one of its own.
        PulseProtocolRoute::start({"dbus-daemon", "--session", "--nofork",
                                   "--address=unix:path=" + (runtime() / "bus").string()},
                                  "dbus.log");
        PulseProtocolRoute::start({"pipewire"}, "pipewire.log");
        // The session manager and the PulseAudio server connect to this socket, so they are
        // started only once it exists.
        if (!wait_for([this] { return fs::exists(runtime() / "pipewire-0"); }, start_timeout)) {
            why = "pipewire did not start: " + read_text(dir() / "pipewire.log");
            return false;
        }
        PulseProtocolRoute::start({"wireplumber"}, "wireplumber.log");
        PulseProtocolRoute::start({"pipewire-pulse"}, "pipewire-pulse.log");
        // Only the speaker's way in differs. pactl and parecord speak the PulseAudio protocol in
        // both cases, so pipewire-pulse runs for the native route too.
        if (native_) {
            config.set_default(R"({ type pipewire server ")" + (runtime() / "pipewire-0").string() +
                               R"(" playback_node ")" + sink_name + R"(" })");
        } else {
            alsa_to_pulse(config);
        }
        if (!wait_ready(why)) {
            why += read_text(dir() / "wireplumber.log") + read_text(dir() / "pipewire-pulse.log");
            return false;
        }
        return true;
    }

private:
    [[nodiscard]] fs::path socket() const override { return runtime() / "pulse" / "native"; }
    bool native_;
};

}  // namespace

const char* route_name(Route route) {
    switch (route) {
        case Route::file_plugin:
            return "FilePlugin";
        case Route::pulseaudio:
            return "PulseAudio";
        case Route::pipewire_pulse:
            return "PipeWireThroughPulse";
        case Route::pipewire_alsa:
            return "PipeWireThroughItsAlsaPlugin";
    }
    return "unknown";
}

AlsaConfig::AlsaConfig() {
    std::string pattern = (fs::temp_directory_path() / "kestrim-sound-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
        dir_ = pattern;
    }
    for (auto& [name, value] : saved_) {
        if (const char* old = std::getenv(name)) {
            value = old;
        }
    }
}

// The sound libraries in this process (ALSA's pulse plugin's libpulse) make their files in
// the configuration's folder, not in the user's home.
void AlsaConfig::set_default(const std::string& pcm) const {
    const fs::path conf = dir_ / "asound.conf";
    std::ofstream(conf) << "pcm.!default " << pcm << "\n";
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
}

AlsaConfig::~AlsaConfig() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const fs::path& log) {
    const std::optional<fs::path> program = find_program(argv.at(0));
    if (!program) {
        return;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in the order they were added: stdout must already be the log when stderr is
    // made a copy of it.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The error number is the return value, not errno. After a failure pid_ has no defined value,
    // so it is reset for running() to see no process.
    if (posix_spawn(&pid_, program->c_str(), &actions, nullptr, args.data(), envp.data()) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
    stop(SIGTERM);
}

// Asks without blocking, and reaps the child if it has exited. Clearing pid_ then keeps a later
// signal from reaching another process given the same number. A child halted by SIGSTOP still
// counts as running, since WUNTRACED is not passed.
bool Child::running() {
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void Child::signal(int sig) {
    if (running()) {
        kill(pid_, sig);
    }
}

// Blocks until the child has exited, with no time limit. A second call finds no child and returns
// at once.
void Child::stop(int sig) {
    if (!running()) {
        return;
    }
    kill(pid_, SIGCONT);  // a stopped program takes its signal once it goes on
    kill(pid_, sig);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

std::optional<std::string> route_missing(Route route) {
    std::vector<std::string> programs;
    std::string plugin = "pulse";
    switch (route) {
        case Route::file_plugin:
            return std::nullopt;
        case Route::pulseaudio:
            programs = {"pulseaudio", "pactl", "parecord"};
            break;
        case Route::pipewire_alsa:
            // This route needs the same programs as the next and differs only in the plugin, so it
            // sets that and falls through.
            plugin = "pipewire";
            [[fallthrough]];
        case Route::pipewire_pulse:
            programs = {"pipewire",    "pipewire-pulse", "wireplumber",
                        "dbus-daemon", "pactl",          "parecord"};
            break;
    }
    // The first gap found is reported, not a full list.
    for (const std::string& p : programs) {
        if (!find_program(p)) {
            return p + " is not installed";
        }
    }
    if (!alsa_plugin_installed(plugin)) {
        return "ALSA's " + plugin + " plugin is not installed" +
               (plugin == "pipewire" ? " (pipewire-alsa; Debian 12 keeps it and pulseaudio apart)"
                                     : " (libasound2-plugins)");
    }
    return std::nullopt;
}

std::unique_ptr<SoundRoute> open_route(Route route, const AlsaConfig& config, std::string& why) {
    switch (route) {
        case Route::file_plugin:
            return std::make_unique<FileRoute>(config);
        case Route::pulseaudio: {
            auto r = std::make_unique<PulseAudioRoute>(config);
            // On failure `r` goes out of scope here and its destructor stops the servers already
            // started, while `why` keeps the cause.
            return r->start(config, why) ? std::move(r) : nullptr;
        }
        case Route::pipewire_pulse:
        case Route::pipewire_alsa: {
            auto r = std::make_unique<PipeWireRoute>(config, route == Route::pipewire_alsa);
            return r->start(config, why) ? std::move(r) : nullptr;
        }
    }
    // Reached only for a value outside the enumerators; `why` is then left as it was.
    return nullptr;
}

}  // namespace kestrim::sound_test
