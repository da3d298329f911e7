#include "Tavik/Embedded/PathSentence.h"

#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/LocalPathBytes.h"

#include <QCoreApplication>

namespace tavik {

QString pathSentence(const char* text, const std::string& path)
{
    return QCoreApplication::translate("Tavik", text) +
           DisplayName::of(localPathText(QByteArrayView(path.data(), qsizetype(path.size()))));
}

} // namespace tavik
