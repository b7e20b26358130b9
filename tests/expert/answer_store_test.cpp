/*
 * Checks that an answer is found only by the exact key and letter it was recorded with, and that
 * the store keeps its records in order, duplicates included, until they are cleared. Each test
 * fills a store of its own and looks at it through its lookups and its list of records, so the
 * tests share no state.
 */
#include "kestrim/expert/answer_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrim::expert {
namespace {

TEST(AnswerStore, EmptyStoreHasNoAnswer) {
    const AnswerStore store;
    EXPECT_FALSE(store.has_answer("wake up", 'a'));
    EXPECT_FALSE(store.has_answer("", 'b'));
    EXPECT_TRUE(store.records().empty());
}

TEST(AnswerStore, MatchesOnlyTheExactKeyAndLetter) {
    AnswerStore store;
    store.record_answer("wake up", 'a');

    EXPECT_TRUE(store.has_answer("wake up", 'a'));
    struct Miss {
        const char* key;
        ChoiceLetter letter;
    };
    // Each miss differs in one respect: letter, case of key or letter, a shorter key, a trailing
    // blank, or no key. Neither prefixes nor folded case may match.
    for (const Miss miss : {Miss{"wake up", 'b'}, Miss{"Wake up", 'a'}, Miss{"wake", 'a'},
                            Miss{"wake up ", 'a'}, Miss{"wake up", 'A'}, Miss{"", 'a'}}) {
        EXPECT_FALSE(store.has_answer(miss.key, miss.letter))
            << '"' << miss.key << "\" " << miss.letter;
    }
}

TEST(AnswerStore, KeepsItsOwnCopyOfTheKey) {
    AnswerStore store;
    {
        std::string key = "breakfast";
        store.record_answer(key, 'b');
        // The caller's string is overwritten and then destroyed. A store that kept only a view of
        // it would no longer find "breakfast".
        key.assign("XXXXXXXXX");
    }
    EXPECT_TRUE(store.has_answer("breakfast", 'b'));
    EXPECT_EQ(store.records().front().key, "breakfast");
}

TEST(AnswerStore, KeepsRecordingOrderAndFindsEveryAnswer) {
    AnswerStore store;
    store.record_answer("wake up", 'a');
    store.record_answer("breakfast", 'b');
    store.record_answer("afg", 'a');

    const std::vector<db> expected{{"wake up", 'a'}, {"breakfast", 'b'}, {"afg", 'a'}};
    EXPECT_EQ(store.records(), expected);
    EXPECT_TRUE(store.has_answer("afg", 'a'));
    EXPECT_TRUE(store.has_answer("wake up", 'a'));
    EXPECT_TRUE(store.has_answer("breakfast", 'b'));
}

TEST(AnswerStore, DuplicatesAreKeptAndClearedTogether) {
    AnswerStore store;
    store.record_answer("afg", 'b');
    store.record_answer("afg", 'b');
    EXPECT_EQ(store.records().size(), 2U);
    EXPECT_TRUE(store.has_answer("afg", 'b'));

    store.clear_answers();
    EXPECT_TRUE(store.empty());
    EXPECT_FALSE(store.has_answer("afg", 'b'));

    // Clearing a store that is already empty is allowed and changes nothing.
    store.clear_answers();
    EXPECT_TRUE(store.empty());
}

}  // namespace
}  // namespace kestrim::expert
