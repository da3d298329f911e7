#include "Tavik/Core/SpaceTrimming.h"

namespace tavik {

bool isSpaceOrTab(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedSpacesAndTabs(const QString& text)
{
    const QStringView trimmed = trimmedSpacesAndTabs(QStringView(text));
    return trimmed.size() == text.size() ? text : trimmed.toString();
}

QStringView trimmedSpacesAndTabs(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpaceOrTab(text[start])) {
        ++start;
    }
    while (end > start && isSpaceOrTab(text[end - 1])) {
        --end;
    }
    return text.mid(start, end - start);
}

} // namespace tavik
