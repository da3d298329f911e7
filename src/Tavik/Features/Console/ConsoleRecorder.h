#pragma once

#include "Tavik/Features/Console/CharacterCap.h"
#include "Tavik/Features/Console/ConsoleEntry.h"
#include "Tavik/Features/Console/ConsoleScrap.h"
#include "Tavik/Features/Console/ConsoleTextFilter.h"
#include "Tavik/Features/Terminal/ScreenPlace.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVector>

#include <functional>
#include <optional>

namespace tavik {

// Watches what the user types into a session's terminal and what comes back, and keeps the
// commands entered with their output, plus the scraps the user pinned.
//
// The far side decides what a command is. A shell whose line editor turns bracketed paste on while
// it reads a line and off once the line is accepted says exactly when it, and not a program it
// runs, reads the keys: a command is what its line shows on the screen when accepted (edits,
// recalls, searches and completions included), lines continued at its secondary prompt belong to
// the same command, and nothing typed while it does not read is ever kept. Without that signal the
// line is built from the keys and kept only when the far side echoed it; a line it did not echo
// (a secret typed with echo off) leaves a hidden entry and no text.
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

    // Reads the text of the terminal's cursor row: a recalled command, and whether a typed line
    // came back, for a shell that does not say when it reads.
    std::function<QString()> currentInputLine;
    // Where the terminal's cursor stands, and the terminal's text between two places.
    std::function<ScreenPlace()> cursorPlace;
    std::function<QString(const ScreenPlace& from, const ScreenPlace& to)> screenText;

    void noteInput(const QByteArray& bytes, bool isSecret);
    void noteOutput(const QByteArray& bytes);
    // The output turned bracketed paste on or off; the screen is read as it stands at the turn.
    void noteBracketedPaste(bool on);

    // What sends `command` to the shell as a line of its own: a line the shell holds half-typed is
    // cleared first, so that nothing is added to it.
    QByteArray resendBytes(const QString& command) const;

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
    void noteEcho(const QString& text);
    void settleEcho();
    void lineEditorStarted();
    void lineEditorEnded();
    void closeEntry();
    void appendOutput(const QString& text);

    QVector<ConsoleEntry> m_entries;
    QVector<ConsoleScrap> m_scraps;
    int m_maxEntries = 500;
    int m_maxOutputLength = 65536;
    QString m_typed;
    // A line entered without a shell that says when it reads: its entry stays hidden until the far
    // side shows the line back (the cursor's row when it was entered, then the echo up to the line
    // feed that ends it).
    QString m_unconfirmed;
    QString m_echo;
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

    // The shell's line editor, once it has shown itself.
    bool m_editorSeen = false;
    bool m_editorReading = false;
    // Where the line editor began drawing its prompt, and where the prompt ended: the cursor when
    // the first key reached it with nothing typed ahead.
    std::optional<ScreenPlace> m_lineStart;
    std::optional<ScreenPlace> m_promptEnd;
    // Keys were sent while the editor did not read; they may be the start of its next line.
    bool m_inputWhileNotReading = false;
    bool m_typedAhead = false;
    // The prompts measured lately, newest first, for a line that was typed ahead of its prompt.
    QStringList m_knownPrompts;
    // The open entry's command may go on at the editor's next line: nothing ran after its last line.
    bool m_mayContinue = false;
    bool m_outputSinceAccept = false;
    bool m_continuing = false;
    QString m_entryPrompt;
};

} // namespace tavik
