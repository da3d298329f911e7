#include "Tavik/Features/Files/NameOrder.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>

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
