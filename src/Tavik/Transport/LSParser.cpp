#include "Tavik/Transport/LSParser.h"

#include "Tavik/Transport/RemoteShell.h"

#include <cmath>

namespace tavik {

namespace {

// Takes blank-separated fields from a line; only the plain space separates (a tab is text).
class FieldReader {
public:
    explicit FieldReader(QStringView line) : m_line(line) {}

    std::optional<QStringView> next()
    {
        skipBlanks();
        if (m_pos >= m_line.size())
            return std::nullopt;
        const qsizetype start = m_pos;
        while (m_pos < m_line.size() && m_line[m_pos] != QLatin1Char(' '))
            ++m_pos;
        return m_line.mid(start, m_pos - start);
    }

    // What a next() would return, without taking it.
    std::optional<QStringView> peek()
    {
        const qsizetype saved = m_pos;
        auto field = next();
        m_pos = saved;
        return field;
    }

    QStringView rest()
    {
        skipBlanks();
        return m_line.mid(m_pos);
    }

private:
    void skipBlanks()
    {
        while (m_pos < m_line.size() && m_line[m_pos] == QLatin1Char(' '))
            ++m_pos;
    }

    QStringView m_line;
    qsizetype m_pos = 0;
};

bool allDigits(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// A whole number with an optional sign, as ls prints sizes and times.
bool isWholeNumber(QStringView text)
{
    if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')))
        text = text.mid(1);
    return allDigits(text);
}

std::optional<QDateTime> epochTime(QStringView field)
{
    bool ok = false;
    const double seconds = field.toDouble(&ok);
    // Beyond a few hundred thousand years the column is not a time of this world.
    if (!ok || !std::isfinite(seconds) || std::fabs(seconds) > 1e13)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0)), Qt::UTC);
}

std::int64_t sizeOf(QStringView field)
{
    if (!isWholeNumber(field))
        return 0;
    bool ok = false;
    const qlonglong value = field.toLongLong(&ok);
    return ok ? value : 0;
}

} // namespace

std::optional<RemoteEntry> LSParser::parseLine(const QString& line, ListingForm form)
{
    FieldReader reader(line);
    const auto permissions = reader.next();
    const auto links = reader.next();
    const auto owner = reader.next();
    const auto group = reader.next();
    const auto size = reader.next();
    if (!permissions || !links || !owner || !group || !size)
        return std::nullopt;

    // A device prints "major, minor" where a file prints its size: pass over the minor number
    // too, or every later column (and the name) would be off by one.
    if (size->endsWith(QLatin1Char(',')) && allDigits(size->chopped(1))) {
        if (auto minor = reader.peek(); minor && allDigits(*minor))
            reader.next();
    }

    const auto sixth = reader.next();
    if (!sixth)
        return std::nullopt;

    std::optional<QDateTime> modified;
    if (form == ListingForm::epoch && isWholeNumber(*sixth)) {
        modified = epochTime(*sixth);
    } else {
        // The plain form's month, day, and time or year; not interpreted.
        if (!reader.next() || !reader.next())
            return std::nullopt;
    }

    QString name = reader.rest().toString();
    if (name.isEmpty())
        return std::nullopt;

    RemoteEntry entry;
    const QChar type = permissions->front();
    if (type == QLatin1Char('d')) {
        entry.kind = RemoteEntry::Kind::directory();
    } else if (type == QLatin1Char('l')) {
        std::optional<QString> target;
        const qsizetype arrow = name.indexOf(QLatin1String(" -> "));
        if (arrow >= 0) {
            target = name.mid(arrow + 4);
            name.truncate(arrow);
        }
        entry.kind = RemoteEntry::Kind::symlink(std::move(target));
    } else if (type == QLatin1Char('-')) {
        entry.kind = RemoteEntry::Kind::file();
    } else {
        entry.kind = RemoteEntry::Kind::other();
    }
    // No name ls prints holds a slash or NUL; a line that shows one (a hostile server, or a listing
    // read in the other form) names nothing in this folder, and would reach outside it as a path.
    if (name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return std::nullopt;
    entry.name = std::move(name);
    entry.size = sizeOf(*size);
    entry.modified = modified;
    entry.permissions = permissions->toString();
    return entry;
}

QList<RemoteEntry> LSParser::parse(const QString& text, ListingForm form)
{
    QList<RemoteEntry> entries;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("total ")))
            continue;
        auto entry = parseLine(line.toString(), form);
        if (!entry || entry->name == QLatin1String(".") || entry->name == QLatin1String(".."))
            continue;
        entries.append(std::move(*entry));
    }
    return entries;
}

QString LSParser::command(ListingForm form, const QString& path)
{
    const QString prefix = form == ListingForm::epoch ? QStringLiteral("LC_ALL=C ls -Al --time-style=+%s -- ")
                                                      : QStringLiteral("LC_ALL=C ls -Al -- ");
    return prefix + RemoteShell::quoteRemotePath(path);
}

bool LSParser::refusesEpochForm(const QString& standardError)
{
    return standardError.contains(QLatin1String("--time-style")) ||
           standardError.contains(QLatin1String("illegal option")) ||
           standardError.contains(QLatin1String("invalid option"));
}

} // namespace tavik
