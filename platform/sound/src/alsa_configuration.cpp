#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "kestrim/sound/sound_choice.hpp"

namespace kestrim::platform {

namespace {

// ALSA's own folder, and the name of its first file there.
constexpr std::string_view alsa_default_dir = "/usr/share/alsa";
constexpr std::string_view alsa_top_file = "alsa.conf";

// The files ALSA reads first, as it finds them: ALSA_CONFIG_PATH's names, split at colons and
// spaces up to the first empty one; else alsa.conf in ALSA_CONFIG_DIR, which it takes only
// when absolute.
std::vector<std::string> first_files(const SoundEnvironment& env) {
    std::vector<std::string> files;
    if (env.alsa_config_path && !env.alsa_config_path->empty()) {
        std::string_view rest = *env.alsa_config_path;
        for (;;) {
            const std::size_t end = rest.find_first_of(": ");
            if (end == 0) {
                break;
            }
            files.emplace_back(rest.substr(0, end));
            if (end == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(end + 1);
        }
        return files;
    }
    const bool dir_taken = env.alsa_config_dir && env.alsa_config_dir->starts_with('/');
    files.push_back(
        std::string{dir_taken ? std::string_view{*env.alsa_config_dir} : alsa_default_dir} + "/" +
        std::string{alsa_top_file});
    return files;
}

// Whether reading `file` comes to an end. ALSA skips a file it cannot find; a name under the
// home folder (~) it expands itself, from the user's own files.
bool has_an_end(const std::string& file) {
    if (file.starts_with('~')) {
        return true;
    }
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        return true;
    }
    return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

}  // namespace

bool alsa_configuration_bounded(const SoundEnvironment& env) {
    return std::ranges::all_of(first_files(env), has_an_end);
}

}  // namespace kestrim::platform
