#include "Tavik/Core/Memory/LargePages.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cstdint>
#include <sys/mman.h>

using namespace tavik;

namespace {

// The kernel's mode for large pages: "always", "madvise" or "never", as it marks the one in use.
QByteArray largePageMode()
{
    QFile file(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    const qsizetype open = text.indexOf('[');
    const qsizetype close = text.indexOf(']', open);
    return open < 0 || close < 0 ? QByteArray() : text.mid(open + 1, close - open - 1);
}

// How much of the mapping that holds `address` the kernel backs with large pages, in kB.
qint64 largePageKilobytes(const void* address)
{
    QFile file(QStringLiteral("/proc/self/smaps"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // A mapping's first line begins with its range, "begin-end" in hexadecimal.
        const QList<QByteArray> range = line.left(line.indexOf(' ')).split('-');
        bool okBegin = false, okEnd = false;
        const auto begin = range.size() == 2 ? range[0].toULongLong(&okBegin, 16) : 0;
        const auto end = range.size() == 2 ? range[1].toULongLong(&okEnd, 16) : 0;
        if (okBegin && okEnd)
            inside = begin <= at && at < end;
        else if (inside && line.startsWith("AnonHugePages:"))
            return line.mid(14).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

} // namespace

// Where large pages are given only to the memory that asks for them, an advised block gets them once
// written, and one left alone does not.
TEST(LargePages, AnAdvisedBlockIsBackedByLargePagesOnceWritten)
{
    if (largePageMode() != "madvise")
        GTEST_SKIP() << "large pages here are " << largePageMode().constData();
    constexpr std::size_t bytes = 32 * 1024 * 1024;
    for (const bool advised : {true, false}) {
        SCOPED_TRACE(advised ? "advised" : "left alone");
        void* const block =
            ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(block, MAP_FAILED);
        if (advised)
            adviseLargePages(block, bytes);
        auto* const first = static_cast<volatile unsigned char*>(block);
        for (std::size_t at = 0; at < bytes; at += 4096)
            first[at] = 1;
        const qint64 large = largePageKilobytes(block);
        if (advised)
            EXPECT_GT(large, 0);
        else
            EXPECT_EQ(large, 0);
        ::munmap(block, bytes);
    }
}
