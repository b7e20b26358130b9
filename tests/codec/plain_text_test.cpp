// Plain text in the locale's character set: UTF-8 as it is, another set with each glyph in the
// form the picture sends it there, one column each, and nothing outside the set.
#include "kestrim/codec/plain_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kestrim::platform {
namespace {

struct Case {
    const char* what;
    Charset set;
    std::string_view utf8;
    std::string_view out;
};

const std::vector<Case> cases{
    {"UTF-8 is written as it is", Charset::utf8, "caf\u00E9 \u263A\n\u00BD",
     "caf\u00E9 \u263A\n\u00BD"},
    {"Latin-1 has its own letters", Charset::latin1, "caf\u00E9\n\u00BD", "caf\xE9\n\xBD"},
    {"Latin-9 lost one half", Charset::latin9, "caf\u00E9 \u00BD", "caf\xE9 %"},
    {"ASCII has look-alikes", Charset::ascii, "caf\u00E9 \u263A \u2302", "cafe o ^"},
    {"a character that is no glyph", Charset::latin1, "a\u4E2Db", "a?b"},
    {"malformed UTF-8", Charset::ascii, "a\xC3(b\xE2\x82", "a?(b?"},
};

TEST(PlainText, InTheLocalesCharacterSet) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = "kept:";
        append_in_charset(c.utf8, c.set, out);
        EXPECT_EQ(out, "kept:" + std::string(c.out));
    }
}

}  // namespace
}  // namespace kestrim::platform
