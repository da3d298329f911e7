#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace tavik {

class RemoteTextCodec;

// Local paths as text and back. Every byte string the file system holds is a name: what is UTF-8
// reads as its characters, and each byte that is not becomes an escape (as remote names do), which
// turns back into that byte. So a local row names the file it was read from, whatever its bytes.
QString localPathText(QByteArrayView bytes);

// The file-system bytes of a local path whose last parts may be remote names: characters as UTF-8,
// each escape as the byte it stands for (a remote byte that was no character of the site's
// encoding stays that byte, and only that byte).
QByteArray localPathBytes(const QString& path);

// The local name a remote name is written under: its characters in the site's encoding converted
// to UTF-8, its stray bytes kept as they are. Two names without stray bytes never share one; a name
// with them can still spell another's converted form, which the download checks.
QByteArray localNameBytes(QByteArrayView remoteName, const RemoteTextCodec& codec);

} // namespace tavik
