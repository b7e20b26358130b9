#include "kestrim/platform/process_environment.hpp"

#include <cstdlib>

namespace kestrim::platform {
namespace {

std::optional<std::string> variable(const char* name) {
    // Read once at start-up, before any other thread exists.
    const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    if (v == nullptr) {
        return std::nullopt;
    }
    return std::string{v};
}

}  // namespace

Environment environment_from_process() {
    return {.term = variable("TERM"),
            .colorterm = variable("COLORTERM"),
            .no_color = variable("NO_COLOR"),
            .escdelay = variable("ESCDELAY"),
            .tmux = variable("TMUX")};
}

}  // namespace kestrim::platform
