/*
 * Runs the branching story as a walk over a constant table in which a scene names where 'a' and
 * 'b' lead. play_scene shows a scene and reads its key, handle_choice stores a valid letter under
 * the scene's key, and follow_answer looks that letter up to play the next scene or an ending. The
 * stored answers are the record of the path taken, and a retry below the first scene needs them to
 * find its way back, so they must stay in place until an ending clears them. A failure is returned
 * unchanged through the nested calls.
 */
#include "kestrim/expert/scenes.hpp"

#include <algorithm>
#include <array>

namespace kestrim::expert {
namespace {

using console::TextAttribute;
using console::WindowSpec;

// A scene covers the whole screen, its frame in the colour of its text.
constexpr WindowSpec scene_window(std::uint8_t attribute, std::string_view header) {
    return console::full_screen_window(TextAttribute{attribute}, TextAttribute{attribute}, header);
}

// Each narrative text takes one row of the 78-column inside: a text that wrapped would break
// the picture. The question always stands one empty row below the narrative.

constexpr std::array<std::string_view, 3> wake_up_lines{
    "BZZZT!  BZZZT!  BZZZT!  Your alarm clock is going off like a fire drill.",
    "\nWHUMP!  A pillow hits you in the face.  \"Make it STOP!\" groans your roommate.",
    "\n\nDo you want to:  a.  go to breakfast or b.  press snooze",
};

// The leading "\n" puts the first text one row lower than in the first scene, whose text starts
// right where the window leaves the cursor.
constexpr std::array<std::string_view, 5> breakfast_lines{
    "\nYou are up with the sun and, for no good reason, in a fantastic mood.",
    "\nYou can't stop singing that pop song from the radio, and you keep winking",
    "\nat people in the breakfast line.  The eggs are rubbery again.  They bounce.",
    "\nYou hold your nose and choke them down.  Brain food, the counselors call it.",
    "\n\nThis morning, do you want to: a. sit with the KESTRIM crowd or b. be outgoing",
};

constexpr std::array<std::string_view, 4> sleep_late_lines{
    "\nOops.  You hit OFF instead of snooze.  Lecture starts in seven minutes!",
    "\nYou throw on yesterday's shirt, skip the hair and sprint down the sidewalk,",
    "\nwhere three other campers are strolling along like they have all day.",
    "\n\nDo you want to:  a. walk with the them  or  b. run to lecture on time?",
};

constexpr std::array<std::string_view, 7> afg_lines{
    "\nMeeting new people before noon?  No thanks.  You sit with the KESTRIM crowd.",
    "\nOne of your classmates talks half the table into visiting the girls from the",
    "\nAcademy for Girls two tables over.  They shudder at the sight of boys, and",
    "\nvisiting them is against the rules anyway.  You run off to class, singing.",
    "\nFor once the lecture actually makes sense, and your programs practically",
    "\nwrite themselves.  Class lets out early, and lunch is still an hour away.",
    "\n\nDo you want to:  a. go to the dorm to 'chill' or  b. wait for everyone else",
};

// The first text takes 77 of the 78 columns; one more character would fill the row and leave an
// empty row before the second text.
constexpr std::array<std::string_view, 6> foreign_exchange_lines{
    "\nToday you will be outgoing!  You sit down with two foreign exchange students.",
    "\nThey smile at you.  You smile at them.  Nobody understands a single word, so",
    "\nyou all nod a lot and pass the salt back and forth.  You make it to class on",
    "\ntime, though, and spend the lecture poking the kid next to you, who is sound",
    "\nasleep.  He sleeps right through it.  You poke harder.  It becomes a science.",
    "\n\nAfter class, do you want to: a. do something daring  or  b. hang at the dorms",
};

// The question is split over the last two texts. Only the first of them starts with "\n\n", which
// keeps both halves together below the empty row.
constexpr std::array<std::string_view, 5> late_to_class_lines{
    "\nYou slink in twenty minutes late.  Tobran stops in the middle of a sentence.",
    "\nHe is furious, but feeling merciful: you may choose your own punishment,",
    "\nand the whole class gets to watch.",
    "\n\nWould you rather: a. Sing 'I'm a Little Teapot' to the EFYers at lunch",
    "\nor b.  Sing Called to Serve to the missionaries at breakfast the next day",
};

// The time has to agree with the "sleep_late" scene: its header says 7:53 and its text gives seven
// minutes, so lecture starts at 8:00 and 7:59 is just in time.
constexpr std::array<std::string_view, 6> finish_early_lines{
    "\nYou burst through the door at 7:59 and slide into your seat.  No punishment!",
    "\nThe lecture is dull as dirt, but for once you are well rested.  You help pass",
    "\nlove notes between the two lovebirds behind you, and somehow you still get",
    "\nevery bit of the programming.  You finish all your work before lunch and",
    "\nhave the whole afternoon free!",
    "\n\nDo you want to:  a. Go to a movie or b. Go bowling.",
};

// In the order of SceneId.
constexpr std::array<Scene, scene_count> scene_table{{
    {.key = "wake up",
     .window = scene_window(0x02, "Good morning"),
     .lines = wake_up_lines,
     .level = ChoiceLevel::level_1,
     .on_a = SceneId::breakfast,
     .on_b = SceneId::sleep_late},
    {.key = "breakfast",
     .window = scene_window(0x03, "Pellard Center Cafeteria"),
     .lines = breakfast_lines,
     .level = ChoiceLevel::level_2,
     .on_a = SceneId::afg,
     .on_b = SceneId::foreign_exchange},
    {.key = "sleep_late",
     .window = scene_window(0x03, "7:53 a.m."),
     .lines = sleep_late_lines,
     .level = ChoiceLevel::level_2,
     .on_a = SceneId::late_to_class,
     .on_b = SceneId::finish_early},
    {.key = "afg",
     .window = scene_window(0x05, "Academy for Girls"),
     .lines = afg_lines,
     .level = ChoiceLevel::level_3a,
     .on_a = EndingId::dorm_bathrooms,
     .on_b = EndingId::poison_control},
    {.key = "foreign_exchange",
     .window = scene_window(0x06, "Interesting Breakfast Company"),
     .lines = foreign_exchange_lines,
     .level = ChoiceLevel::level_3a,
     .on_a = RoommateEnding{},
     .on_b = EndingId::fingernail_polish},
    {.key = "late_to_class",
     .window = scene_window(0x0B, "'YOUR LATE!' says Tobran"),
     .lines = late_to_class_lines,
     .level = ChoiceLevel::level_3b,
     .on_a = EndingId::little_teapot,
     .on_b = EndingId::called_to_serve},
    {.key = "finish_early",
     .window = scene_window(0x0E, "Dedicated to R.V. from Yelda Fornby"),
     .lines = finish_early_lines,
     .level = ChoiceLevel::level_3b,
     .on_a = EndingId::happy_birthday,
     .on_b = EndingId::professional_bowler},
}};

// Compares keys only; windows, texts and targets of a row are not covered. The pairs are written
// out apart from the table so that a row moved there no longer matches its id here.
constexpr bool table_follows_ids() {
    constexpr std::array<std::pair<SceneId, std::string_view>, scene_count> expected{{
        {SceneId::wake_up, "wake up"},
        {SceneId::breakfast, "breakfast"},
        {SceneId::sleep_late, "sleep_late"},
        {SceneId::afg, "afg"},
        {SceneId::foreign_exchange, "foreign_exchange"},
        {SceneId::late_to_class, "late_to_class"},
        {SceneId::finish_early, "finish_early"},
    }};
    return std::all_of(expected.begin(), expected.end(), [](const auto& e) {
        return scene_table.at(static_cast<std::size_t>(e.first)).key == e.second;
    });
}
// scene() picks a row by position alone, so two swapped rows would send answers to the wrong
// scene; this turns such a swap into a compile error.
static_assert(table_follows_ids());

// Joins several lambdas into one object for std::visit. The using declaration puts their call
// operators into one overload set; without it a call would be ambiguous between the bases.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
// Lets Overloaded{...} work out its base types from the lambdas, whose types can't be written
// down.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Closes the circle with play_scene and follow_answer: an accepted answer nests one more round of
// these calls. The table is three scenes deep, for example "wake up", "breakfast", "afg", so the
// nesting ends there. A new kind of target in Next does not compile until it gets a lambda here.
Outcome play(StoryContext& story, const Next& next) {
    return std::visit(Overloaded{
                          [&](SceneId id) { return play_scene(story, scene(id)); },
                          [&](EndingId id) { return play_ending(story, ending(id)); },
                          [&](RoommateEnding) { return play_roommate_ending(story); },
                      },
                      next);
}

// What the dispatcher of this scene would play now: 'a' is looked up first, and nothing is
// chosen when neither answer is stored.
std::optional<Next> chosen_next(const AnswerStore& answers, const Scene& from) {
    if (answers.has_answer(from.key, letter_a)) {
        return from.on_a;
    }
    if (answers.has_answer(from.key, letter_b)) {
        return from.on_b;
    }
    // Both callers turn this into a failed outcome.
    return std::nullopt;
}

// The key whose dispatcher brings a scene of this level back; the first scene brings itself.
std::optional<SceneKey> retry_dispatcher(ChoiceLevel level) {
    // A scene's level must name the scene whose answer leads to it, or a retry ends up elsewhere.
    // "finish_early" has level_3b, which gives "sleep_late", whose stored 'b' leads back to
    // "finish_early".
    switch (level) {
        case ChoiceLevel::level_1:
            return std::nullopt;
        case ChoiceLevel::level_2:
            return scene(SceneId::wake_up).key;
        case ChoiceLevel::level_3a:
            return scene(SceneId::breakfast).key;
        case ChoiceLevel::level_3b:
            return scene(SceneId::sleep_late).key;
    }
    return std::nullopt;
}

// One showing of a scene, up to the test of its key.
ChoiceResult show_once(StoryContext& story, const Scene& showing) {
    // The window opened here is taken down by play_scene after a rejection only; after an accepted
    // key it stays beneath whatever opens next.
    story.console.open_window(showing.window);
    for (const std::string_view line : showing.lines) {
        story.console.write_text(line);
    }
    const std::optional<std::uint8_t> key = story.console.read_key(console::KeyWait::choice);
    if (!key) {
        return ChoiceResult::failed;
    }
    return handle_choice(story, showing.key, *key);
}

}  // namespace

const Scene& scene(SceneId id) {
    return scene_table.at(static_cast<std::size_t>(id));
}

std::span<const Scene> scenes() {
    return scene_table;
}

// The pointer refers to the constant table, so nobody has to free it and it stays valid. An
// unknown key gives null, which callers must test.
const Scene* find_scene(SceneKey key) {
    const auto* found = std::find_if(scene_table.begin(), scene_table.end(),
                                     [&](const Scene& s) { return s.key == key; });
    return found == scene_table.end() ? nullptr : found;
}

const Scene& first_scene() {
    return scene(SceneId::wake_up);
}

// Returns only when the story below this scene has ended or failed. The parameter hides the
// function scene(), which is why the body calls expert::scene.
Outcome play_scene(StoryContext& story, const Scene& scene) {
    // A retry takes the place of the rejected showing instead of running inside it, so that
    // any number of invalid keys holds no more calls, windows or memory than the first showing.
    const Scene* showing = &scene;
    for (;;) {
        switch (show_once(story, *showing)) {
            case ChoiceResult::failed:
                return Outcome::failed;
            case ChoiceResult::accepted:
                // Committed: whatever follows, this question is never asked again.
                return follow_answer(story, showing->key);
            case ChoiceResult::rejected:
                // Leaves the switch, not the loop; the retry steps follow below.
                break;
        }
        // The notice has already removed its own window, so this one takes away the rejected
        // showing. Without it the retries would pile up windows.
        story.console.remove_window();

        const std::optional<SceneKey> dispatcher = retry_dispatcher(showing->level);
        if (!dispatcher) {
            showing = &first_scene();
            continue;
        }
        // The dispatcher's answer is still stored, so it picks the same scene again.
        const Scene* from = find_scene(*dispatcher);
        const std::optional<Next> next =
            from == nullptr ? std::nullopt : chosen_next(story.answers, *from);
        // Happens when a deeper scene is played without the answer that leads to it: "afg" with an
        // empty store fails at its first invalid key.
        if (!next) {
            return Outcome::failed;
        }
        // A scene is shown by the next turn of the loop and not through play, which would nest
        // another call for each invalid key.
        if (const auto* id = std::get_if<SceneId>(&*next)) {
            showing = &expert::scene(*id);
            continue;
        }
        return play(story, *next);
    }
}

// An invalid byte stores nothing, so a retry finds only the answers of earlier scenes. Case
// counts: 'A' brings up the notice.
ChoiceResult handle_choice(StoryContext& story, SceneKey key, std::uint8_t byte) {
    if (byte == letter_a || byte == letter_b) {
        story.answers.record_answer(key, byte);
        return ChoiceResult::accepted;
    }
    // An abandoned read inside the notice has to end the run; reported as rejected, it would make
    // play_scene ask again.
    if (show_invalid_choice(story.console) == Outcome::failed) {
        return ChoiceResult::failed;
    }
    return ChoiceResult::rejected;
}

// The value of the closing key is dropped, so an 'a' pressed here closes the notice but does not
// answer the question beneath it.
Outcome show_invalid_choice(console::Console& console) {
    console.open_window(invalid_choice_window);
    console.write_text(invalid_choice_text);
    // Any key closes it; an abandoned wait leaves the window up for the fail message.
    if (!console.read_key(console::KeyWait::notice)) {
        return Outcome::failed;
    }
    console.remove_window();
    return Outcome::completed;
}

// Needs the answer stored beforehand, as handle_choice does before it returns accepted. With 'b'
// stored under "breakfast" it plays "foreign_exchange". A key that is not in the table, or has no
// stored answer, gives failed.
Outcome follow_answer(StoryContext& story, SceneKey key) {
    const Scene* from = find_scene(key);
    if (from == nullptr) {
        return Outcome::failed;
    }
    const std::optional<Next> next = chosen_next(story.answers, *from);
    if (!next) {
        return Outcome::failed;
    }
    // The outcome covers the whole rest of the story, not just the next scene.
    return play(story, *next);
}

}  // namespace kestrim::expert
