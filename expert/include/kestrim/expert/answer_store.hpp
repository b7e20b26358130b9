#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrim::expert {

// The text under which a scene's answer is stored and looked up, compared byte for byte.
using SceneKey = std::string_view;

// The answer to a scene's question: one byte, 'a' or 'b' in this story.
using ChoiceLetter = std::uint8_t;

inline constexpr ChoiceLetter letter_a = 'a';
inline constexpr ChoiceLetter letter_b = 'b';

// One stored answer: a scene's key and the letter given. `db` is the story's own short name for
// it, a record of its little database of answers, and the name is kept so that the code reads
// as the story does. It keeps its own copy of the key, so the caller's text need not outlive
// the call that recorded it.
struct db {
    std::string key;
    ChoiceLetter letter = 0;
    friend bool operator==(const db&, const db&) = default;
};

// The answers of the current run, oldest first. There is no index and no uniqueness rule: a
// run stores at most three answers, so a walk in recording order is the lookup.
class AnswerStore {
public:
    void record_answer(SceneKey key, ChoiceLetter letter);
    [[nodiscard]] bool has_answer(SceneKey key, ChoiceLetter letter) const;
    void clear_answers() noexcept;

    [[nodiscard]] const std::vector<db>& records() const { return records_; }
    [[nodiscard]] bool empty() const { return records_.empty(); }

private:
    std::vector<db> records_;
};

}  // namespace kestrim::expert
