/*
 * Refuses the whole path when one character is in Unicode's control category, and otherwise sets
 * the quoted path between `before` and `after`, which go in unquoted and unchecked.
 */
#include "Tavik/Transport/ShellTyping.h"

#include "Tavik/Transport/RemoteShell.h"

#include <algorithm>

namespace tavik {

bool ShellTyping::holdsControlCharacter(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

std::optional<QString> ShellTyping::pathLine(const QString& before, const QString& path, const QString& after)
{
    if (holdsControlCharacter(path))
        return std::nullopt;
    return before + RemoteShell::quoteRemotePath(path) + after;
}

} // namespace tavik
