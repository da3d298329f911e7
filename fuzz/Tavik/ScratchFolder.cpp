/*
 * Creates the folder on first use and keeps it in a function-local static, so later calls share
 * one path and a file written under the same name replaces the earlier one.
 */
#include "ScratchFolder.h"

#include "FuzzTarget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace tavik::fuzz {

QString scratchFolder()
{
    static const auto folder = [] {
        const QFileInfo shm(QStringLiteral("/dev/shm"));
        return shm.isDir() && shm.isWritable()
                   ? std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/tavik-fuzz-XXXXXX"))
                   : std::make_unique<QTemporaryDir>();
    }();
    require(folder->isValid(), "a scratch folder can be made");
    return folder->path();
}

QString scratchFile(const QString& name, const QByteArray& bytes)
{
    const QString path = scratchFolder() + QLatin1Char('/') + name;
    QFile file(path);
    // Without Truncate, a shorter input would keep the tail of a longer one before it.
    require(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "a scratch file can be written");
    require(file.write(bytes) == bytes.size(), "a scratch file takes all its bytes");
    // The file closes on return, so the caller can read it back in full.
    return path;
}

} // namespace tavik::fuzz
