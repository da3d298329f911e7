#pragma once
// What a tooltip shows of its text: QToolTip reads text that looks like markup as rich text, so
// outside text must come escaped to be shown as it stands.

#include <QString>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <Qt>

namespace tavik::test {

inline QString shownToolTip(const QString& tip)
{
    return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
}

} // namespace tavik::test
