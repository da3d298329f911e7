#include "Tavik/Embedded/TemporaryName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

namespace tavik {
namespace {

bool startsAUtf8Sequence(unsigned char byte) { return (byte & 0xC0) != 0x80; }

// Whatever the lengths, the name stays within NAME_MAX where the tail leaves room, keeps its dot, mark and tail whole, and
// never cuts a UTF-8 sequence of the target's name.
TEST(TemporaryNameTest, StaysWithinANameAndCutsOnlyBetweenCharacters)
{
    const std::string hangul = "\xED\x95\x9C"; // one three-byte character
    struct Case {
        const char* what;
        std::string target;
        std::string tail;
    };
    std::string longHangul;
    for (int i = 0; i < 100; ++i)
        longHangul += hangul;
    const Case cases[] = {
        {"short", "report.txt", "0EF5946A"},
        {"a name of NAME_MAX bytes", std::string(NAME_MAX, 'a'), "0EF5946A"},
        {"a long name of three-byte characters", longHangul, "0EF5946A"},
        {"a tail that leaves no room", "report.txt", std::string(NAME_MAX - 12, 't')},
        {"a tail longer than a name", "report.txt", std::string(NAME_MAX + 10, 't')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = temporaryName(c.target, c.tail);
        const std::string ending = ".tavik-part-" + c.tail;
        ASSERT_GE(name.size(), 1 + ending.size());
        EXPECT_EQ(name.front(), '.');
        EXPECT_EQ(name.substr(name.size() - ending.size()), ending);
        const std::string kept = name.substr(1, name.size() - 1 - ending.size());
        EXPECT_EQ(c.target.compare(0, kept.size(), kept), 0) << "the kept part is the target's head";
        if (kept.size() < c.target.size()) {
            EXPECT_TRUE(startsAUtf8Sequence(static_cast<unsigned char>(c.target[kept.size()])));
        }
        // A tail too long for any name leaves nothing of the target, never the whole of it.
        EXPECT_LE(name.size(), std::max<std::size_t>(NAME_MAX, 1 + ending.size()));
    }
    EXPECT_EQ(temporaryName("report.txt", "0EF5946A"), ".report.txt.tavik-part-0EF5946A");
}

} // namespace
} // namespace tavik
