#pragma once

#include "Tavik/Features/DailyWord/DailyWord.h"

#include <QCalendar>
#include <QDate>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace tavik {

// The list of daily texts in use: the built-in one, or the entries of the user's own
// "daily-words.txt", read once at start and never changed after. Views pick the day's entry each
// time they draw.
class DailyWordStore : public QObject {
    Q_OBJECT

public:
    static DailyWordStore& shared();

    // None means defaultFileURL(). A missing, unreadable, non-UTF-8 or empty file keeps the built-in list.
    explicit DailyWordStore(std::optional<QString> filePath = std::nullopt, QObject* parent = nullptr);

    const QList<DailyWord>& words() const { return m_words; }
    const QString& filePath() const { return m_filePath; }

    // "daily-words.txt" in the application data folder, which is created on the way.
    static QString defaultFileURL();
    // One entry per usable line: "text" or "text | source"; blank lines and "#" comments are skipped.
    static QList<DailyWord> parse(const QString& text);
    // The entry for the date's day of the year, wrapping around a shorter list.
    static std::optional<DailyWord> pick(const QList<DailyWord>& words, const QDate& date,
                                         QCalendar calendar = QCalendar());

private:
    QString m_filePath;
    QList<DailyWord> m_words;
};

} // namespace tavik
