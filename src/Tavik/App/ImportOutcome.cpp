/*
 * Returns the refusal alone when there is one, otherwise the import counts.
 */
#include "Tavik/App/ImportOutcome.h"

#include "Tavik/App/Localized.h"

namespace tavik {

QString ImportOutcome::sentence() const
{
    if (!refusal.isEmpty())
        return refusal;
    QString text = localized("사이트 %1개를 가져왔다").arg(added);
    if (!skipped.isEmpty())
        text += localized(" — 가져오지 않은 호스트 %1개: %2")
                    .arg(skipped.size())
                    .arg(skipped.join(QStringLiteral("; ")));
    return text;
}

} // namespace tavik
