#pragma once

#include <cstdint>

#include "kestrim/console/console.hpp"
#include "kestrim/expert/answer_store.hpp"

namespace kestrim::expert {

// What a story procedure comes to. A run fails only through an abandoned read, and no step of
// the story can take a failed step's place, so every caller hands a failure straight up.
enum class [[nodiscard]] Outcome : std::uint8_t{completed, failed};

// What every story procedure works on: the run's console and its answers.
struct StoryContext {
    console::Console& console;
    AnswerStore& answers;
};

}  // namespace kestrim::expert
