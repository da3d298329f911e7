#include "Tavik/Transport/LocalTrash.h"

#include "Tavik/Transport/LocalPathBytes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavik {

namespace {

QString systemSentence(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray lastPart(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// The longest name an item keeps in the trash: its record is named after it with ".trashinfo", and a
// second item of the same name takes " 2" and on, within the longest name a file system allows.
constexpr qsizetype longestTrashedName = 255 - qsizetype(sizeof(".trashinfo") - 1) - 5;

// The name an item takes in the trash: its own, cut to what fits there, never inside a character.
QByteArray trashedName(const QByteArray& name)
{
    if (name.size() <= longestTrashedName)
        return name;
    qsizetype end = longestTrashedName;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return name.left(end);
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, std::size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

// The freedesktop.org trash: the item moves into `trash`/files under a free name, and
// `trash`/info holds where it came from (`origin`, percent-encoded bytes) and when.
std::optional<QString> moveInto(const QByteArray& trash, const QByteArray& item, const QByteArray& origin)
{
    const QByteArray files = trash + "/files";
    const QByteArray info = trash + "/info";
    for (const QByteArray& folder : {trash, files, info})
        if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
            return systemSentence(errno);
    const QByteArray record = "[Trash Info]\nPath=" + origin.toPercentEncoding("/") + "\nDeletionDate=" +
                              QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + "\n";
    // Only the name in the trash is cut: the record keeps the whole path it came from.
    const QByteArray base = trashedName(lastPart(item));
    for (int attempt = 1; attempt < 10'000; ++attempt) {
        const QByteArray name = attempt == 1 ? base : base + ' ' + QByteArray::number(attempt);
        const QByteArray infoPath = info + '/' + name + ".trashinfo";
        // The info file is made exclusively first: it reserves the name.
        const int fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return systemSentence(errno);
        }
        const bool written = writeAll(fd, record);
        ::close(fd);
        const QByteArray target = files + '/' + name;
        struct stat taken {};
        if (::lstat(target.constData(), &taken) == 0) {
            ::unlink(infoPath.constData()); // a leftover without its record keeps its name
            continue;
        }
        const int error = !written ? EIO : ::rename(item.constData(), target.constData()) == 0 ? 0 : errno;
        if (error == 0)
            return std::nullopt;
        ::unlink(infoPath.constData());
        return systemSentence(error);
    }
    return systemSentence(EEXIST);
}

} // namespace

std::optional<QString> moveLocalToTrash(const QString& path)
{
    const QByteArray bytes = localPathBytes(path);
    // The system library would name the record after the whole name, and refuse one too long for it.
    if (QFile::encodeName(path) == bytes && lastPart(bytes).size() <= longestTrashedName) {
        QFile file(path);
        if (file.moveToTrash())
            return std::nullopt;
        return file.errorString();
    }
    // The system library spells file names as UTF-8 only, and would trash another name or none; and it
    // takes no name past the longest its record's name allows.
    struct stat item {};
    if (::lstat(bytes.constData(), &item) != 0)
        return systemSentence(errno);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QDir().mkpath(data);
    const QByteArray parent = QFile::encodeName(data);
    const QByteArray home = parent + "/Trash";
    struct stat homeFolder {};
    if (::stat(parent.constData(), &homeFolder) == 0 && homeFolder.st_dev == item.st_dev)
        return moveInto(home, bytes, bytes);
    // On another file system: that system's own trash at its top, with the path relative to it.
    QByteArray top = bytes.left(std::max<qsizetype>(bytes.lastIndexOf('/'), 1));
    while (top != "/") {
        const qsizetype slash = top.lastIndexOf('/');
        const QByteArray above = slash <= 0 ? QByteArray("/") : top.left(slash);
        struct stat info {};
        if (::stat(above.constData(), &info) != 0 || info.st_dev != item.st_dev)
            break;
        top = above;
    }
    const QByteArray prefix = top.endsWith('/') ? top : top + '/';
    return moveInto(prefix + ".Trash-" + QByteArray::number(::getuid()), bytes, bytes.mid(prefix.size()));
}

} // namespace tavik
