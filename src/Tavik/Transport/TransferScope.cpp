/*
 * Words a folder's measured size as one translated line, marking both figures as minimums when
 * counting was cut short.
 */
#include "Tavik/Transport/TransferScope.h"

#include "Tavik/Transport/FileSizeText.h"

#include <QCoreApplication>

namespace tavik {

QString TransferScope::summary() const
{
    if (!isCounted)
        return QCoreApplication::translate("Tavik", "파일 수와 크기를 세지 못했다");
    const QString count = QString::number(fileCount);
    const QString size = fileSizeText(byteCount);
    // The two-argument arg() fills both places in one pass.
    return isTruncated ? QCoreApplication::translate("Tavik", "파일 %1개 이상 · %2 이상").arg(count, size)
                       : QCoreApplication::translate("Tavik", "파일 %1개 · %2").arg(count, size);
}

} // namespace tavik
