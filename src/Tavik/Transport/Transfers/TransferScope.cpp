#include "Tavik/Transport/Transfers/TransferScope.h"

#include "Tavik/Transport/FileSizeText.h"

#include <QCoreApplication>

namespace tavik {

QString TransferScope::summary() const
{
    if (!isCounted) {
        const QString said = QCoreApplication::translate("Tavik", "파일 수와 크기를 세지 못했다");
        return failure.isEmpty() ? said : said + QStringLiteral(": ") + failure;
    }
    const QString count = QString::number(fileCount);
    const QString size = fileSizeText(byteCount);
    return isTruncated ? QCoreApplication::translate("Tavik", "파일 %1개 이상 · %2 이상").arg(count, size)
                       : QCoreApplication::translate("Tavik", "파일 %1개 · %2").arg(count, size);
}

} // namespace tavik
