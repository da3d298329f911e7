#include "Tavik/Embedded/PathSentence.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// A sentence names a local path as the local pane's row names it: one line, and every byte of the
// path told apart, so two paths that differ in a byte that is no text never read alike.
TEST(PathSentence, ALocalPathReadsAsItsRowShowsIt)
{
    const struct {
        std::string path;
        QString shown;
    } cases[] = {
        {"/home/u/보고서.txt", QStringLiteral("/home/u/보고서.txt")},
        {"/home/u/new\nline.txt", QStringLiteral("/home/u/new\\nline.txt")},
        {"/home/u/caf\xe9.txt", QStringLiteral("/home/u/caf\\xE9.txt")},
        {"/home/u/caf\xff.txt", QStringLiteral("/home/u/caf\\xFF.txt")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tavik::pathSentence("쓸 수 없습니다: ", c.path),
                  QStringLiteral("쓸 수 없습니다: ") + c.shown)
            << c.path;
}

// A local step's failure reads as the server's refusal of the same kind reads.
TEST(PathSentence, ALocalReasonReadsAsTheServersRefusal)
{
    EXPECT_EQ(tavik::localReason(ENOENT), QStringLiteral("그런 파일이나 폴더가 없습니다"));
    EXPECT_EQ(tavik::localReason(EACCES), QStringLiteral("권한이 없습니다"));
    EXPECT_EQ(tavik::localReason(EPERM), QStringLiteral("권한이 없습니다"));
}

} // namespace
