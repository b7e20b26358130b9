#pragma once

#include "kestrim/console/console.hpp"
#include "kestrim/expert/answer_store.hpp"
#include "kestrim/expert/outcome.hpp"

namespace kestrim::expert {

// The main sequence: empties the answers, shows the three introductory windows, each closed by
// a key, and plays the first scene, inside which the whole story runs. Completes once an
// ending has returned; fails when a read is abandoned.
[[nodiscard]] Outcome run_story(console::Console& console, AnswerStore& answers);

}  // namespace kestrim::expert
