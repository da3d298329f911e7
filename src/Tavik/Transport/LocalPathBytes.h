#pragma once

#include "Tavik/Transport/RemoteTextCodec.h"

#include <QByteArray>
#include <QString>

namespace tavik {

// The local file-system bytes of a path whose last parts may be remote names. A part that holds
// bytes which were no character of the site's encoding (escapes) is written as the server's own
// bytes, as a folder download names such files; every other part is UTF-8. So two remote names
// that differ only in such bytes stay two local files instead of both becoming U+FFFD.
QByteArray localPathBytes(const QString& path, const RemoteTextCodec& codec);

} // namespace tavik
