#include "Tavik/Features/Console/ConsoleRecorder.h"

#include "Tavik/Core/SpaceTrimming.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace tavik {

using namespace Qt::StringLiterals;

namespace {

constexpr int tailLength = 80;
// Prompts told apart at once: a shell's primary and continuation prompts, a few directories.
constexpr qsizetype knownPromptLimit = 8;

void removeLastCharacter(QString& text)
{
    if (text.isEmpty()) {
        return;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    text.truncate(std::max<qsizetype>(0, finder.toPreviousBoundary()));
}

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

template <typename Predicate> QString trimmed(const QString& text, Predicate strip)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && strip(text[start])) {
        ++start;
    }
    while (end > start && strip(text[end - 1])) {
        --end;
    }
    return text.mid(start, end - start);
}

// Overwrites a secret held in an unshared string before letting it go.
void wipe(QString& text)
{
    if (!text.isEmpty() && !text.isDetached()) {
        text.clear();
        return;
    }
    std::fill(text.begin(), text.end(), QChar(u'\0'));
    text.clear();
}

// "pin" as a word of its own, so that words such as "mapping:" do not hide a command.
bool containsWordPin(const QString& lower)
{
    for (qsizetype at = lower.indexOf(u"pin"); at >= 0; at = lower.indexOf(u"pin", at + 1)) {
        const bool startsWord = at == 0 || !lower[at - 1].isLetterOrNumber();
        const bool endsWord = at + 3 >= lower.size() || !lower[at + 3].isLetterOrNumber();
        if (startsWord && endsWord) {
            return true;
        }
    }
    return false;
}

QString withoutTrailingSpaces(QString text)
{
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    text.truncate(end);
    return text;
}

// Whether the shell could still be reading this command: an open quote, a line that ends joined
// to the next, a here-document or a compound command. A shell that ran it prints before its next
// prompt or shows its primary prompt again, so this only has to rule out the plain lines.
bool mayBeUnfinished(const QString& command)
{
    const QString end = withoutTrailingSpaces(command);
    if (end.endsWith(u'\\') || end.endsWith(u'|') || end.endsWith(u"&&") || command.contains(u"<<"))
        return true;
    QChar quote;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else if (c == u'\\' && quote == u'"')
                ++i;
        } else if (c == u'\\') {
            ++i;
        } else if (c == u'\'' || c == u'"') {
            quote = c;
        }
    }
    if (!quote.isNull())
        return true;
    static const QStringList opening = {u"for"_s,    u"while"_s,    u"until"_s, u"if"_s, u"case"_s,
                                        u"select"_s, u"function"_s, u"{"_s,     u"("_s};
    for (const QString& word : command.split(QRegularExpression(u"[\\s;&|()]+"_s), Qt::SkipEmptyParts)) {
        if (opening.contains(word))
            return true;
    }
    return command.contains(u'(') || command.contains(u'{');
}

} // namespace

ConsoleRecorder::ConsoleRecorder(Clock clock, QObject* parent) : QObject(parent), m_clock(std::move(clock)) {}

ConsoleRecorder::~ConsoleRecorder()
{
    wipe(m_typed);
    wipe(m_unconfirmed);
    wipe(m_echo);
}

void ConsoleRecorder::forgetTyped()
{
    wipe(m_typed);
    m_hadHistoryRecall = false;
}

void ConsoleRecorder::noteInput(const QByteArray& bytes, bool isSecret)
{
    if (m_editorSeen) {
        // Nothing typed is kept: the shell's line is read off the screen once it accepts it.
        if (!m_editorReading)
            m_inputWhileNotReading = true;
        else if (!m_promptEnd && !m_typedAhead && cursorPlace)
            m_promptEnd = cursorPlace();
        return;
    }
    if (isSecret) {
        forgetTyped();
        return;
    }
    enum class State { plain, escape, csi, osc, oscEscape };
    State state = State::plain;
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        switch (state) {
        case State::plain:
            if (b == 0x03 || b == 0x04) {
                forgetTyped();
            } else if (b == 0x08 || b == 0x7F) {
                removeLastCharacter(m_typed);
            } else if (b == 0x0A || b == 0x0D) {
                commit();
            } else if (b == 0x1B) {
                state = State::escape;
            } else if (b >= 0x20 && b < 0x7F) {
                m_typed.append(QChar(char16_t(b)));
            } else if (b >= 0x80) {
                qsizetype end = i + 1;
                while (end < size && static_cast<unsigned char>(bytes[end]) >= 0x80) {
                    ++end;
                }
                m_typed.append(QString::fromUtf8(bytes.constData() + i, end - i));
                i = end - 1;
            }
            break;
        case State::escape:
            state = b == '[' ? State::csi : b == ']' ? State::osc : State::plain;
            break;
        case State::csi:
            if (b >= 0x40 && b <= 0x7E) {
                if (b == 'A' || b == 'B') {
                    m_hadHistoryRecall = true;
                }
                state = State::plain;
            }
            break;
        case State::osc:
            if (b == 0x07) {
                state = State::plain;
            } else if (b == 0x1B) {
                state = State::oscEscape;
            }
            break;
        case State::oscEscape:
            state = b == '\\' ? State::plain : State::osc;
            break;
        }
    }
}

void ConsoleRecorder::commit()
{
    settleEcho();
    QString line = std::move(m_typed);
    m_typed = QString();
    const bool hidden = looksLikePasswordPrompt(m_lastOutputTail);
    const bool recall = m_hadHistoryRecall;
    m_hadHistoryRecall = false;

    if (hidden) {
        // Whatever was typed at a password prompt is discarded, an empty line included.
        wipe(line);
        record(QString(), true, false);
        return;
    }
    if (!line.isEmpty() && currentInputLine) {
        // Kept hidden until the far side shows it back: the echo may have come as it was typed or
        // may still be on its way before the line ends.
        record(QString(), true, false);
        m_unconfirmed = std::move(line);
        m_echo = currentInputLine();
        return;
    }
    if (!line.isEmpty()) {
        record(line, false, false);
        return;
    }
    if (!recall) {
        m_awaitingEcho = false;
        return;
    }
    const RecalledLine recalled = recalledLine();
    switch (recalled.kind) {
    case RecalledLine::Kind::empty:
        m_awaitingEcho = false;
        break;
    case RecalledLine::Kind::unreadable:
        record(QString(), false, true);
        break;
    case RecalledLine::Kind::found:
        record(recalled.command, false, false);
        break;
    }
}

void ConsoleRecorder::settleEcho()
{
    if (m_unconfirmed.isEmpty())
        return;
    // The far side shows a line it reads as typed; a line it did not show was read unseen, and its
    // entry stays hidden.
    const QString line = withoutTrailingSpaces(m_unconfirmed);
    if (withoutTrailingSpaces(m_echo).endsWith(line) && m_currentEntryID && !m_entries.isEmpty() &&
        m_entries.last().id == *m_currentEntryID) {
        m_entries.last().command = line;
        m_entries.last().isHidden = false;
        emit entriesChanged();
    }
    wipe(m_unconfirmed);
    wipe(m_echo);
}

void ConsoleRecorder::noteEcho(const QString& text)
{
    if (m_unconfirmed.isEmpty())
        return;
    m_echo = CharacterCap::lastCharacters(m_echo + text, m_unconfirmed.size() + tailLength);
}

void ConsoleRecorder::noteBracketedPaste(bool on)
{
    if (!cursorPlace || !screenText)
        return;
    if (on)
        lineEditorStarted();
    else
        lineEditorEnded();
}

void ConsoleRecorder::closeEntry()
{
    m_currentEntryID.reset();
    m_mayContinue = false;
    m_continuing = false;
}

void ConsoleRecorder::lineEditorStarted()
{
    if (!m_editorSeen) {
        m_editorSeen = true;
        settleEcho();
        forgetTyped();
        m_awaitingEcho = false;
        closeEntry();
    }
    const ScreenPlace here = cursorPlace();
    m_editorReading = true;
    m_lineStart = here.alternate ? std::nullopt : std::optional(here);
    m_promptEnd.reset();
    m_typedAhead = std::exchange(m_inputWhileNotReading, false);
    // Straight after a line of an unfinished command, with nothing run in between, the editor may be
    // reading that command's next line.
    m_continuing = m_mayContinue && !m_outputSinceAccept && m_currentEntryID.has_value();
    if (!m_continuing)
        closeEntry();
}

void ConsoleRecorder::lineEditorEnded()
{
    if (!m_editorReading)
        return;
    m_editorReading = false;
    const ScreenPlace here = cursorPlace();
    const std::optional<ScreenPlace> start = std::exchange(m_lineStart, std::nullopt);
    const std::optional<ScreenPlace> promptEnd = std::exchange(m_promptEnd, std::nullopt);
    const bool continuing = std::exchange(m_continuing, false);
    // An accepted line leaves the cursor at the start of the row below it; an interrupted one
    // (Ctrl-C) leaves it on the line, and the shell runs nothing.
    const bool accepted = start && !here.alternate && here.column == 0 && here.line > start->line;
    if (!accepted) {
        closeEntry();
        return;
    }
    const ScreenPlace lineEnd{here.line, 0, false};
    const QString line = withoutTrailingSpaces(screenText(*start, lineEnd));
    std::optional<QString> prompt;
    if (promptEnd && promptEnd->line >= start->line && promptEnd->line < here.line) {
        prompt = screenText(*start, *promptEnd);
        m_knownPrompts.removeAll(*prompt);
        m_knownPrompts.prepend(*prompt);
        if (m_knownPrompts.size() > knownPromptLimit)
            m_knownPrompts.removeLast();
    } else {
        // Typed ahead of the prompt: the longest prompt seen before that begins the line.
        for (const QString& known : std::as_const(m_knownPrompts)) {
            const bool begins = line.startsWith(known) || line == withoutTrailingSpaces(known);
            if (begins && (!prompt || known.size() > prompt->size()))
                prompt = known;
        }
    }
    const bool readable = prompt && (line.startsWith(*prompt) || line == withoutTrailingSpaces(*prompt));
    const QString command = readable ? line.mid(prompt->size()) : QString();
    m_outputSinceAccept = false;

    const bool sameEntry = continuing && !m_entries.isEmpty() && m_entries.last().id == m_currentEntryID;
    if (sameEntry && readable && *prompt != m_entryPrompt && mayBeUnfinished(m_entries.last().command)) {
        m_entries.last().command += u'\n' + command;
        m_mayContinue = true;
        emit entriesChanged();
        return;
    }
    closeEntry();
    if (readable && command.isEmpty())
        return;
    record(command, false, !readable);
    m_awaitingEcho = false;
    m_entryPrompt = readable ? *prompt : QString();
    m_mayContinue = readable;
}

QByteArray ConsoleRecorder::resendBytes(const QString& command) const
{
    QByteArray clear;
    if (m_editorSeen) {
        // Keys reached the editor since it began this line, so it may hold some: to the end of the
        // line, then kill back to its start, as the editor's own keys do.
        bool halfTyped = m_editorReading && (m_promptEnd || m_typedAhead);
        if (halfTyped && m_promptEnd && cursorPlace && screenText) {
            const ScreenPlace here = cursorPlace();
            halfTyped = !withoutTrailingSpaces(screenText(*m_promptEnd, {here.line + 1, 0, false})).isEmpty();
        }
        if (halfTyped)
            clear = "\x05\x15";
    } else if (!m_typed.isEmpty()) {
        clear = "\x15";
    }
    return clear + command.toUtf8() + '\r';
}

void ConsoleRecorder::record(const QString& command, bool isHidden, bool isRecalled)
{
    ConsoleEntry entry;
    entry.id = QUuid::createUuid();
    entry.command = command;
    entry.isHidden = isHidden;
    entry.isRecalled = isRecalled;
    entry.sentAt = m_clock();
    m_currentEntryID = entry.id;
    m_entries.append(std::move(entry));
    if (m_entries.size() > m_maxEntries) {
        m_entries.remove(0, m_entries.size() - std::max(0, m_maxEntries));
    }
    m_awaitingEcho = true;
    m_lastOutputTail.clear();
    emit entriesChanged();
}

ConsoleRecorder::RecalledLine ConsoleRecorder::recalledLine() const
{
    if (!currentInputLine) {
        return {};
    }
    auto fromCommand = [](const QString& command) {
        return command.isEmpty() ? RecalledLine{RecalledLine::Kind::empty, {}}
                                 : RecalledLine{RecalledLine::Kind::found, command};
    };
    const QString row = trimmedSpacesAndTabs(currentInputLine());
    if (row.isEmpty()) {
        return {RecalledLine::Kind::empty, {}};
    }
    const QString prompt = trimmedSpacesAndTabs(m_lastPromptLine);
    if (!prompt.isEmpty() && row.startsWith(prompt)) {
        return fromCommand(trimmedSpacesAndTabs(row.mid(prompt.size())));
    }
    for (const QStringView marker : {u"# ", u"$ ", u"% "}) {
        const qsizetype at = row.lastIndexOf(marker);
        if (at >= 0) {
            return fromCommand(trimmedSpacesAndTabs(row.mid(at + marker.size())));
        }
    }
    return {};
}

void ConsoleRecorder::noteOutput(const QByteArray& bytes)
{
    QString text = m_filter.feed(bytes);
    if (text.isEmpty()) {
        return;
    }
    m_lastOutputTail = CharacterCap::lastCharacters(
        m_lastOutputTail + CharacterCap::lastCharacters(text, tailLength), tailLength);
    const bool atPrompt = endsWithShellPrompt(m_lastOutputTail);
    if (atPrompt) {
        m_lastPromptLine = m_lastOutputTail.mid(m_lastOutputTail.lastIndexOf(u'\n') + 1);
    }
    if (m_editorSeen) {
        // While the editor reads, what comes is its prompt and the line being edited.
        if (m_editorReading)
            return;
        m_outputSinceAccept = true;
        if (m_currentEntryID && !m_entries.isEmpty())
            appendOutput(text);
        return;
    }
    if (m_awaitingEcho && m_currentEntryID) {
        const qsizetype lineFeed = text.indexOf(u'\n');
        if (lineFeed < 0) {
            // The shell's echo of the command line; a prompt before the line ended means it was
            // never shown.
            noteEcho(text);
            if (atPrompt)
                settleEcho();
            return;
        }
        noteEcho(text.left(lineFeed));
        settleEcho();
        text.remove(0, lineFeed + 1);
        m_awaitingEcho = false;
    }
    if (!m_currentEntryID || m_entries.isEmpty()) {
        return;
    }
    if (!text.isEmpty())
        appendOutput(text);
    if (atPrompt) {
        m_currentEntryID.reset();
        forgetTyped();
    }
}

void ConsoleRecorder::appendOutput(const QString& text)
{
    ConsoleEntry& newest = m_entries.last();
    if (newest.id != m_cappedEntry) {
        m_outputCap.reset();
        m_cappedEntry = newest.id;
    }
    m_outputCap.append(newest.output, text, m_maxOutputLength);
    emit entriesChanged();
}

void ConsoleRecorder::addScrap(const QString& text)
{
    const QString kept = trimmed(text, isLineBreak);
    if (kept.isEmpty()) {
        return;
    }
    m_scraps.prepend(ConsoleScrap{QUuid::createUuid(), kept, m_clock()});
    emit scrapsChanged();
}

void ConsoleRecorder::removeEntry(const QUuid& id)
{
    if (m_entries.removeIf([&](const ConsoleEntry& entry) { return entry.id == id; }) > 0) {
        emit entriesChanged();
    }
}

void ConsoleRecorder::removeScrap(const QUuid& id)
{
    if (m_scraps.removeIf([&](const ConsoleScrap& scrap) { return scrap.id == id; }) > 0) {
        emit scrapsChanged();
    }
}

void ConsoleRecorder::clearEntries()
{
    if (!m_entries.isEmpty()) {
        m_entries.clear();
        emit entriesChanged();
    }
}

void ConsoleRecorder::clearScraps()
{
    if (!m_scraps.isEmpty()) {
        m_scraps.clear();
        emit scrapsChanged();
    }
}

bool ConsoleRecorder::looksLikePasswordPrompt(const QString& text)
{
    const QString lower = trimmedSpacesAndTabs(text.toLower());
    if (lower.endsWith(u':')) {
        // Besides the English words, the prompts of Korean systems and of PIN and passcode entry:
        // a secret typed at any of them must not end up in the history.
        for (const QStringView word : {u"password", u"passphrase", u"passcode", u"암호", u"비밀번호"}) {
            if (lower.contains(word)) {
                return true;
            }
        }
        if (containsWordPin(lower)) {
            return true;
        }
    }
    return lower.endsWith(u"verification code:");
}

bool ConsoleRecorder::endsWithShellPrompt(const QString& text)
{
    const QStringView last = QStringView(text).mid(text.lastIndexOf(u'\n') + 1);
    if (!last.endsWith(u' ')) {
        return false;
    }
    qsizetype end = last.size();
    while (end > 0 && last[end - 1] == u' ') {
        --end;
    }
    if (end == 0) {
        return false;
    }
    const QChar final = last[end - 1];
    return final == u'$' || final == u'#' || final == u'%';
}

} // namespace tavik
