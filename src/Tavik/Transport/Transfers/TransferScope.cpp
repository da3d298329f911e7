/*
 * Words a folder survey for display: a failed count gives a sentence with its cause if known,
 * otherwise the figures, plus a second line when part of the folder was unreadable.
 */
#include "Tavik/Transport/Transfers/TransferScope.h"

#include "Tavik/Transport/DisplayName.h"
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
    // Either flag makes both figures lower bounds: three files counted beside an unreadable folder
    // read "파일 3개 이상" even without truncation.
    const QString figures =
        isTruncated || unreadFolder
            ? QCoreApplication::translate("Tavik", "파일 %1개 이상 · %2 이상").arg(count, size)
            : QCoreApplication::translate("Tavik", "파일 %1개 · %2").arg(count, size);
    if (!unreadFolder)
        return figures;
    // A present but empty path still adds the line, only without a name.
    return figures + QLatin1Char('\n') +
           (unreadFolder->isEmpty()
                ? QCoreApplication::translate("Tavik", "폴더 일부를 읽을 수 없어 다 세지 못했다")
                : QCoreApplication::translate("Tavik", "폴더 일부를 읽을 수 없어 다 세지 못했다: %1")
                      .arg(DisplayName::of(*unreadFolder)));
}

} // namespace tavik
