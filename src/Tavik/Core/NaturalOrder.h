#pragma once
#include <QCollator>
#include <QStringView>

namespace tavik {

// Names as users expect them sorted: case-insensitive, locale-aware for text, runs of digits by
// their numeric value ("Server 2" before "Server 10"). Digit runs are compared here rather than
// by the collator's numeric mode, which the C locale does not support.
class NaturalOrder {
public:
    NaturalOrder(); // current locale
    // Negative, zero or positive like a three-way comparison.
    int compare(QStringView a, QStringView b) const;

private:
    QCollator collator_;
};

} // namespace tavik
