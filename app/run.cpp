#include "run.hpp"

#include <new>
#include <optional>
#include <string_view>

#include "kestrim/console/console.hpp"
#include "kestrim/console/errors.hpp"
#include "kestrim/expert/answer_store.hpp"
#include "kestrim/expert/story.hpp"

namespace kestrim::app {
namespace {

constexpr std::string_view fail_message = "\nProgram terminated with fail";

// The report names the story module by its source file's stem: ".../src/scenes.cpp" gives
// "scenes".
std::string_view module_name(const console::StepLocation& where) {
    std::string_view name = where.file_name();
    if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    if (const auto dot = name.find_last_of('.'); dot != std::string_view::npos && dot > 0) {
        name = name.substr(0, dot);
    }
    return name;
}

int report(console::Console& console, console::ErrorNumber number,
           const console::StepLocation& where) {
    console.show_error_report(number, module_name(where), where.line());
    return console::exit_code_for(number);
}

int run_guarded(console::Console& console, expert::AnswerStore& answers) {
    try {
        if (expert::run_story(console, answers) == expert::Outcome::failed) {
            // Writing checks for a break too, so this stays inside the guard.
            console.write_text(fail_message);
        }
        return 0;
    } catch (const console::BreakRequest&) {
        return 0;
    } catch (const console::ConsoleError& error) {
        return report(console, error.number(), error.where());
    } catch (const std::bad_alloc&) {
        // The allocation that failed does not say which step made it; the report names the guard.
        return report(console, console::ErrorNumber::out_of_memory,
                      console::StepLocation::current());
    }
}

}  // namespace

int run_program(console::Devices devices) {
    std::optional<console::Console> console;
    try {
        console.emplace(devices);
    } catch (const std::bad_alloc&) {
        // Without a console there is nowhere to report to.
        return console::exit_code_for(console::ErrorNumber::out_of_memory);
    }
    // The run owns the program's one answer store.
    expert::AnswerStore answers;
    const int code = run_guarded(*console, answers);
    console->finish();
    return code;
}

}  // namespace kestrim::app
