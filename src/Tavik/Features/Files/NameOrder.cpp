#include "Tavik/Features/Files/NameOrder.h"

#include <QLocale>

namespace tavik {

namespace {

// The C locale collates by code point and ignores numeric mode; a file manager's order needs a
// real collation, so fall back to English rules there.
QLocale collationLocale()
{
    const QLocale system;
    if (system.language() == QLocale::C)
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return system;
}

} // namespace

NameOrder::NameOrder() : m_collator(collationLocale())
{
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    m_collator.setNumericMode(true);
    m_collator.setIgnorePunctuation(false);
}

} // namespace tavik
