/*
 * Starts from the built-in list and replaces it as a whole when the user's file opens, decodes as
 * UTF-8 and yields at least one entry; the two lists are not mixed. Parsing and picking are static
 * and work only on their arguments, so they can be used without a store.
 */
#include "Tavik/Features/DailyWord/DailyWordStore.h"

#include "Tavik/Features/DailyWord/DailyWords.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringDecoder>

namespace tavik {

namespace {

// Separator_Space also covers the no-break and ideographic spaces, but not line ends.
bool isTrimmedSpace(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimSpaces(QString text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isTrimmedSpace(text[start])) {
        ++start;
    }
    while (end > start && isTrimmedSpace(text[end - 1])) {
        --end;
    }
    return text.mid(start, end - start);
}

} // namespace

DailyWordStore& DailyWordStore::shared()
{
    // Built on the first call, which is when the default file is read.
    static DailyWordStore instance;
    return instance;
}

DailyWordStore::DailyWordStore(std::optional<QString> filePath, QObject* parent)
    : QObject(parent), m_filePath(filePath ? *filePath : defaultFileURL()), m_words(DailyWords::all())
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Decoding happens while the QString is built, so hasError() has to be asked after this line.
    const QString text = decoder(bytes);
    if (decoder.hasError()) {
        return;
    }
    QList<DailyWord> parsed = parse(text);
    if (!parsed.isEmpty()) {
        m_words = std::move(parsed);
    }
}

QString DailyWordStore::defaultFileURL()
{
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tavik");
    QDir().mkpath(folder);
    return folder + QStringLiteral("/daily-words.txt");
}

QList<DailyWord> DailyWordStore::parse(const QString& text)
{
    QList<DailyWord> words;
    for (QString line : text.split(QLatin1Char('\n'))) {
        // Files written on other systems end their lines in CR LF; read them line by line too.
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        const QString trimmed = trimSpaces(line);
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#'))) {
            continue;
        }
        // Only the first bar separates: "a | b | c" gives the text "a" and the source "b | c". A
        // line with nothing before the bar is skipped, and one with nothing after it has no
        // source.
        const qsizetype bar = trimmed.indexOf(QLatin1Char('|'));
        const QString first = trimSpaces(bar < 0 ? trimmed : trimmed.left(bar));
        if (first.isEmpty()) {
            continue;
        }
        DailyWord word{first, std::nullopt};
        if (bar >= 0) {
            const QString second = trimSpaces(trimmed.mid(bar + 1));
            if (!second.isEmpty()) {
                word.source = second;
            }
        }
        words.append(std::move(word));
    }
    return words;
}

std::optional<DailyWord> DailyWordStore::pick(const QList<DailyWord>& words, const QDate& date,
                                              QCalendar calendar)
{
    if (words.isEmpty()) {
        return std::nullopt;
    }
    // An invalid date has day 0, which would give a negative index; it gets the first entry
    // instead.
    int ordinal = date.dayOfYear(calendar);
    if (ordinal < 1) {
        ordinal = 1;
    }
    // Day 5 with three entries gives 4 % 3 = 1, the second entry.
    return words[(ordinal - 1) % words.size()];
}

} // namespace tavik
