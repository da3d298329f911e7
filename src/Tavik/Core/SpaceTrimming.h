#pragma once

#include <QString>

namespace tavik {

// Horizontal white space as the terminal and the console see it: tab and every Unicode space
// separator (no-break space and ideographic space included), but no line breaks.
bool isSpaceOrTab(QChar c);

// The text without leading and trailing spaces or tabs.
QString trimmedSpacesAndTabs(const QString& text);
QStringView trimmedSpacesAndTabs(QStringView text);

} // namespace tavik
