/*
 * Holds the story's texts to a fixed layout. Expected shapes sit in tables; the tests walk them,
 * look up the scene by key or the ending by header, and compare line counts before indexing into
 * the lines. One helper applies the rules for a single text, while its callers choose whether a
 * leading newline is due and how wide the text may be. Scene questions are compared word for word
 * instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrim/expert/endings.hpp"
#include "kestrim/expert/scenes.hpp"

namespace kestrim::expert {
namespace {

// The inside of every full-screen window is 78 columns wide. A narrative text that reached the
// edge would make the next text's line break leave an empty row, and a longer one would wrap.
constexpr std::size_t inside_width = 78;

// Checks one narrative text: a leading "\n" (unless it opens the window), no other control
// character, shorter than the inside.
void expect_narrative(std::string_view text, bool leads_with_newline, std::size_t width_limit,
                      const std::string& where) {
    if (leads_with_newline) {
        // A fatal failure here leaves only this helper; the calling test goes on with its next
        // line.
        ASSERT_TRUE(text.starts_with('\n')) << where;
        // The newline takes no column, so it is cut off before the width is measured.
        text.remove_prefix(1);
    }
    EXPECT_FALSE(text.empty()) << where;
    EXPECT_LE(text.size(), width_limit) << where << ": \"" << text << '"';
    // With the first newline gone, a second one fails here. Bytes from 0x80 up fail whether char
    // is signed (below 0x20) or not (above 0x7E).
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
        << where << ": \"" << text << '"';
}

// The narrative is only counted, while the question's lines must match exactly and end the scene:
// "wake up" has 2 + 1 = 3 lines.
struct SceneShape {
    std::string_view key;
    std::size_t narrative;
    std::vector<std::string_view> question;
};

std::vector<SceneShape> scene_shapes() {
    return {
        {"wake up", 2, {"\n\nDo you want to:  a.  go to breakfast or b.  press snooze"}},
        {"breakfast",
         4,
         {"\n\nThis morning, do you want to: a. sit with the KESTRIM crowd or b. be outgoing"}},
        {"sleep_late",
         3,
         {"\n\nDo you want to:  a. walk with the them  or  b. run to lecture on time?"}},
        {"afg",
         6,
         {"\n\nDo you want to:  a. go to the dorm to 'chill' or  b. wait for everyone else"}},
        {"foreign_exchange",
         5,
         {"\n\nAfter class, do you want to: a. do something daring  or  b. hang at the dorms"}},
        {"late_to_class",
         3,
         {"\n\nWould you rather: a. Sing 'I'm a Little Teapot' to the EFYers at lunch",
          "\nor b.  Sing Called to Serve to the missionaries at breakfast the next day"}},
        {"finish_early", 5, {"\n\nDo you want to:  a. Go to a movie or b. Go bowling."}},
    };
}

TEST(StoryTexts, EveryScene) {
    const std::vector<SceneShape> shapes = scene_shapes();
    // Equal sizes make a scene added without a row here fail, which the lookups alone would not
    // notice.
    ASSERT_EQ(scenes().size(), shapes.size());
    for (const SceneShape& shape : shapes) {
        const Scene* s = find_scene(shape.key);
        ASSERT_NE(s, nullptr) << shape.key;
        // Fatal, because the loops below index into the lines by these counts.
        ASSERT_EQ(s->lines.size(), shape.narrative + shape.question.size()) << shape.key;
        for (std::size_t i = 0; i < shape.narrative; ++i) {
            // Only the first scene opens with narrative at the window's first position.
            const bool opens_window = s->key == "wake up" && i == 0;
            expect_narrative(s->lines[i], !opens_window, inside_width - 1,
                             std::string(shape.key) + " line " + std::to_string(i));
        }
        for (std::size_t i = 0; i < shape.question.size(); ++i) {
            EXPECT_EQ(s->lines[shape.narrative + i], shape.question[i]) << shape.key;
        }
        // One row more than the lines is counted, so a scene may have at most 22 lines.
        EXPECT_LE(s->lines.size() + 1, 23U) << "fits the inside's rows";
    }
}

struct EndingShape {
    std::string_view header;
    std::size_t lines;
};

constexpr std::array<EndingShape, 7> ending_shapes{{
    {"Don't you love dorm bathrooms!?!?", 12},
    {"Pellard Poison Control Center, I mean Cafeteria", 9},
    {"Fingernail Polish is Beautiful", 9},
    {"Happy Birthday to the Varsity", 6},
    {"Professional Bowler", 10},
    {"I'm a Little Teapot", 10},
    {"Called to Serve", 8},
}};

TEST(StoryTexts, EveryPlainEnding) {
    ASSERT_EQ(plain_endings().size(), ending_shapes.size());
    for (const EndingShape& shape : ending_shapes) {
        // The iterators come from separate calls, so plain_endings() has to give the same sequence
        // each time.
        const auto found = std::find_if(plain_endings().begin(), plain_endings().end(),
                                        [&](const Ending& e) { return e.header == shape.header; });
        ASSERT_NE(found, plain_endings().end()) << shape.header;
        ASSERT_EQ(found->lines.size(), shape.lines) << shape.header;
        for (std::size_t i = 0; i < shape.lines; ++i) {
            // Only the sixth of the birthday's six lines may take 78 columns; the other lines stop
            // at 77.
            const bool fills_row =
                shape.header == "Happy Birthday to the Varsity" && i + 1 == shape.lines;
            expect_narrative(found->lines[i], true, fills_row ? inside_width : inside_width - 1,
                             std::string(shape.header) + " line " + std::to_string(i));
        }
    }
}

// The birthday's last line fills its row exactly: that is what leaves an empty row before
// "THE END" there and nowhere else.
TEST(StoryTexts, BirthdayEndsWithAFullRow) {
    const Ending& birthday = ending(EndingId::happy_birthday);
    const std::string_view last = birthday.lines.back();
    ASSERT_TRUE(last.starts_with('\n'));
    // The loop over the endings sets only an upper bound; this pins the exact length, 79
    // characters with the newline.
    EXPECT_EQ(last.size() - 1, inside_width);
}

TEST(StoryTexts, RoommateClosingLines) {
    // These lines are reached through their own function, not through plain_endings(), so they
    // need their own check.
    const auto lines = roommate_closing_lines();
    ASSERT_EQ(lines.size(), 3U);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        expect_narrative(lines[i], true, inside_width - 1, "closing line " + std::to_string(i));
    }
}

}  // namespace
}  // namespace kestrim::expert
