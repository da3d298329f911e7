/*
 * Builds a signal's display text by filtering the name to a few ASCII characters and bounding its
 * length.
 */
#include "Tavik/Transport/ExitSignal.h"

namespace tavik {

QString ExitSignal::shownName() const
{
    static constexpr qsizetype longest = 40;
    QString shown;
    bool standard = !name.isEmpty();
    for (const QChar c : name) {
        const bool upperOrDigit = (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        standard = standard && upperOrDigit;
        if (upperOrDigit || (c >= u'a' && c <= u'z') || c == u'@' || c == u'.' || c == u'-' || c == u'_')
            shown.append(c);
    }
    if (shown.isEmpty())
        return QStringLiteral("?");
    // One lowercase letter or sign anywhere in the name drops the prefix: "KILL" gives "SIGKILL",
    // "Kill" stays "Kill".
    return (standard ? QStringLiteral("SIG") : QString()) + shown.left(longest);
}

} // namespace tavik
