#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "kestrim/console/console.hpp"
#include "kestrim/expert/answer_store.hpp"
#include "kestrim/expert/endings.hpp"
#include "kestrim/expert/outcome.hpp"

namespace kestrim::expert {

enum class SceneId : std::uint8_t {
    wake_up,
    breakfast,
    sleep_late,
    afg,
    foreign_exchange,
    late_to_class,
    finish_early,
};
inline constexpr std::size_t scene_count = 7;

// Where an answer leads: another scene, a plain ending or the roommate's ending.
using Next = std::variant<SceneId, EndingId, RoommateEnding>;

// Decides what runs again after an invalid key. Every level shows the same scene again; they
// differ in which step brings it back. The names are the story's own and count the scene's
// depth in the tree of questions: level 1 is the first question, level 2 the second, and the
// third question has two branches, 3a below "breakfast" and 3b below "sleep_late".
enum class ChoiceLevel : std::uint8_t {
    level_1,   // "wake up": the first scene, from its first step
    level_2,   // "breakfast", "sleep_late": the dispatcher of "wake up"
    level_3a,  // "afg", "foreign_exchange": the dispatcher of "breakfast"
    level_3b,  // "late_to_class", "finish_early": the dispatcher of "sleep_late"
};

struct Scene {
    SceneKey key;
    console::WindowSpec window;
    // The narrative, then the one or two texts of the question.
    std::span<const std::string_view> lines;
    ChoiceLevel level = ChoiceLevel::level_1;
    Next on_a;
    Next on_b;
};

[[nodiscard]] const Scene& scene(SceneId id);
[[nodiscard]] std::span<const Scene> scenes();
[[nodiscard]] const Scene* find_scene(SceneKey key);

// The scene that the main sequence plays after the introduction.
[[nodiscard]] const Scene& first_scene();

inline constexpr console::WindowSpec invalid_choice_window{
    .number = 1,
    .text = console::TextAttribute{0x41},
    .frame = console::TextAttribute{0x4F},
    .header = "OOPS!!!!!",
    .top = console::Row{5},
    .left = console::Col{22},
    .height = 13,
    .width = 38,
};
inline constexpr std::string_view invalid_choice_text = "You need to type an a or b!";

enum class [[nodiscard]] ChoiceResult : std::uint8_t{accepted, rejected, failed};

// Shows the scene, reads its key and goes on with the answer; after an invalid key the scene is
// shown again in place of the rejected showing, as often as it takes.
[[nodiscard]] Outcome play_scene(StoryContext& story, const Scene& scene);
// Stores 'a' or 'b' under the key; any other byte brings up the invalid-choice window.
[[nodiscard]] ChoiceResult handle_choice(StoryContext& story, SceneKey key, std::uint8_t byte);
// The invalid-choice window: shown, closed by any key and removed again.
[[nodiscard]] Outcome show_invalid_choice(console::Console& console);
// Plays what the stored answer of the scene with this key leads to, 'a' looked up first.
[[nodiscard]] Outcome follow_answer(StoryContext& story, SceneKey key);

}  // namespace kestrim::expert
