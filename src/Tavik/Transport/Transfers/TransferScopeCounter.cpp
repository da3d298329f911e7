#include "Tavik/Transport/Transfers/TransferScopeCounter.h"

#include "Tavik/Transport/LocalPathBytes.h"
#include "Tavik/Transport/RemoteShell.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <limits>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace tavik {

namespace {

// Closes a folder handle on every way out.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using FolderHandle = std::unique_ptr<DIR, DirCloser>;

// A whole number with an optional sign; none when the text is not one.
std::optional<qint64> surveyNumber(QStringView text)
{
    QStringView digits = text;
    if (digits.startsWith(QLatin1Char('+')) || digits.startsWith(QLatin1Char('-')))
        digits = digits.mid(1);
    if (digits.isEmpty())
        return std::nullopt;
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// The folder itself may not be listed or entered: nothing in it was counted.
TransferScope unreadableFolder()
{
    return TransferScope::uncounted(QCoreApplication::translate("Tavik", "폴더를 읽을 수 없다"));
}

QStringView trimBlanks(QStringView line)
{
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (!line.isEmpty() && blank(line.front()))
        line = line.mid(1);
    while (!line.isEmpty() && blank(line.back()))
        line.chop(1);
    return line;
}

} // namespace

TransferScope TransferScopeCounter::measureLocal(const QString& folder)
{
    // Walked by bytes, as the local pane names files: a name that is no UTF-8 is still counted.
    const QByteArray root = localPathBytes(folder);
    FolderHandle top(::opendir(root.constData()));
    if (!top)
        return errno == EACCES ? unreadableFolder() : TransferScope::uncounted();
    TransferScope scope;
    // The first folder that could not be opened, or whose entries could not be looked at.
    auto unread = [&](const QByteArray& path) {
        if (!scope.unreadFolder)
            scope.unreadFolder =
                path == root ? QStringLiteral(".") : localPathText(path.mid(root.size() + 1));
    };
    std::vector<std::pair<QByteArray, FolderHandle>> open;
    open.emplace_back(root, std::move(top));
    while (!open.empty()) {
        const dirent* entry = ::readdir(open.back().second.get());
        if (!entry) {
            open.pop_back();
            continue;
        }
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = open.back().first + '/' + name;
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0) {
            unread(open.back().first);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // Links are not followed (lstat), so the walk never comes back to a folder it is in.
            if (FolderHandle below{::opendir(path.constData())})
                open.emplace_back(path, std::move(below));
            else
                unread(path);
            continue;
        }
        if (!S_ISREG(st.st_mode))
            continue;
        ++scope.fileCount;
        scope.byteCount += st.st_size;
        if (scope.fileCount >= localLimit) {
            scope.isTruncated = true;
            break;
        }
    }
    return scope.unreadFolder == QLatin1String(".") ? unreadableFolder() : scope;
}

QString TransferScopeCounter::remoteCommand(const QString& folder, int limit)
{
    const QString q = RemoteShell::quoteRemotePath(folder);
    // Each file is one NUL, turned into the only line feed of its entry: a name that holds line
    // feeds still counts once. busybox's find and tr take these options too.
    // The third line is the first folder below that may not be listed or entered, by its path in
    // the one surveyed ("." for that one itself): find and du say so only on their error streams,
    // in words that differ from tool to tool, and both count around it.
    return QStringLiteral("printf '%s\\n' \"$(find ") + q +
           QStringLiteral(" -type f -print0 2>/dev/null | tr '\\n\\0' '?\\n' | head -n ") +
           QString::number(limit) + QStringLiteral(" | wc -l)\" \"$(du -sk ") + q +
           QStringLiteral(" 2>/dev/null | cut -f1)\" \"$(find ") + q +
           QStringLiteral(" -type d -exec sh -c 'for d; do [ -r \"$d\" ] && [ -x \"$d\" ] && continue; "
                          "d=${d#\"$0\"}; d=${d#/}; printf \"%s\\0\" \"${d:-.}\"; done' ") +
           q + QStringLiteral(" {} + 2>/dev/null | tr '\\n\\0' '?\\n' | head -n 1)\"");
}

TransferScope TransferScopeCounter::parseRemote(const QString& output, int limit)
{
    // Two numbers on lines of their own (empty lines between them aside), then the line that names
    // what could not be read, empty when everything could.
    const QList<QStringView> lines = QStringView(output).split(QLatin1Char('\n'));
    QList<QStringView> figures;
    std::optional<QStringView> unread;
    for (QStringView line : lines) {
        if (figures.size() == 2) {
            unread = line;
            break;
        }
        if (!trimBlanks(line).isEmpty())
            figures.append(trimBlanks(line));
    }
    // Both lines come from every run that reached the folder; without them the survey failed
    // (du prints nothing for a folder that is not there).
    const auto countLine = figures.size() > 0 ? surveyNumber(figures[0]) : std::nullopt;
    const auto sizeLine = figures.size() > 1 ? surveyNumber(figures[1]) : std::nullopt;
    if (!countLine || !sizeLine)
        return TransferScope::uncounted();
    // A folder that may not be read has a block of its own to its name, and nothing else counted.
    if (unread && *unread == QLatin1Char('.'))
        return unreadableFolder();
    const qint64 count = *countLine;
    const qint64 kibibytes = *sizeLine;

    TransferScope scope;
    scope.fileCount = static_cast<int>(
        std::clamp<qint64>(count, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    // A figure too large for bytes in 64 bits saturates rather than wrapping negative.
    constexpr qint64 most = std::numeric_limits<qint64>::max() / 1024;
    scope.byteCount = kibibytes > most    ? std::numeric_limits<qint64>::max()
                      : kibibytes < -most ? std::numeric_limits<qint64>::min()
                                          : kibibytes * 1024;
    scope.isTruncated = count >= limit;
    if (unread && !unread->isEmpty())
        scope.unreadFolder = unread->toString();
    return scope;
}

} // namespace tavik
