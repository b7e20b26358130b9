/*
 * Picks picture or plain lines: a non-empty KESTRIM_PLAIN decides alone, and otherwise the
 * ACCESSIBLE request and the terminal's abilities do.
 */
#include "kestrim/devices/output_choice.hpp"

#include "kestrim/console/shown_value.hpp"

namespace kestrim::platform {
namespace {

bool set(const std::optional<std::string>& value) {
    return value && !value->empty();
}

}  // namespace

std::variant<OutputMode, std::string> choose_output(const OutputEnvironment& asked,
                                                    const Environment& terminal,
                                                    bool output_is_terminal) {
    using Choice = std::variant<OutputMode, std::string>;
    // Stays empty for a pipe or file, so there "0" below still yields the picture.
    const std::optional<std::string> refusal =
        output_is_terminal ? terminal_refusal(terminal) : std::nullopt;
    if (set(asked.kestrim_plain)) {
        if (*asked.kestrim_plain == "1") {
            return Choice{OutputMode::plain};
        }
        if (*asked.kestrim_plain == "0") {
            // A picture demanded outright is refused with the reason, not quietly turned into
            // plain lines.
            return refusal ? Choice{*refusal} : Choice{OutputMode::picture};
        }
        return Choice{"KESTRIM_PLAIN must be 1, 0 or empty, not \"" +
                      console::shown_value(*asked.kestrim_plain) + "\""};
    }
    // Any other non-empty value counts as yes, even "no".
    const bool accessible = set(asked.accessible) && *asked.accessible != "0";
    const bool drawable = output_is_terminal && !refusal;
    return Choice{accessible || !drawable ? OutputMode::plain : OutputMode::picture};
}

}  // namespace kestrim::platform
