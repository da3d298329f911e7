/*
 * Loads a whole file and saves it by writing a temporary beside it and renaming that over the old
 * one, so a reader finds either the old or the new content. A failed read sets unreadable_, and
 * write() must then get the file moved aside before replacing it. moveAside() clears that mark; a
 * later successful read does not. replace() and removeInterruptedSaves() share the temporary's
 * name pattern, the link target and a file lock, by which the clean-up tells leftovers from saves
 * in progress.
 */
#include "Tavik/Core/Json/JsonFile.h"

#include "Tavik/Core/SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavik {

JsonFile::JsonFile(QString path)
    : path_(std::move(path)), clock_([] { return QDateTime::currentDateTimeUtc(); })
{}

std::optional<QByteArray> JsonFile::read()
{
    removeInterruptedSaves();
    QFile file(path_);
    // A missing file is not marked unreadable, so the next write simply creates it.
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        unreadable_ = true;
        return std::nullopt;
    }
    QByteArray data = file.readAll();
    // readAll() returns what it got before an error, so a partial document is dropped here instead
    // of being decoded.
    if (file.error() != QFileDevice::NoError) {
        unreadable_ = true;
        return std::nullopt;
    }
    return data;
}

bool JsonFile::moveAside(QString* error)
{
    const QFileInfo info(path_);
    // exists() follows links and is false for a dangling one; isSymLink() keeps such a link from
    // counting as gone.
    if (!info.exists() && !info.isSymLink()) {
        unreadable_ = false; // gone meanwhile: nothing left to protect
        return true;
    }
    const QString base =
        path_ + QStringLiteral(".unreadable-") + clock_().toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = base;
    // Moves within the same second share a stamp, so the second gets "-2" and the third "-3".
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(path_, target)) {
        if (error)
            *error = QStringLiteral("읽지 못한 파일을 옮기지 못했다: ") + path_;
        SystemLog::write(QStringLiteral("[Tavik] 읽지 못한 파일을 옮기지 못해 덮어쓰지 않았다: ") + path_);
        return false;
    }
    unreadable_ = false;
    movedAside_ = target;
    SystemLog::write(QStringLiteral("[Tavik] 읽지 못한 파일을 옮겨 두었다: ") + path_ +
                     QStringLiteral(" → ") + target);
    return true;
}

bool JsonFile::setAside()
{
    // Marked before the move, so that after a failed move a later write still has to try it again.
    unreadable_ = true;
    return moveAside(nullptr);
}

bool JsonFile::prepareWrite(QString* error)
{
    return !unreadable_ || moveAside(error);
}

bool JsonFile::write(const QByteArray& data, QString* error)
{
    return prepareWrite(error) && replace(path_, data, error);
}

namespace {

// What a save writes before it renames: "<name>.saving-XXXXXX" beside the file.
QString savingPrefix(const QString& target)
{
    return target + QStringLiteral(".saving-");
}

// The file a save replaces: a link's target, as far as links lead.
QString savedTarget(const QString& path)
{
    QFileInfo info(path);
    // Following the link keeps it a link; renaming over the path itself would put a plain file in
    // its place. A loop, or a chain of more than 128 links, gives back the path as it came.
    for (int depth = 0; depth < 128 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.isSymLink() ? path : info.filePath();
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

bool JsonFile::replace(const QString& path, const QByteArray& data, QString* error)
{
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QString target = savedTarget(path);
    const QByteArray targetName = QFile::encodeName(target);
    struct stat existing {};
    const bool exists = ::stat(targetName.constData(), &existing) == 0;
    // rename() needs write permission on the folder, not on the file, so without this test a
    // read-only file would be replaced.
    if (exists && ::access(targetName.constData(), W_OK) != 0)
        return fail(systemError(errno));
    // The temporary is locked while it is written: the start-up that removes what an interrupted
    // save left never takes one a live save is still writing.
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        QString suffix;
        for (int i = 0; i < 6; ++i)
            suffix.append(
                QLatin1Char("abcdefghijklmnopqrstuvwxyz0123456789"[QRandomGenerator::global()->bounded(36)]));
        temporary = QFile::encodeName(savingPrefix(target) + suffix);
        // O_EXCL makes a taken name fail with EEXIST, which draws a new suffix; another error, or
        // the 101st clash, ends the save.
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100))
            return fail(systemError(errno));
    }
    // The error number is passed by value because close() and unlink() may change errno.
    const auto abandon = [&](int why) {
        ::close(fd);
        ::unlink(temporary.constData());
        return fail(systemError(why));
    };
    ::flock(fd, LOCK_EX);
    // The mode given to open() was cut by the umask; this carries over the old file's permission
    // bits.
    if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0)
        return abandon(errno);
    // A write may accept fewer bytes than asked, so the loop resumes at the offset reached. An
    // interrupted call is repeated, and a zero return is reported as a full disk.
    for (qsizetype written = 0; written < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + written, std::size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return abandon(n < 0 ? errno : ENOSPC);
        written += n;
    }
    // The data must reach the disk before the name changes, or a crash could leave the name on
    // incomplete content.
    if (::fsync(fd) != 0)
        return abandon(errno);
    if (::rename(temporary.constData(), targetName.constData()) != 0)
        return abandon(errno);
    ::close(fd);
    return true;
}

void JsonFile::removeInterruptedSaves() const
{
    const QString target = savedTarget(path_);
    const QFileInfo info(target);
    const QString prefix = info.fileName() + QStringLiteral(".saving-");
    const QDir folder = info.dir();
    // The six question marks match the six-character suffix made in replace(); change both
    // together. Hidden covers a file whose name starts with a dot.
    for (const QString& name :
         folder.entryList({prefix + QStringLiteral("??????")}, QDir::Files | QDir::Hidden)) {
        const QByteArray file = QFile::encodeName(folder.filePath(name));
        // The kernel drops a lock when its process ends, so a leftover can be locked at once,
        // while a save that holds its lock makes the attempt below fail.
        const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        // Held: a save of another store of the same file is writing it.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlink(file.constData());
            SystemLog::write(QStringLiteral("[Tavik] 끝나지 못한 저장이 남긴 파일을 지웠다: ") +
                             folder.filePath(name));
        }
        ::close(fd);
    }
}

} // namespace tavik
