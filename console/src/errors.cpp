/*
 * Maps console error numbers to fixed English phrases, shared by the exception's what() and the
 * console's on-screen error report.
 */
#include "kestrim/console/errors.hpp"

namespace kestrim::console {

std::string_view describe(ErrorNumber n) {
    switch (n) {
        case ErrorNumber::out_of_memory:
            return "not enough memory";
        case ErrorNumber::bad_rectangle:
            return "window off the screen or too small for its frame";
        case ErrorNumber::bad_window_number:
            return "window number outside 1 to 127";
        case ErrorNumber::too_many_windows:
            return "too many windows open";
        case ErrorNumber::no_window_to_remove:
            return "no window open to remove";
    }
    return "unknown console error";
}

const char* ConsoleError::what() const noexcept {
    // data() works as a C string because describe returns only whole string literals, which are
    // null-terminated and outlive the exception.
    return describe(number_).data();
}

}  // namespace kestrim::console
