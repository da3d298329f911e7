#pragma once

#include "Tavik/Features/Console/CharacterCap.h"
#include "Tavik/Features/Console/ConsoleEntry.h"
#include "Tavik/Features/Console/ConsoleScrap.h"
#include "Tavik/Features/Console/ConsoleTextFilter.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVector>

#include <functional>
#include <optional>

namespace tavik {

// Watches what the user types into a session's terminal and what comes back, and keeps the
// commands entered with their output, plus the scraps the user pinned. It knows nothing of the
// shell: commands end at the line-ending keys, their output at the next shell prompt, and nothing
// typed at a password prompt is kept.
class ConsoleRecorder : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    explicit ConsoleRecorder(Clock clock, QObject* parent = nullptr);
    ~ConsoleRecorder() override;

    const QVector<ConsoleEntry>& entries() const { return m_entries; }
    const QVector<ConsoleScrap>& scraps() const { return m_scraps; }

    int maxEntries() const { return m_maxEntries; }
    void setMaxEntries(int value) { m_maxEntries = value; }
    int maxOutputLength() const { return m_maxOutputLength; }
    void setMaxOutputLength(int value) { m_maxOutputLength = value; }

    // Reads the text of the terminal's cursor row; used only to read back a recalled command.
    std::function<QString()> currentInputLine;

    void noteInput(const QByteArray& bytes, bool isSecret);
    void noteOutput(const QByteArray& bytes);

    void addScrap(const QString& text);
    void removeEntry(const QUuid& id);
    void removeScrap(const QUuid& id);
    void clearEntries();
    void clearScraps();

    static bool looksLikePasswordPrompt(const QString& text);
    static bool endsWithShellPrompt(const QString& text);

    // Code units the output cap has segmented so far (tests check that output costs what it adds).
    qint64 segmentedCodeUnits() const { return m_outputCap.segmentedCodeUnits(); }

signals:
    void entriesChanged();
    void scrapsChanged();

private:
    struct RecalledLine {
        enum class Kind { empty, unreadable, found };
        Kind kind = Kind::unreadable;
        QString command;
    };

    void commit();
    void record(const QString& command, bool isHidden, bool isRecalled);
    RecalledLine recalledLine() const;
    void forgetTyped();

    QVector<ConsoleEntry> m_entries;
    QVector<ConsoleScrap> m_scraps;
    int m_maxEntries = 500;
    int m_maxOutputLength = 65536;
    QString m_typed;
    bool m_hadHistoryRecall = false;
    std::optional<QUuid> m_currentEntryID;
    bool m_awaitingEcho = false;
    QString m_lastOutputTail;
    QString m_lastPromptLine;
    ConsoleTextFilter m_filter;
    // Counts the newest entry's output as it grows, so the cap never walks all of it again.
    CharacterCap m_outputCap;
    QUuid m_cappedEntry;
    Clock m_clock;
};

} // namespace tavik
