#include "Tavik/Embedded/PathSentence.h"

#include <QCoreApplication>
#include <QFile>

namespace tavik {

QString pathSentence(const char* text, const std::string& path)
{
    return QCoreApplication::translate("Tavik", text) + QFile::decodeName(QByteArray::fromStdString(path));
}

} // namespace tavik
