#include "Tavik/App/Typography.h"

#include "Tavik/App/BackslashGlyph.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace tavik {

Typography& Typography::shared()
{
    static Typography instance;
    return instance;
}

Typography::Typography(QObject* parent) : QObject(parent)
{
    const double stored = QSettings().value(QLatin1String(settingsKey), 0.0).toDouble();
    if (std::isfinite(stored) && stored > 0 && stored <= largestStoredScale) {
        m_scale = stored;
    }
    if (qGuiApp)
        connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, this, [this] { m_systemFonts = {}; });
}

void Typography::setScale(double value)
{
    // A NaN compares unequal to everything, itself included, so it always counts as a change.
    const bool changed = !(value == m_scale);
    m_scale = value;
    QSettings().setValue(QLatin1String(settingsKey), value);
    if (changed) {
        emit scaleChanged(value);
    }
}

QString Typography::displayString() const
{
    const double percent = std::round(m_scale * 100);
    return QString::number(percent, 'f', 0) + QLatin1Char('%');
}

double Typography::fontSize(double base, double scale)
{
    return std::round(base * scale * 2) / 2;
}

double Typography::terminalLineHeight() const
{
    return std::round(terminalFontSize() * 1.25 * 2) / 2;
}

QFont Typography::sized(QFont font, double points)
{
    // One point of the layout is one device-independent pixel; Qt sizes fractional fonts in
    // typographic points, so convert through the screen's logical resolution.
    double dpi = 96;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        dpi = screen->logicalDotsPerInchY();
    }
    if (points > 0) {
        font.setPointSizeF(points * 72.0 / dpi);
    }
    return font;
}

QFont Typography::ledByItsOwnFamily(QFont font)
{
    // A name that stands for other families ("monospace") is looked up anew for each script: a run
    // of Hangul then has the Korean font alone and takes its line spacing, smaller than this font's,
    // so that the rows of a wrapped line of Hangul overlap. Led by the family the name stands for,
    // every run keeps this font's spacing at least, and the families behind it still draw what that
    // one lacks.
    const QString own = QFontInfo(font).family();
    QStringList families = font.families();
    if (families.isEmpty())
        families.append(font.family());
    if (own.isEmpty() || own.compare(families.first(), Qt::CaseInsensitive) == 0)
        return font;
    families.removeIf([&](const QString& family) { return family.compare(own, Qt::CaseInsensitive) == 0; });
    families.prepend(own);
    font.setFamilies(families);
    return font;
}

QFont Typography::font(double base, bool monospaced) const
{
    return sized(systemFont(monospaced), fontSize(base));
}

QFont Typography::systemFont(bool monospaced) const
{
    // An escaped name reads the same in every text: its backslash is never drawn as the won sign.
    std::optional<QFont>& system = m_systemFonts[monospaced ? 1 : 0];
    if (!system)
        system = BackslashGlyph::kept(ledByItsOwnFamily(
            QFontDatabase::systemFont(monospaced ? QFontDatabase::FixedFont : QFontDatabase::GeneralFont)));
    return *system;
}

int Typography::nearestStepIndex(double scale)
{
    int best = 0;
    for (int i = 1; i < int(steps.size()); ++i) {
        if (std::abs(steps[i] - scale) < std::abs(steps[best] - scale)) {
            best = i;
        }
    }
    return best;
}

void Typography::stepLarger()
{
    setScale(steps[std::min(nearestStepIndex(m_scale) + 1, int(steps.size()) - 1)]);
}

void Typography::stepSmaller()
{
    setScale(steps[std::max(nearestStepIndex(m_scale) - 1, 0)]);
}

} // namespace tavik
