#include "kestrim/devices/terminfo.hpp"

#include <cstdint>
#include <string>

// Last: the library's header defines a macro for every capability name.
#include <term.h>

namespace kestrim::platform {
namespace {

// A string capability is absent as a null pointer and cancelled as the pointer value -1.
const char* string_of(const char* capability) {
    const char* value = tigetstr(capability);
    return value != nullptr && reinterpret_cast<std::intptr_t>(value) != -1 ? value : nullptr;
}

bool has_string(const char* capability) {
    return string_of(capability) != nullptr;
}

// The capability's value, copied before the entry is freed; empty when it has none.
std::string copy_of(const char* capability) {
    const char* value = string_of(capability);
    return value != nullptr ? std::string{value} : std::string{};
}

}  // namespace

std::optional<TerminfoEntry> read_terminfo(const std::string& name) {
    if (name.empty()) {
        return std::nullopt;  // the library would take that to mean TERM
    }
    // With somewhere to put the error, setupterm reports it instead of printing and exiting.
    // No descriptor: nothing is asked of a terminal, only the database is read.
    int error = 0;
    if (setupterm(name.c_str(), -1, &error) != 0) {
        return error == 1 ? std::optional<TerminfoEntry>{TerminfoEntry{}} : std::nullopt;
    }
    const int colors = tigetnum("colors");
    const TerminfoEntry entry{.cursor_addressing = has_string("cup"),
                              .erase_characters = has_string("ech"),
                              .background_color_erase = tigetflag("bce") > 0,
                              .colors = colors > 0 ? colors : 0,
                              .acsc = copy_of("acsc"),
                              .smacs = copy_of("smacs"),
                              .rmacs = copy_of("rmacs"),
                              .enacs = copy_of("enacs")};
    del_curterm(cur_term);
    return entry;
}

}  // namespace kestrim::platform
