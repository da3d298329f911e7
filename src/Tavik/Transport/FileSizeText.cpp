/*
 * Divides a byte count by thousands until it fits a unit, then formats it for the current locale
 * and trims trailing zeros.
 */
#include "Tavik/Transport/FileSizeText.h"

#include <QCoreApplication>
#include <QLocale>
#include <cmath>

namespace tavik {

QString fileSizeText(std::int64_t bytes)
{
    const QLocale locale;
    // Korean counts bytes as it counts anything else: no plural, the unit right after the number.
    if (bytes < 1000 && bytes > -1000)
        return QCoreApplication::translate("Tavik", "%1바이트").arg(locale.toString(qint64(bytes)));
    // Both tables are indexed by unit, and the loop's limit of 5 is their last index.
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static const int decimals[] = {0, 1, 2, 2, 2, 2};
    double value = static_cast<double>(bytes) / 1000.0;
    int unit = 0;
    // The limit is 999.5 because whole kilobytes would otherwise round to "1000 KB": 999500 bytes
    // become 0.9995 MB, shown as "1 MB".
    while (std::fabs(value) >= 999.5 && unit < 5) {
        value /= 1000.0;
        ++unit;
    }
    QString number = locale.toString(value, 'f', decimals[unit]);
    if (decimals[unit] > 0) {
        // "1.50" -> "1.5", "3.00" -> "3"
        const QString point = locale.decimalPoint();
        while (number.endsWith(QLatin1Char('0')) && number.contains(point))
            number.chop(1);
        if (number.endsWith(point))
            number.chop(point.size());
    }
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

} // namespace tavik
