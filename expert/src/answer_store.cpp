#include "kestrim/expert/answer_store.hpp"

#include <algorithm>

namespace kestrim::expert {

void AnswerStore::record_answer(SceneKey key, ChoiceLetter letter) {
    records_.push_back(db{.key = std::string{key}, .letter = letter});
}

bool AnswerStore::has_answer(SceneKey key, ChoiceLetter letter) const {
    // Whole-text equality: case counts, nothing is trimmed, and a key never matches a longer
    // key that begins with it.
    return std::any_of(records_.begin(), records_.end(), [&](const db& record) {
        return record.key == key && record.letter == letter;
    });
}

void AnswerStore::clear_answers() noexcept {
    records_.clear();
}

}  // namespace kestrim::expert
