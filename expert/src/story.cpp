#include "kestrim/expert/story.hpp"

#include <array>
#include <span>
#include <string_view>

#include "kestrim/expert/scenes.hpp"

namespace kestrim::expert {
namespace {

using console::TextAttribute;

struct IntroWindow {
    console::WindowSpec window;
    std::span<const std::string_view> texts;
};

constexpr console::WindowSpec intro_window(std::uint8_t text, std::string_view header) {
    return console::full_screen_window(TextAttribute{text}, TextAttribute{0x0F}, header);
}

// The first text of each window starts where open_window leaves the cursor; the prompt stands
// at the start of a row of its own.
constexpr std::array<std::string_view, 6> welcome_texts{
    "You get to choose your day at KESTRIM.  What do you want to do today?",
    "\nPlease type an a or b for your choice of activity.  Enjoy yourself,",
    "\nbut make sure you get your expert system done, are on time to class,",
    "\nand obey the rules.  You don't want to get sent home!  This is a day",
    "\nthat could change your life as you know it now!\n",
    "\t\t(Press any key)",
};

constexpr std::array<std::string_view, 4> disclaimer_texts{
    "Disclaimer:  No furry animals were harmed in the making of this program.",
    "\nFurthermore, any resemblance to any persons living or dead is purely",
    "\npurposeful.  Any offense taken at this is your own fault.\n",
    "\t\t(Press any key)",
};

constexpr std::array<std::string_view, 2> dedication_texts{
    "This program is dedicated to KESTRIM 1998.  Happy Memories!",
    "\n\t\t\t(Press any key)",
};

constexpr std::array<IntroWindow, 3> introduction{{
    {.window = intro_window(0x1F, " Welcome to Trellan "), .texts = welcome_texts},
    {.window = intro_window(0x1D, " Welcome "), .texts = disclaimer_texts},
    {.window = intro_window(0x1D, " Welcome "), .texts = dedication_texts},
}};

}  // namespace

Outcome run_story(console::Console& console, AnswerStore& answers) {
    answers.clear_answers();
    // Each window stays beneath the next; any key closes it, and the key means nothing else.
    for (const IntroWindow& intro : introduction) {
        console.open_window(intro.window);
        for (const std::string_view text : intro.texts) {
            console.write_text(text);
        }
        if (!console.read_key(console::KeyWait::any_key)) {
            return Outcome::failed;
        }
    }
    StoryContext story{.console = console, .answers = answers};
    // The whole story runs inside this call; when it returns an ending has cleared the answers
    // and nothing of the story is left to run.
    return play_scene(story, first_scene());
}

}  // namespace kestrim::expert
