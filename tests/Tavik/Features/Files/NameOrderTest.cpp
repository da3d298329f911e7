#include "Tavik/Features/Files/NameOrder.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>
#include <vector>

using namespace tavik;

TEST(NameOrder, SortsLikeAFileManager)
{
    QStringList names{"b.txt", "file10", "A", "file2", "a2", "a10", "B"};
    NameOrder order;
    std::stable_sort(names.begin(), names.end(),
                     [&](const QString& x, const QString& y) { return order.less(x, y); });
    // Case is ignored between different letters; digits compare by value.
    EXPECT_LT(names.indexOf("A"), names.indexOf("b.txt"));
    EXPECT_LT(names.indexOf("a2"), names.indexOf("a10"));
    EXPECT_LT(names.indexOf("file2"), names.indexOf("file10"));
    EXPECT_LT(names.indexOf("b.txt"), names.indexOf("file2"));
    EXPECT_LT(names.indexOf("a10"), names.indexOf("B"));
}

// A long folder is sorted in parts on several threads and merged: the result is the one a single
// stable sort gives, names that compare equal (case aside) kept in the order they came, whatever
// the size around the point where parts begin.
TEST(NameOrder, SortsALongFolderInPartsAsOneStableSortWould)
{
    for (const int size : {3, 19999, 20001, 45001, 90000}) {
        SCOPED_TRACE(size);
        QStringList names;
        for (int i = 0; i < size; ++i) {
            // Pairs that differ only in case compare equal; numbers out of byte order.
            const QString stem = QStringLiteral("entry-%1-").arg((i * 7919) % (size / 2 + 1));
            names.append(i % 2 ? stem.toUpper() : stem);
        }
        std::vector<qsizetype> expected(std::size_t(names.size()));
        for (qsizetype i = 0; i < names.size(); ++i)
            expected[std::size_t(i)] = i;
        std::vector<qsizetype> sorted = expected;
        const NameOrder order;
        std::stable_sort(expected.begin(), expected.end(),
                         [&](qsizetype a, qsizetype b) { return order.less(names.at(a), names.at(b)); });
        NameOrder::sort(sorted.begin(), sorted.end(),
                        [&](qsizetype i) -> const QString& { return names.at(i); });
        EXPECT_EQ(sorted, expected);
    }
}
