#include "Tavik/Transport/LocalPathBytes.h"

#include <QFile>

namespace tavik {

QByteArray localPathBytes(const QString& path, const RemoteTextCodec& codec)
{
    if (!RemoteTextCodec::holdsEscapes(path))
        return QFile::encodeName(path);
    QByteArray bytes;
    const auto parts = QStringView(path).split(QLatin1Char('/'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            bytes.append('/');
        const QString part = parts[i].toString();
        const auto remote = RemoteTextCodec::holdsEscapes(part) ? codec.encode(part) : std::nullopt;
        bytes.append(remote ? *remote : QFile::encodeName(part));
    }
    return bytes;
}

} // namespace tavik
