/*
 * Holds the background choice in memory and mirrors it to QSettings.
 */
#include "Tavik/Features/Terminal/TerminalAppearance.h"

#include <QSettings>

namespace tavik {

TerminalAppearance& TerminalAppearance::shared()
{
    static TerminalAppearance instance;
    return instance;
}

TerminalAppearance::TerminalAppearance(QObject* parent)
    : QObject(parent), m_isPureBlack(QSettings().value(QLatin1String(settingsKey), false).toBool())
{}

void TerminalAppearance::setIsPureBlack(bool value)
{
    const bool changed = value != m_isPureBlack;
    // Set before the signal goes out, so a slot that calls isPureBlack() already reads the new
    // value.
    m_isPureBlack = value;
    QSettings().setValue(QLatin1String(settingsKey), value);
    if (changed) {
        emit isPureBlackChanged(value);
    }
}

} // namespace tavik
