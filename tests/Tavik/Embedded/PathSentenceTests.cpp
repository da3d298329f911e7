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

// A local step's failure reads as the server's refusal of the same kind reads, in the user's words.
TEST(PathSentence, ALocalReasonReadsAsTheServersRefusal)
{
    const struct {
        int error;
        QString reason;
    } cases[] = {
        {ENOENT, QStringLiteral("그런 파일이나 폴더가 없습니다")},
        {EACCES, QStringLiteral("권한이 없습니다")},
        {EPERM, QStringLiteral("권한이 없습니다")},
        {ENOSPC, QStringLiteral("저장 공간이 부족합니다")},
        {EDQUOT, QStringLiteral("저장 공간이 부족합니다")},
        {EROFS, QStringLiteral("읽기 전용 파일 시스템입니다")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tavik::localReason(c.error), c.reason) << c.error;
}

} // namespace
