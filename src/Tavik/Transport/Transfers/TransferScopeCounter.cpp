#include "Tavik/Transport/Transfers/TransferScopeCounter.h"

#include "Tavik/Transport/LocalPathBytes.h"
#include "Tavik/Transport/RemoteShell.h"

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
        return TransferScope::uncounted();
    TransferScope scope;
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
        if (::lstat(path.constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // Links are not followed (lstat), so the walk never comes back to a folder it is in.
            if (FolderHandle below{::opendir(path.constData())})
                open.emplace_back(path, std::move(below));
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
    return scope;
}

QString TransferScopeCounter::remoteCommand(const QString& folder, int limit)
{
    const QString q = RemoteShell::quoteRemotePath(folder);
    // Each file is one NUL, turned into the only line feed of its entry: a name that holds line
    // feeds still counts once. busybox's find and tr take these options too.
    return QStringLiteral("printf '%s\\n' \"$(find ") + q +
           QStringLiteral(" -type f -print0 2>/dev/null | tr '\\n\\0' '?\\n' | head -n ") +
           QString::number(limit) + QStringLiteral(" | wc -l)\" \"$(du -sk ") + q +
           QStringLiteral(" 2>/dev/null | cut -f1)\"");
}

TransferScope TransferScopeCounter::parseRemote(const QString& output, int limit)
{
    QList<QStringView> lines;
    for (QStringView line : QStringView(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines.append(trimBlanks(line));
    // Both lines come from every run that reached the folder; without them the survey failed
    // (du prints nothing for a folder it cannot read or that is not there).
    const auto countLine = lines.size() > 0 ? surveyNumber(lines[0]) : std::nullopt;
    const auto sizeLine = lines.size() > 1 ? surveyNumber(lines[1]) : std::nullopt;
    if (!countLine || !sizeLine)
        return TransferScope::uncounted();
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
    return scope;
}

} // namespace tavik
