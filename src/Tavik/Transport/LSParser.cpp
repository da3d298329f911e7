#include "Tavik/Transport/LSParser.h"

#include "Tavik/Transport/PathWords.h"
#include "Tavik/Transport/RemoteShell.h"

#include <QHash>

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

    // Everything after the one blank that follows the last field: the name, whose own blanks
    // (leading ones too) belong to it.
    QStringView rest()
    {
        if (m_pos < m_line.size() && m_line[m_pos] == QLatin1Char(' '))
            ++m_pos;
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

struct EscapedName {
    QByteArray name;
    std::optional<QByteArray> target;
};

// Undoes "--quoting-style=escape": backslash sequences become their bytes; the only blanks left
// unescaped are those of a link's " -> ". None when the text is not of that form.
std::optional<EscapedName> unescape(QStringView text, bool link)
{
    EscapedName out;
    QByteArray* into = &out.name;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        if (c >= 0x80)
            return std::nullopt;
        if (c == u' ') {
            if (!link || out.target || !text.mid(at).startsWith(QLatin1String(" -> ")))
                return std::nullopt;
            out.target = QByteArray();
            into = &*out.target;
            at += 3;
            continue;
        }
        if (c != u'\\') {
            into->append(char(c));
            continue;
        }
        if (++at >= text.size())
            return std::nullopt;
        const char16_t next = text[at].unicode();
        if (next >= u'0' && next <= u'7') {
            int value = 0;
            int digits = 0;
            while (digits < 3 && at < text.size() && text[at] >= QLatin1Char('0') &&
                   text[at] <= QLatin1Char('7')) {
                value = value * 8 + (text[at].unicode() - u'0');
                ++at;
                ++digits;
            }
            --at;
            if (value > 0xFF)
                return std::nullopt;
            into->append(char(value));
            continue;
        }
        switch (next) {
        case u'n':
            into->append('\n');
            break;
        case u't':
            into->append('\t');
            break;
        case u'r':
            into->append('\r');
            break;
        case u'a':
            into->append('\a');
            break;
        case u'b':
            into->append('\b');
            break;
        case u'f':
            into->append('\f');
            break;
        case u'v':
            into->append('\v');
            break;
        default:
            if (next >= 0x80)
                return std::nullopt;
            into->append(char(next));
        }
    }
    if (out.target && out.target->isEmpty())
        return std::nullopt;
    return out;
}

} // namespace

std::optional<RemoteEntry> LSParser::parseLine(const QString& line, ListingForm form, ListingNames names,
                                               const RemoteTextCodec& codec)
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

    const QStringView printed = reader.rest();
    if (printed.isEmpty())
        return std::nullopt;

    RemoteEntry entry;
    const QChar type = permissions->front();
    const bool link = type == QLatin1Char('l');
    QString name;
    std::optional<QString> target;
    const auto escaped = names == ListingNames::escaped ? unescape(printed, link) : std::nullopt;
    if (escaped) {
        if (escaped->name.isEmpty())
            return std::nullopt;
        name = codec.decode(escaped->name);
        if (escaped->target)
            target = codec.decode(*escaped->target);
    } else {
        // Taken as printed. busybox prints "?" for every byte it cannot show, and a link's
        // " -> " cannot be told from one inside its name: such names may not be the real ones.
        name = printed.toString();
        if (names == ListingNames::escaped || name.contains(QLatin1Char('?')))
            entry.exactName = false;
        if (link) {
            const qsizetype arrow = name.indexOf(QLatin1String(" -> "));
            if (arrow >= 0) {
                if (name.indexOf(QLatin1String(" -> "), arrow + 4) >= 0)
                    entry.exactName = false;
                target = name.mid(arrow + 4);
                name.truncate(arrow);
            }
        }
    }

    if (type == QLatin1Char('d')) {
        entry.kind = RemoteEntry::Kind::directory();
    } else if (link) {
        entry.kind = RemoteEntry::Kind::symlink(std::move(target));
    } else if (type == QLatin1Char('-')) {
        entry.kind = RemoteEntry::Kind::file();
    } else {
        entry.kind = RemoteEntry::Kind::other();
    }
    // No name ls prints holds a slash or NUL: such a line (a hostile server, or the rest of a name
    // that went on past a line feed) names nothing in this folder, and as a path it would reach
    // outside it. It is passed on, never to be acted on, so the folder can say it left it out.
    if (name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        entry.exactName = false;
    entry.name = std::move(name);
    entry.size = sizeOf(*size);
    entry.modified = modified;
    entry.permissions = permissions->toString();
    return entry;
}

QList<RemoteEntry> LSParser::parse(const QString& text, ListingForm form, ListingNames names,
                                   const RemoteTextCodec& codec)
{
    QList<RemoteEntry> entries;
    bool afterKept = false;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        auto entry = line.startsWith(QLatin1String("total "))
                         ? std::nullopt
                         : parseLine(line.toString(), form, names, codec);
        if (!entry) {
            // A line that is no entry right after one: that name went on past a line feed, so
            // its row shows only the start of it.
            if (afterKept && names == ListingNames::literal && !line.startsWith(QLatin1String("total ")))
                entries.last().exactName = false;
            afterKept = false;
            continue;
        }
        if (entry->name == QLatin1String(".") || entry->name == QLatin1String("..")) {
            afterKept = false;
            continue;
        }
        if (!PathWords::isSafeEntryName(entry->name)) {
            // In the plain form, right after a row, this is more likely the rest of that row's
            // name than an entry of its own: that row is what is told about.
            const bool continuation = afterKept && names == ListingNames::literal;
            if (continuation)
                entries.last().exactName = false;
            afterKept = false;
            if (!continuation)
                entries.append(std::move(*entry));
            continue;
        }
        afterKept = true;
        entries.append(std::move(*entry));
    }
    // Two rows of one name cannot both be what they show.
    QHash<QString, int> seen;
    for (const auto& entry : entries)
        ++seen[entry.name];
    for (auto& entry : entries)
        if (seen.value(entry.name) > 1)
            entry.exactName = false;
    return entries;
}

QString LSParser::command(ListingForm form, const QString& path, ListingNames names)
{
    QString prefix = form == ListingForm::epoch ? QStringLiteral("LC_ALL=C ls -Al --time-style=+%s ")
                                                : QStringLiteral("LC_ALL=C ls -Al ");
    if (names == ListingNames::escaped)
        prefix += QStringLiteral("--quoting-style=escape ");
    return prefix + QStringLiteral("-- ") + RemoteShell::quoteRemotePath(path);
}

bool LSParser::refusesEpochForm(const QString& standardError)
{
    return standardError.contains(QLatin1String("--time-style")) ||
           standardError.contains(QLatin1String("--quoting-style")) ||
           standardError.contains(QLatin1String("illegal option")) ||
           standardError.contains(QLatin1String("invalid option"));
}

} // namespace tavik
