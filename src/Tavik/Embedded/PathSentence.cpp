/*
 * Turns a local path and an errno value into text for the user. Paths are decoded and escaped for
 * display before they join a translated sentence, so raw bytes never reach it.
 */
#include "Tavik/Embedded/PathSentence.h"

#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/LocalPathBytes.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>

namespace tavik {

QString pathSentence(const char* text, const std::string& path)
{
    return QCoreApplication::translate("Tavik", text) + shownLocalPath(path);
}

QString shownLocalPath(const std::string& path)
{
    return DisplayName::of(localPathText(QByteArrayView(path.data(), qsizetype(path.size()))));
}

QString localReason(int error)
{
    if (error == EACCES || error == EPERM)
        return QCoreApplication::translate("Tavik", "권한이 없습니다");
    if (error == ENOENT)
        return QCoreApplication::translate("Tavik", "그런 파일이나 폴더가 없습니다");
    if (error == ENOSPC || error == EDQUOT)
        return QCoreApplication::translate("Tavik", "저장 공간이 부족합니다");
    if (error == EROFS)
        return QCoreApplication::translate("Tavik", "읽기 전용 파일 시스템입니다");
    // Codes without wording of their own get the C library's text, which is in the locale's
    // encoding and not necessarily UTF-8.
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace tavik
