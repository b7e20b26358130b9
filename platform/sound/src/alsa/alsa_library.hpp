#pragma once

#include <alsa/asoundlib.h>

namespace kestrim::platform {

// The ALSA functions the sound device calls, looked up in the library when a device is first
// opened. The build needs ALSA's headers only: a program whose sound is off never loads the
// library (nor its configuration), and a machine without it plays the tunes in silence.
struct AlsaLibrary {
    decltype(&snd_lib_error_set_handler) lib_error_set_handler = nullptr;
    decltype(&snd_pcm_open) pcm_open = nullptr;
    decltype(&snd_pcm_close) pcm_close = nullptr;
    decltype(&snd_pcm_hw_params_malloc) hw_params_malloc = nullptr;
    decltype(&snd_pcm_hw_params_free) hw_params_free = nullptr;
    decltype(&snd_pcm_hw_params_any) hw_params_any = nullptr;
    decltype(&snd_pcm_hw_params_set_rate_resample) hw_params_set_rate_resample = nullptr;
    decltype(&snd_pcm_hw_params_set_access) hw_params_set_access = nullptr;
    decltype(&snd_pcm_hw_params_set_format) hw_params_set_format = nullptr;
    decltype(&snd_pcm_hw_params_set_channels) hw_params_set_channels = nullptr;
    decltype(&snd_pcm_hw_params_set_rate_near) hw_params_set_rate_near = nullptr;
    decltype(&snd_pcm_hw_params_set_buffer_time_near) hw_params_set_buffer_time_near = nullptr;
    decltype(&snd_pcm_hw_params_set_period_time_near) hw_params_set_period_time_near = nullptr;
    decltype(&snd_pcm_hw_params) hw_params = nullptr;
    decltype(&snd_pcm_hw_params_get_buffer_size) hw_params_get_buffer_size = nullptr;
    decltype(&snd_pcm_hw_params_get_period_size) hw_params_get_period_size = nullptr;
    decltype(&snd_pcm_sw_params_malloc) sw_params_malloc = nullptr;
    decltype(&snd_pcm_sw_params_free) sw_params_free = nullptr;
    decltype(&snd_pcm_sw_params_current) sw_params_current = nullptr;
    decltype(&snd_pcm_sw_params_set_start_threshold) sw_params_set_start_threshold = nullptr;
    decltype(&snd_pcm_sw_params_set_avail_min) sw_params_set_avail_min = nullptr;
    decltype(&snd_pcm_sw_params) sw_params = nullptr;
    decltype(&snd_pcm_writei) pcm_writei = nullptr;
    decltype(&snd_pcm_wait) pcm_wait = nullptr;
    decltype(&snd_pcm_recover) pcm_recover = nullptr;
    decltype(&snd_pcm_state) pcm_state = nullptr;
    decltype(&snd_pcm_drop) pcm_drop = nullptr;
    decltype(&snd_pcm_prepare) pcm_prepare = nullptr;
    decltype(&snd_pcm_delay) pcm_delay = nullptr;
};

// The library, loaded on the first call and kept to the process's end (its plugins and their
// threads stay in it); nothing when it, or one of the functions, is missing. Safe to call from
// several threads at once.
[[nodiscard]] const AlsaLibrary* alsa_library();

}  // namespace kestrim::platform
