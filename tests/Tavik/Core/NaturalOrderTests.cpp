/*
 * Runs a table of string pairs through NaturalOrder::compare in both directions, so each row
 * checks a result and its mirror image.
 */
#include "Tavik/Core/NaturalOrder.h"

#include <gtest/gtest.h>

using namespace tavik;

TEST(NaturalOrder, DigitRunsByValueTextWithoutCase)
{
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int expected;
    };
    const Case cases[] = {
        {u"Server 2", u"Server 10", -1},
        {u"server 2", u"Server 10", -1},
        {u"Server 10", u"server 2", 1},
        {u"web", u"WEB", 0},
        {u"file007", u"file7", 0},
        {u"x", u"x1", -1},
        {u"10", u"9", 1},
        {u"99999999999999999999999", u"100000000000000000000000", -1}, // beyond 64 bits
        {u"Alpha", u"server 2", -1},
        {u"a2b", u"a2a", 1},
        {u"", u"a", -1},
    };
    const NaturalOrder order;
    for (const Case& c : cases) {
        EXPECT_EQ(order.compare(c.a, c.b), c.expected)
            << QString::fromUtf16(c.a).toStdString() << " vs " << QString::fromUtf16(c.b).toStdString();
        // Swapping the arguments has to flip the sign: "10" against "9" gives 1, so "9" against
        // "10" must give -1. A row that expects 0 must give 0 both ways.
        EXPECT_EQ(order.compare(c.b, c.a), -c.expected);
    }
}
