/*
 * Binds the ALSA functions at run time with dlopen and dlsym, so that callers go through a table
 * of typed pointers instead of linked symbols. The first request runs the load, which opens the
 * library and then fills the table name by name. The outcome is all or nothing: one missing name
 * and the caller gets null, not a partly filled table.
 */
#include "alsa_library.hpp"

#include <dlfcn.h>

#include <optional>

namespace kestrim::platform {

namespace {

// The library's run-time name: the major version whose calls the headers describe.
constexpr const char* library_name = "libasound.so.2";

// Looks `name` up in `handle`: false when it is missing.
template <typename Function>
[[nodiscard]] bool find(void* handle, const char* name, Function& function) {
    void* found = ::dlsym(handle, name);
    // POSIX makes a function's address from dlsym's answer this way.
    function = reinterpret_cast<Function>(found);
    // On a miss the null has already been stored in `function`, so only this result tells the
    // caller not to use it.
    return found != nullptr;
}

// The chain stops at the first missing name and leaves the later pointers null. The cast in find
// accepts any pairing, so a name set against the wrong member still compiles. A member added to
// AlsaLibrary needs its own entry here, or it stays null while the load succeeds.
[[nodiscard]] bool find_all(void* h, AlsaLibrary& a) {
    return find(h, "snd_lib_error_set_handler", a.lib_error_set_handler) &&
           find(h, "snd_pcm_open", a.pcm_open) && find(h, "snd_pcm_close", a.pcm_close) &&
           find(h, "snd_pcm_hw_params_malloc", a.hw_params_malloc) &&
           find(h, "snd_pcm_hw_params_free", a.hw_params_free) &&
           find(h, "snd_pcm_hw_params_any", a.hw_params_any) &&
           find(h, "snd_pcm_hw_params_set_rate_resample", a.hw_params_set_rate_resample) &&
           find(h, "snd_pcm_hw_params_set_access", a.hw_params_set_access) &&
           find(h, "snd_pcm_hw_params_set_format", a.hw_params_set_format) &&
           find(h, "snd_pcm_hw_params_set_channels", a.hw_params_set_channels) &&
           find(h, "snd_pcm_hw_params_set_rate_near", a.hw_params_set_rate_near) &&
           find(h, "snd_pcm_hw_params_set_buffer_time_near", a.hw_params_set_buffer_time_near) &&
           find(h, "snd_pcm_hw_params_set_period_time_near", a.hw_params_set_period_time_near) &&
           find(h, "snd_pcm_hw_params", a.hw_params) &&
           find(h, "snd_pcm_hw_params_get_buffer_size", a.hw_params_get_buffer_size) &&
           find(h, "snd_pcm_hw_params_get_period_size", a.hw_params_get_period_size) &&
           find(h, "snd_pcm_sw_params_malloc", a.sw_params_malloc) &&
           find(h, "snd_pcm_sw_params_free", a.sw_params_free) &&
           find(h, "snd_pcm_sw_params_current", a.sw_params_current) &&
           find(h, "snd_pcm_sw_params_set_start_threshold", a.sw_params_set_start_threshold) &&
           find(h, "snd_pcm_sw_params_set_avail_min", a.sw_params_set_avail_min) &&
           find(h, "snd_pcm_sw_params", a.sw_params) && find(h, "snd_pcm_writei", a.pcm_writei) &&
           find(h, "snd_pcm_wait", a.pcm_wait) && find(h, "snd_pcm_recover", a.pcm_recover) &&
           find(h, "snd_pcm_state", a.pcm_state) && find(h, "snd_pcm_drop", a.pcm_drop) &&
           find(h, "snd_pcm_prepare", a.pcm_prepare) && find(h, "snd_pcm_delay", a.pcm_delay);
}

[[nodiscard]] std::optional<AlsaLibrary> load() {
    // Never closed: the library's plugins, loaded by it, and their threads live on in it.
    void* handle = ::dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    AlsaLibrary library;
    // The handle is tested first because glibc takes a null handle as RTLD_DEFAULT and would
    // search the libraries already loaded.
    if (handle == nullptr || !find_all(handle, library)) {
        return std::nullopt;
    }
    return library;
}

}  // namespace

const AlsaLibrary* alsa_library() {
    // A failed load is kept as well: later calls return null without trying again.
    static const std::optional<AlsaLibrary> library = load();
    return library ? &*library : nullptr;
}

}  // namespace kestrim::platform
