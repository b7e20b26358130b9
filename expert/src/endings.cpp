/*
 * Keeps the closing texts of the story and shows one of them on the console, followed by a tune. A
 * plain ending is a row of a constant table, picked by its id; play_ending opens its window,
 * writes its lines, plays the tune and empties the answers without reading a key. The roommate
 * ending is not a row, since the name the player types is woven into its sentences, so it has a
 * function of its own. Both clear the answers as their last step, so a read that fails in the
 * roommate ending leaves them stored.
 */
#include "kestrim/expert/endings.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace kestrim::expert {
namespace {

using console::TextAttribute;

// Every line begins with "\n" and stays under the 78 columns of the inside, so the first row of
// the inside stays empty and each line takes a row of its own; only the birthday's last line
// fills its row, which leaves an empty row before "THE END".

constexpr std::array<std::string_view, 12> dorm_bathrooms_lines{
    "\nYou head back to the dorm to chill.  Of course, now you need a bathroom.",
    "\nEvery bathroom on your floor is taken.  Every one.  There is a line.",
    "\nSomebody mentions the guest bathroom in the basement.  Somebody else says,",
    "\n\"Don't use that one.  Nobody uses that one.\"  You use that one.",
    "\nThe door clicks shut behind you, and when you try the handle, it jams.",
    "\nYou knock.  You yell.  You sing every song you know, twice.  Nobody comes.",
    "\nThe afternoon lecture starts without you.  Then the afternoon lab.",
    "\nLate in the afternoon a janitor finally hears you and pries the door open.",
    "\nYou missed the lecture, you missed the lab, and you fail the class.",
    "\nYears of therapy later, you still can't walk past a basement door without",
    "\nbreaking into a cold sweat.",
    "\nSome campers come home with a tan.  You came home with a phobia.",
};

// The size is written out by hand: a tenth line without a larger count does not compile, while a
// removed line leaves an empty view at the end of the array.
constexpr std::array<std::string_view, 9> poison_control_lines{
    "\nYou wait for everyone else so you will have someone to eat lunch with.",
    "\nAnd you wait.  And wait.  By the time they show up, you are starving.",
    "\nToday the Pellard Center is serving something gray.  Mush, basically.",
    "\nYou eat two helpings.  Twenty minutes later, your stomach files a complaint.",
    "\nA counselor drives you to the emergency room, where you wait four hours",
    "\nbehind a kid with a bean stuck up his nose.",
    "\nThe doctor sends you home from camp early, to recover on your own couch.",
    "\nTo this day, one whiff of the Pellard Center turns you green, and you",
    "\nwill never, ever eat there again.",
};

constexpr std::array<std::string_view, 9> fingernail_polish_lines{
    "\nYou hang around the dorms after class, and somehow that turns into a whole",
    "\nevening of painting fingernails.  Don't ask how.  It just happens.",
    "\nBy lights out your nails are a lovely shade of blue, with little red dots.",
    "\nIt does not come off.  You try.  It does not come off.",
    "\nStill, the rest of camp goes great.  Your blue nails fly over the keys,",
    "\nand your expert system gets the top mark in the class.",
    "\nYou ace the final exam, too, red dots and all.",
    "\nEverybody agrees the nails were good luck.",
    "\nYou keep them blue all the way home.",
};

// The six lines take rows 2 to 7. The last one is exactly 78 characters long, so the cursor is
// already on row 8 when the "\n" of the_end moves it to row 9. Shorten that line and the empty row
// before "THE END" disappears.
constexpr std::array<std::string_view, 6> happy_birthday_lines{
    "\nYou round up a whole crowd of campers for a movie at the Varsity.",
    "\nIt's the theater's birthday, and before you know it you are up on stage",
    "\nleading everyone in song.  Halfway through the second verse, the curtain",
    "\nrips off its rod and crashes down, and the movie starts an hour late.",
    "\nThe group gets back to the dorms way after curfew, and it was your outing,",
    "\nso the phone call home is yours, and so is the next bus out of camp.  Goodbye!",
};

// An escaped quote takes one column, not two: the second line fills 74 columns, although its
// source spelling after the "\n" is 78 characters long.
constexpr std::array<std::string_view, 10> professional_bowler_lines{
    "\nYou talk a bunch of people into going bowling with you this afternoon.",
    "\n\"Don't expect much,\" you warn them.  \"I'm a terrible bowler.  Really bad.\"",
    "\nYou step up, roll the first ball of the day, and knock down all ten pins.",
    "\nSTRIKE!  The whole bowling alley goes quiet.",
    "\nYour group stares at you like you just kicked a puppy.  \"Terrible, huh?\"",
    "\nThey feel lied to.  On the ride back, nobody will sit next to you.",
    "\nFor the rest of camp they shun you at meals, in class and in the dorms.",
    "\nWith nobody to help you debug, your expert system never gets finished.",
    "\nYou go home with a great bowling score and nothing else.",
    "\nMaybe you should go pro.",
};

constexpr std::array<std::string_view, 10> little_teapot_lines{
    "\nAt lunch you climb onto a chair in front of a room full of EFYers.",
    "\nYou start to sing, your voice cracks on the very first line, and you forget",
    "\nwhich arm is the handle and which one is the spout.",
    "\nThe crowd starts throwing leftovers: rolls, tater tots, a bowl of pudding.",
    "\nTobran, watching from the doorway, says that didn't count.  Sing it again.",
    "\nSo you do, dripping pudding, all the way to the very last verse.",
    "\nSomebody writes home about it, and by the weekend your whole home town",
    "\nhas heard about the teapot kid from computer camp.",
    "\nWhen you get back, every one of your friends pretends not to know you.",
    "\nYou are a little teapot, short on friends and all alone.",
};

constexpr std::array<std::string_view, 8> called_to_serve_lines{
    "\nThe next morning you stand up in a breakfast hall packed with missionaries.",
    "\nYou take a deep breath and start singing Called to Serve, all by yourself.",
    "\nBy the second line the whole hall is on its feet, singing along with you.",
    "\nIt's loud.  It's glorious.  Somebody cries into the hash browns.",
    "\nAfterward one of the missionaries comes over to shake your hand, and you",
    "\nfigure out he is your long-lost cousin from the other side of the family.",
    "\nYou write to each other all through his mission and long after.",
    "\nHe turns out to be a friend for life.  Not bad for a punishment!",
};

// The first line finishes the sentence that play_roommate_ending breaks off after "furry mammals
// and", so it starts in lower case and has to be reworded together with it.
constexpr std::array<std::string_view, 3> roommate_closing{
    "\neverybody sneaks back onto Corvane campus with a box of squeaking hamsters.",
    "\nBut Tobran and three others have noticed that you were all gone.",
    "\nRebellion does not fly at KESTRIM, and you are sent home the next day.",
};

// In the order of EndingId.
constexpr std::array<Ending, plain_ending_count> ending_table{{
    {.header = "Don't you love dorm bathrooms!?!?",
     .attribute = TextAttribute{0x04},
     .lines = dorm_bathrooms_lines,
     .note_count = 6},
    {.header = "Pellard Poison Control Center, I mean Cafeteria",
     .attribute = TextAttribute{0x04},
     .lines = poison_control_lines,
     .note_count = 6},
    {.header = "Fingernail Polish is Beautiful",
     .attribute = TextAttribute{0x0A},
     .lines = fingernail_polish_lines,
     .note_count = 5},
    {.header = "Happy Birthday to the Varsity",
     .attribute = TextAttribute{0x02},
     .lines = happy_birthday_lines,
     .note_count = 6},
    {.header = "Professional Bowler",
     .attribute = TextAttribute{0x03},
     .lines = professional_bowler_lines,
     .note_count = 6},
    {.header = "I'm a Little Teapot",
     .attribute = TextAttribute{0x05},
     .lines = little_teapot_lines,
     .note_count = 6},
    {.header = "Called to Serve",
     .attribute = TextAttribute{0x0C},
     .lines = called_to_serve_lines,
     .note_count = 6},
}};

}  // namespace

// The id is the index: happy_birthday has the value 3 and picks the fourth row. A new id therefore
// needs its row at the same position and a larger plain_ending_count. A value outside the table
// makes at() throw std::out_of_range. The reference points into constant data and stays valid for
// the whole run.
const Ending& ending(EndingId id) {
    return ending_table.at(static_cast<std::size_t>(id));
}

std::span<const Ending> plain_endings() {
    return ending_table;
}

// The attribute is passed twice, once for the text and once for the frame.
console::WindowSpec ending_window(const Ending& ending) {
    return console::full_screen_window(ending.attribute, ending.attribute, ending.header);
}

// Holds just the lines written after the last use of the name; the sentences around the name are
// spelled out in play_roommate_ending and can't be checked through this span.
std::span<const std::string_view> roommate_closing_lines() {
    return roommate_closing;
}

// The window is left open and no key is awaited, so the text is still up when the caller gets the
// outcome. Inside the body the parameter hides the function ending().
Outcome play_ending(StoryContext& story, const Ending& ending) {
    story.console.open_window(ending_window(ending));
    for (const std::string_view line : ending.lines) {
        story.console.write_text(line);
    }
    story.console.write_text(the_end);
    // The tune comes after the last text, so the whole ending can be read while it plays. The
    // fingernail ending asks for 5 notes and so stops before the final 698 Hz.
    play_jingle(story.console, ending.note_count);
    // The calls that led here only hand the outcome up and look up no answer afterwards, so the
    // store can be emptied at this point.
    story.answers.clear_answers();
    return Outcome::completed;
}

Outcome play_roommate_ending(StoryContext& story) {
    console::Console& console = story.console;
    // The local variable console does not get in the way here: a name in front of "::" is looked
    // up among namespaces and types only.
    console.open_window(
        console::full_screen_window(roommate_attribute, roommate_attribute, roommate_header));
    console.write_text("Whose your roommate?");
    // The name is the player's own: written as typed, blanks, case and length and all.
    const std::optional<std::string> name = console.read_line();
    // Tests whether there is a value, not whether it has characters: an empty name would go on
    // into the story. On failure the question stays on the screen and the answers stay stored.
    if (!name) {
        return Outcome::failed;
    }
    // This text takes 70 of the 78 columns, which leaves 8 for the name; a longer one runs past
    // the end of the row, as the name is not cut.
    console.write_text("\nWhen you mention that you want to do something daring, your roommate, ");
    console.write_text(*name);
    console.write_text("\nmentions the need to buy some small furry mammals at Super Target.");
    console.write_text("\nSo, though Target is off of Corvane campus, you, ");
    console.write_text(*name);
    console.write_text(" and others all");
    console.write_text("\nrebel and go to Target.  ");
    console.write_text(*name);
    console.write_text(" finds the needed furry mammals and");
    for (const std::string_view line : roommate_closing) {
        console.write_text(line);
    }
    console.write_text(the_end);
    play_jingle(console, 6);
    // An abandoned closing key leaves the finished story on the screen and the answers stored.
    if (!console.read_key(console::KeyWait::last_key)) {
        return Outcome::failed;
    }
    console.clear_window();
    story.answers.clear_answers();
    return Outcome::completed;
}

// Clamping comes before the cast to an unsigned type: -1 becomes 0 and plays nothing, where a
// direct cast would give a huge count. A count of 9 becomes 6. The array size is cast to int
// because std::clamp needs one type for its three arguments.
void play_jingle(console::Console& console, int note_count) {
    const auto count =
        static_cast<std::size_t>(std::clamp(note_count, 0, static_cast<int>(jingle_notes.size())));
    for (std::size_t i = 0; i < count; ++i) {
        // play_tone takes the duration first, the reverse of the field order in JingleNote. Both
        // fields have the same type, so the compiler would not notice a swap.
        console.play_tone(jingle_notes.at(i).duration, jingle_notes.at(i).frequency);
    }
}

}  // namespace kestrim::expert
