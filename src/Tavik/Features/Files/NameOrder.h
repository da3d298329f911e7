#pragma once

#include <QCollator>
#include <QString>

namespace tavik {

// The order of a file manager: locale-aware, letter case ignored, runs of digits compared by
// value (file2 before file10). Keep one instance for a whole sort; it is not cheap to make.
class NameOrder {
public:
    NameOrder();

    bool less(const QString& a, const QString& b) const { return m_collator.compare(a, b) < 0; }

private:
    QCollator m_collator;
};

} // namespace tavik
