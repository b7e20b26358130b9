#pragma once

#include <exception>
#include <string_view>

namespace kestrim::console {

// The story step that called a console operation: its file and line, taken at the call site
// by the default argument `StepLocation::current()`. Not std::source_location, which clang 14
// cannot build with the standard library of this platform.
class StepLocation {
public:
    [[nodiscard]] static constexpr StepLocation current(const char* file = __builtin_FILE(),
                                                        int line = __builtin_LINE()) {
        return StepLocation{file, line};
    }
    [[nodiscard]] constexpr const char* file_name() const { return file_; }
    [[nodiscard]] constexpr int line() const { return line_; }

private:
    constexpr StepLocation(const char* file, int line) : file_(file), line_(line) {}
    const char* file_;
    int line_;
};

// The numbered errors by which the console reports misuse. Each ends the run with a report
// and the number modulo 256 as exit code.
enum class ErrorNumber : int {
    out_of_memory = 1002,
    bad_rectangle = 1201,
    bad_window_number = 1203,
    too_many_windows = 1205,
    no_window_to_remove = 1209,
};

[[nodiscard]] constexpr int exit_code_for(ErrorNumber n) {
    return static_cast<int>(n) % 256;
}

[[nodiscard]] std::string_view describe(ErrorNumber n);

// Thrown by a console operation on misuse; carries the number and the caller's step.
class ConsoleError : public std::exception {
public:
    ConsoleError(ErrorNumber number, StepLocation where) : number_(number), where_(where) {}
    [[nodiscard]] ErrorNumber number() const { return number_; }
    [[nodiscard]] const StepLocation& where() const { return where_; }
    [[nodiscard]] const char* what() const noexcept override;

private:
    ErrorNumber number_;
    StepLocation where_;
};

// Thrown at a keyboard check once a break has been requested: an orderly, silent stop.
class BreakRequest : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "break requested"; }
};

}  // namespace kestrim::console
