#pragma once

#include <exception>
#include <source_location>
#include <string_view>

namespace kestrim::console {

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
    ConsoleError(ErrorNumber number, std::source_location where) : number_(number), where_(where) {}
    [[nodiscard]] ErrorNumber number() const { return number_; }
    [[nodiscard]] const std::source_location& where() const { return where_; }
    [[nodiscard]] const char* what() const noexcept override;

private:
    ErrorNumber number_;
    std::source_location where_;
};

// Thrown at a keyboard check once a break has been requested: an orderly, silent stop.
class BreakRequest : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "break requested"; }
};

}  // namespace kestrim::console
