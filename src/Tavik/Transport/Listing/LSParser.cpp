#include "Tavik/Transport/Listing/LSParser.h"

#include "Tavik/Transport/Listing/ListingReader.h"
#include "Tavik/Transport/RemoteShell.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

namespace tavik {

namespace {

// One blank-separated field of a line and where it ends; only the plain space separates (a tab
// is text).
struct Field {
    QStringView text;
    qsizetype end = 0;
};

// The fields of a line by their index, read as they are asked for. Only the last few are kept: a
// name of many words costs no memory by their number.
class Fields {
public:
    explicit Fields(QStringView line) : m_line(line) {}

    // The field at `index`, or none past the end. An index may lie at most `kept` - 1 before the
    // furthest one asked for.
    std::optional<Field> at(qsizetype index)
    {
        while (m_read <= index) {
            while (m_pos < m_line.size() && m_line[m_pos] == QLatin1Char(' '))
                ++m_pos;
            if (m_pos >= m_line.size())
                return std::nullopt;
            const qsizetype start = m_pos;
            while (m_pos < m_line.size() && m_line[m_pos] != QLatin1Char(' '))
                ++m_pos;
            m_kept[std::size_t(m_read % kept)] = {m_line.mid(start, m_pos - start), m_pos};
            ++m_read;
        }
        Q_ASSERT(index >= m_read - kept);
        return m_kept[std::size_t(index % kept)];
    }

private:
    static constexpr qsizetype kept = 8;
    QStringView m_line;
    qsizetype m_pos = 0;
    qsizetype m_read = 0;
    std::array<Field, kept> m_kept{};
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

bool isMonth(QStringView text)
{
    static const QLatin1String months[] = {QLatin1String("Jan"), QLatin1String("Feb"), QLatin1String("Mar"),
                                           QLatin1String("Apr"), QLatin1String("May"), QLatin1String("Jun"),
                                           QLatin1String("Jul"), QLatin1String("Aug"), QLatin1String("Sep"),
                                           QLatin1String("Oct"), QLatin1String("Nov"), QLatin1String("Dec")};
    return std::find(std::begin(months), std::end(months), text) != std::end(months);
}

// "10:31" or a year.
bool isTimeOrYear(QStringView text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return allDigits(text);
    return allDigits(text.left(colon)) && allDigits(text.mid(colon + 1));
}

// What the columns before the name hold: the size field, where the date ends, and the time when
// the date is an epoch number.
struct Columns {
    QStringView size;
    qsizetype dateEnd = 0;
    std::optional<QDateTime> modified;
};

// How many fields the size column takes at `at`: one for a size, two for a device's
// "major, minor"; none when no size starts there.
std::optional<qsizetype> sizeSpan(Fields& fields, qsizetype at)
{
    const auto field = fields.at(at);
    if (!field)
        return std::nullopt;
    if (field->text.endsWith(QLatin1Char(',')) && allDigits(field->text.chopped(1))) {
        if (const auto minor = fields.at(at + 1); minor && allDigits(minor->text))
            return 2;
    }
    if (isWholeNumber(field->text))
        return 1;
    return std::nullopt;
}

// The date at `time` and after: an epoch number (epoch form only), or month, day and time or year.
std::optional<Columns> dateAt(Fields& fields, qsizetype time, ListingForm form, bool readMonth)
{
    const auto first = fields.at(time);
    if (!first)
        return std::nullopt;
    if (form == ListingForm::epoch && isWholeNumber(first->text))
        return Columns{{}, first->end, epochTime(first->text)};
    const auto day = fields.at(time + 1);
    const auto last = fields.at(time + 2);
    if (!day || !last)
        return std::nullopt;
    if (readMonth &&
        !(isMonth(first->text) && allDigits(day->text) && day->text.size() <= 2 && isTimeOrYear(last->text)))
        return std::nullopt;
    return Columns{{}, last->end, std::nullopt};
}

// The columns as their contents show them: the first place after the link count and at least one
// field each of owner and group where a size is followed by a time (an epoch number, or month, day
// and time or year). Owner and group names may hold blanks (directory-joined servers print
// "domain users"); ls prints neither a blank nor a date in the columns before them.
std::optional<Columns> columnsByContent(QStringView line, ListingForm form)
{
    Fields fields(line);
    for (qsizetype at = 4; fields.at(at); ++at) {
        const auto span = sizeSpan(fields, at);
        if (!span)
            continue;
        const QStringView size = fields.at(at)->text;
        if (auto columns = dateAt(fields, at + *span, form, true)) {
            columns->size = size;
            return columns;
        }
    }
    return std::nullopt;
}

// The columns by their count, for a line whose date reads like neither form (another locale, an
// unreadable size): owner and group one field each, the plain form's date not interpreted.
std::optional<Columns> columnsByCount(QStringView line, ListingForm form)
{
    constexpr qsizetype at = 4;
    Fields fields(line);
    const auto size = fields.at(at);
    if (!size)
        return std::nullopt;
    // A device prints "major, minor" where a file prints its size: pass over the minor number
    // too, or every later column (and the name) would be off by one.
    auto columns = dateAt(fields, at + (sizeSpan(fields, at) == 2 ? 2 : 1), form, false);
    if (columns)
        columns->size = size->text;
    return columns;
}

// The columns of an entry ls could not look at (no search right on its folder, a mount that refuses):
// GNU ls prints its type and a "?" for every other column, the time included, then its name. It is
// still an entry of the folder; its size and time are unknown.
std::optional<Columns> columnsUnknown(QStringView line)
{
    Fields fields(line);
    const auto permissions = fields.at(0);
    if (!permissions || permissions->text.size() < 10 ||
        permissions->text.mid(1, 9) != QLatin1String("?????????"))
        return std::nullopt;
    for (qsizetype at = 1; at <= 5; ++at) {
        const auto field = fields.at(at);
        if (!field || field->text != QLatin1String("?"))
            return std::nullopt;
        if (at == 5)
            return Columns{field->text, field->end, std::nullopt};
    }
    return std::nullopt;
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

enum class BareWord { refused, allowed };

// A word the shell takes as it is: printable ASCII without blanks, quotes, escapes or expansions.
bool isBare(QStringView text)
{
    static const QLatin1String special(" '\"\\$`");
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() > 0x20 && c.unicode() < 0x7F && !special.contains(c);
    });
}

// The bytes of a path as GNU ls quotes it for the shell in its messages: '…' segments taken as
// they are, "…" ones too (used for a name with a quote but nothing else to escape), \' between
// segments, and $'…' ones with C escapes; a bare word only where `bare` allows it. None for
// anything else.
std::optional<QByteArray> unquoteShellWord(QStringView text, BareWord bare = BareWord::refused)
{
    if (bare == BareWord::allowed && isBare(text))
        return text.toLatin1();
    QByteArray out;
    qsizetype at = 0;
    while (at < text.size()) {
        const QChar c = text[at];
        if (c.unicode() >= 0x80)
            return std::nullopt;
        if (c == QLatin1Char('\\')) {
            if (at + 1 >= text.size() || text[at + 1] != QLatin1Char('\''))
                return std::nullopt;
            out.append('\'');
            at += 2;
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            const qsizetype end = text.indexOf(c, at + 1);
            if (end < 0)
                return std::nullopt;
            for (QChar inside : text.mid(at + 1, end - at - 1)) {
                if (inside.unicode() >= 0x80)
                    return std::nullopt;
                out.append(char(inside.unicode()));
            }
            at = end + 1;
            continue;
        }
        if (c != QLatin1Char('$') || at + 1 >= text.size() || text[at + 1] != QLatin1Char('\''))
            return std::nullopt;
        // $'…': ends at the first quote no backslash escapes.
        qsizetype end = at + 2;
        while (end < text.size() && text[end] != QLatin1Char('\'')) {
            if (text[end] == QLatin1Char('\\'))
                ++end;
            ++end;
        }
        if (end >= text.size())
            return std::nullopt;
        const auto escaped = unescape(text.mid(at + 2, end - at - 2), false);
        if (!escaped)
            return std::nullopt;
        out.append(escaped->name);
        at = end + 1;
    }
    return out;
}

} // namespace

bool LSParser::unlooked(const RemoteEntry& entry)
{
    return !entry.modified && QStringView(entry.permissions).mid(1) == QLatin1String("?????????");
}

std::optional<QString> LSParser::goneEntry(QStringView errorLine, const RemoteTextCodec& codec)
{
    static const QLatin1String start("ls: ");
    static const QLatin1String looking("cannot access ");
    static const QLatin1String end(": No such file or directory");
    if (!errorLine.startsWith(start) || !errorLine.endsWith(end) ||
        errorLine.size() <= start.size() + end.size())
        return std::nullopt;
    const QStringView said = errorLine.mid(start.size(), errorLine.size() - start.size() - end.size());
    // Gone at the look itself: "cannot access" and the path, always quoted. Gone at a later read of
    // the entry (its extended attributes, after the look): the path alone, bare where the shell
    // needs no quotes, as busybox also words a look that found nothing.
    const auto path = said.startsWith(looking) ? unquoteShellWord(said.mid(looking.size()))
                                               : unquoteShellWord(said, BareWord::allowed);
    if (!path)
        return std::nullopt;
    const QByteArray name = path->mid(path->lastIndexOf('/') + 1);
    if (name.isEmpty())
        return std::nullopt;
    return codec.decode(name);
}

std::optional<RemoteEntry> LSParser::parseLine(const QString& line, ListingForm form, ListingNames names,
                                               const RemoteTextCodec& codec)
{
    auto columns = columnsByContent(line, form);
    if (!columns)
        columns = columnsUnknown(line);
    if (!columns)
        columns = columnsByCount(line, form);
    if (!columns)
        return std::nullopt;

    // The name is everything after the one blank that follows the date: its own blanks, leading
    // ones too, belong to it.
    qsizetype nameStart = columns->dateEnd;
    if (nameStart < line.size())
        ++nameStart;
    const QStringView printed = QStringView(line).mid(nameStart);
    if (printed.isEmpty())
        return std::nullopt;

    const QStringView permissions = Fields(line).at(0)->text;
    RemoteEntry entry;
    const QChar type = permissions.front();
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
        // No link is named by nothing: such a line is no entry.
        if (name.isEmpty())
            return std::nullopt;
    }

    // Decoding leaves a text the room of its bytes (three for a Hangul syllable in UTF-8) or of its
    // growth, and a link's name the room of its whole line: an entry keeps only what it shows.
    name.squeeze();
    if (target)
        target->squeeze();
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
    entry.size = sizeOf(columns->size);
    entry.modified = columns->modified;
    entry.permissions = permissions.toString();
    return entry;
}

QList<RemoteEntry> LSParser::parse(const QString& text, ListingForm form, ListingNames names,
                                   const RemoteTextCodec& codec)
{
    ListingReader reader(form, names, codec);
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        reader.feedLine(line.toString());
    return reader.finish();
}

QString LSParser::command(ListingForm form, const QString& path, ListingNames names)
{
    // Numeric owner and group: the pane shows neither, and a name may hold blanks.
    QString prefix = form == ListingForm::epoch ? QStringLiteral("LC_ALL=C ls -Aln --time-style=+%s ")
                                                : QStringLiteral("LC_ALL=C ls -Aln ");
    if (names == ListingNames::escaped)
        prefix += QStringLiteral("--quoting-style=escape ");
    return prefix + QStringLiteral("-- ") + RemoteShell::quoteRemotePath(path);
}

bool LSParser::refusesEpochForm(const QString& standardError)
{
    // ls complains about its options in a line of their own ("ls: illegal option -- -"), before it
    // looks at any path. A complaint about a path quotes the path, which may hold the same words,
    // and always ends in ": " and the reason; such a line says nothing about the options.
    static const QLatin1String markers[] = {QLatin1String("--time-style"), QLatin1String("--quoting-style"),
                                            QLatin1String("illegal option"), QLatin1String("invalid option")};
    for (QStringView line : QStringView(standardError).split(QLatin1Char('\n'))) {
        const qsizetype program = line.indexOf(QLatin1String(": "));
        if (program < 0)
            continue;
        const QStringView complaint = line.mid(program + 2);
        if (complaint.contains(QLatin1String(": ")))
            continue;
        for (const QLatin1String& marker : markers)
            if (complaint.contains(marker))
                return true;
    }
    return false;
}

} // namespace tavik
