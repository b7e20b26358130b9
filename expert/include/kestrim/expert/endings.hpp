#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "kestrim/console/console.hpp"
#include "kestrim/expert/outcome.hpp"

namespace kestrim::expert {

// The seven plain endings; "SUPER TARGET", which asks for a name, has a procedure of its own.
enum class EndingId : std::uint8_t {
    dorm_bathrooms,
    poison_control,
    fingernail_polish,
    happy_birthday,
    professional_bowler,
    little_teapot,
    called_to_serve,
};
inline constexpr std::size_t plain_ending_count = 7;

// Stands for the "SUPER TARGET" ending where a scene names what an answer leads to.
struct RoommateEnding {
    friend constexpr bool operator==(RoommateEnding, RoommateEnding) = default;
};

struct Ending {
    std::string_view header;
    // Text and frame alike.
    console::TextAttribute attribute;
    // Each begins with "\n" and fits the 78-column inside, so every line takes a row of its own.
    std::span<const std::string_view> lines;
    int note_count = 6;
};

// One note of the closing tune, handed to play_tone as it stands.
struct JingleNote {
    console::Hertz frequency;
    console::Hundredths duration;
};

// The closing tune: C, C, D, C, E, F.
inline constexpr std::array<JingleNote, 6> jingle_notes{{
    {.frequency = console::Hertz{523}, .duration = console::Hundredths{75}},
    {.frequency = console::Hertz{523}, .duration = console::Hundredths{50}},
    {.frequency = console::Hertz{587}, .duration = console::Hundredths{50}},
    {.frequency = console::Hertz{523}, .duration = console::Hundredths{75}},
    {.frequency = console::Hertz{659}, .duration = console::Hundredths{50}},
    {.frequency = console::Hertz{698}, .duration = console::Hundredths{50}},
}};

inline constexpr std::string_view the_end = "\n\t\t\tTHE END";

[[nodiscard]] const Ending& ending(EndingId id);
[[nodiscard]] std::span<const Ending> plain_endings();
// Every ending covers the whole screen in its own colour.
[[nodiscard]] console::WindowSpec ending_window(const Ending& ending);

// The fixed texts of "SUPER TARGET" and its three closing lines, for whoever checks the texts.
inline constexpr std::string_view roommate_header = "SUPER TARGET";
inline constexpr console::TextAttribute roommate_attribute{0x09};
[[nodiscard]] std::span<const std::string_view> roommate_closing_lines();

// Writes the ending, "THE END" and the tune, then empties the answers. Never fails.
[[nodiscard]] Outcome play_ending(StoryContext& story, const Ending& ending);
// Asks for the roommate's name and writes it into the story three times; after the tune it
// waits for a key and clears its window. Fails when the name or that key is abandoned.
[[nodiscard]] Outcome play_roommate_ending(StoryContext& story);
// Plays the first note_count notes of jingle_notes, one right after the other.
void play_jingle(console::Console& console, int note_count);

}  // namespace kestrim::expert
