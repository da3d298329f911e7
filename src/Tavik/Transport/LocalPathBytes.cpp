#include "Tavik/Transport/LocalPathBytes.h"

#include "Tavik/Transport/RemoteTextCodec.h"

#include <QFile>

namespace tavik {

QString localPathText(QByteArrayView bytes)
{
    return RemoteTextCodec().decode(bytes);
}

QByteArray localPathBytes(const QString& path)
{
    // Only a lone surrogate that is no escape has no bytes; it came from no name read here.
    return RemoteTextCodec().encode(path).value_or(QFile::encodeName(path));
}

QByteArray localNameBytes(QByteArrayView remoteName, const RemoteTextCodec& codec)
{
    return localPathBytes(codec.decode(remoteName));
}

} // namespace tavik
