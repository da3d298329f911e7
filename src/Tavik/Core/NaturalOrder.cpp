/*
 * Compares two names run by run, each run being all digits or all other characters, and stops at
 * the first pair of runs that differ. Two digit runs compare by number, and other pairs go to the
 * collator.
 */
#include "Tavik/Core/NaturalOrder.h"

namespace tavik {

namespace {

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

qsizetype runEnd(QStringView s, qsizetype from, bool digits)
{
    while (from < s.size() && isDigit(s[from]) == digits)
        ++from;
    return from;
}

int compareNumbers(QStringView a, QStringView b)
{
    // The last digit is kept, so "000" becomes "0", and "007" equals "7".
    while (a.size() > 1 && a[0] == u'0')
        a = a.mid(1);
    while (b.size() > 1 && b[0] == u'0')
        b = b.mid(1);
    // Without leading zeros the longer number is the larger; nothing is converted to an integer,
    // so long runs cannot overflow.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

} // namespace

NaturalOrder::NaturalOrder()
{
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
}

int NaturalOrder::compare(QStringView a, QStringView b) const
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitsA = isDigit(a[i]);
        const bool digitsB = isDigit(b[j]);
        const qsizetype endA = runEnd(a, i, digitsA);
        const qsizetype endB = runEnd(b, j, digitsB);
        int r = 0;
        if (digitsA && digitsB)
            r = compareNumbers(a.sliced(i, endA - i), b.sliced(j, endB - j));
        else
            r = collator_.compare(a.sliced(i, endA - i), b.sliced(j, endB - j));
        if (r != 0)
            return r < 0 ? -1 : 1;
        i = endA;
        j = endB;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

} // namespace tavik
