#include "Tavik/Features/Terminal/BracketedPasteMarks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tavik;

namespace {

// Where the turns are found, as (offset past the sequence within the whole stream, on), whatever the
// chunking: every split of the stream into two chunks gives the same places.
TEST(BracketedPasteMarks, FindsTheTurnsWhereverTheStreamIsCut)
{
    struct Case {
        const char* name;
        std::string stream;
        std::vector<std::pair<qsizetype, bool>> marks;
    };
    const Case cases[] = {
        {"bash's prompt and accept", "\x1b[?2004hPP$ echo\r\n\x1b[?2004l\rhi", {{8, true}, {26, false}}},
        {"among other modes", "\x1b[?1;2004;25hx\x1b[?25l", {{13, true}}},
        {"not private", "\x1b[2004h", {}},
        {"another mode", "\x1b[?20040h\x1b[?204h", {}},
        {"a request, not a set", "\x1b[?2004$p", {}},
        {"an escape restarts the sequence", "\x1b[?20\x1b[?2004l", {{13, false}}},
        {"text only", "?2004h [?2004l", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
            SCOPED_TRACE(cut);
            BracketedPasteMarks marks;
            std::vector<std::pair<qsizetype, bool>> found;
            qsizetype offset = 0;
            for (const std::string& chunk : {c.stream.substr(0, cut), c.stream.substr(cut)}) {
                for (const auto& mark : marks.scan(QByteArray::fromStdString(chunk)))
                    found.emplace_back(offset + mark.end, mark.on);
                offset += qsizetype(chunk.size());
            }
            EXPECT_EQ(found, c.marks);
        }
    }
}

} // namespace
