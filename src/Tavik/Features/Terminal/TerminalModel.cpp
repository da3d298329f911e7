#include "Tavik/Features/Terminal/TerminalModel.h"

#include "Tavik/Features/Terminal/PasteText.h"

#include "Tavik/Transport/Serial/SerialLineConfig.h"
#include "Tavik/Transport/Serial/SerialPort.h"
#include "Tavik/Transport/TerminalChannel.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <iterator>

namespace tavik {

namespace {

const QByteArray crlf = QByteArrayLiteral("\r\n");
const QByteArray grey = QByteArrayLiteral("\x1b[90m");
const QByteArray reset = QByteArrayLiteral("\x1b[0m");

// Return and Enter end a line; an interrupt makes the shell throw the line away, so what follows
// starts a new one as well.
bool endsLine(char byte)
{
    return byte == '\r' || byte == '\n' || byte == '\x03';
}

QString localized(const char* text)
{
    return QCoreApplication::translate("Tavik", text);
}

} // namespace

TerminalModel::TerminalModel(QObject* parent) : QObject(parent), m_engine(24, 80) {}

// Releasing the model closes nothing: a bound channel stays open until its transport disconnects,
// and its handlers find the model gone.
TerminalModel::~TerminalModel() = default;

QByteArray TerminalModel::reconnectLine()
{
    return crlf + grey + QStringLiteral("── 다시 접속 ──").toUtf8() + reset + crlf;
}

QByteArray TerminalModel::closingLine(const QString& message)
{
    return noticeLine(message);
}

QByteArray TerminalModel::noticeLine(const QString& text)
{
    return crlf + grey + (QStringLiteral("── ") + text + QStringLiteral(" ──")).toUtf8() + reset + crlf;
}

// Straight into the engine, as the stream's start and end are: the shell and the console's record
// never see it.
void TerminalModel::tell(const QString& notice)
{
    m_engine.feed(noticeLine(notice));
}

std::uint64_t TerminalModel::beginStream()
{
    m_pasteMarks.reset();
    return ++m_generation;
}

void TerminalModel::startChannel(std::shared_ptr<TerminalChannel> channel)
{
    if (m_isRunning || !channel)
        return;
    if (m_exitCode || m_channel) {
        m_engine.feed(reconnectLine());
        setExitCode(std::nullopt);
    }
    const std::uint64_t generation = beginStream();
    QPointer<TerminalModel> weak(this);
    m_engine.onDirectoryChanged = [weak](const QString& path) {
        if (weak && weak->onDirectoryChanged)
            weak->onDirectoryChanged(path);
    };
    // Running before the handlers are installed: a stream that ended before it was bound (a shell
    // that exits at once) hands over its end right here, and that end must stand.
    m_channel = channel;
    setRunning(true);
    channel->setOnOutput([weak, generation](const QByteArray& bytes) {
        if (weak)
            weak->streamOutput(generation, bytes);
    });
    std::weak_ptr<TerminalChannel> weakChannel = channel;
    channel->setOnClose([weak, generation, weakChannel](const QString& message) {
        const auto ended = weakChannel.lock();
        if (weak)
            weak->streamClosed(generation, message,
                               ended && ended->ending() == TerminalChannel::Ending::finished);
    });
    sendHeldInput();
}

std::optional<QString> TerminalModel::startSerial(const QString& path, const SerialLineConfig& config)
{
    if (m_isRunning)
        return std::nullopt;
    // Before the open is tried, so a failing reopen still shows where the new attempt begins.
    if (m_exitCode || m_serial) {
        m_engine.feed(reconnectLine());
        setExitCode(std::nullopt);
    }
    const std::uint64_t generation = beginStream();
    QPointer<TerminalModel> weak(this);
    auto port = std::make_unique<SerialPort>();
    port->setOnOutput([weak, generation](const QByteArray& bytes) {
        if (weak)
            weak->streamOutput(generation, bytes);
    });
    port->setOnClose([weak, generation](const QString& message) {
        if (weak)
            weak->streamClosed(generation, message, false);
    });
    if (const auto failure = port->open(path, config)) {
        dropHeldInput();
        return failure->message();
    }
    m_serial = std::move(port);
    setRunning(true);
    sendHeldInput();
    return std::nullopt;
}

void TerminalModel::terminate()
{
    if (m_serial) {
        // A port closed on purpose reports nothing.
        const auto port = std::exchange(m_serial, nullptr);
        port->close();
    } else if (m_channel) {
        // The handlers stay installed: the channel's single closing report still arrives and,
        // unless a newer stream was started by then, shows the closing line. Not running from
        // here on, so that the report is known as the answer to this close.
        const auto channel = std::exchange(m_channel, nullptr);
        setRunning(false);
        channel->close();
    }
    setRunning(false);
    dropHeldInput();
    // A disconnect on purpose ends whatever line was being typed.
    m_droppedLineInput.reset();
}

void TerminalModel::holdInput()
{
    if (!m_isRunning)
        m_holdsInput = true;
}

void TerminalModel::forgetHeldInput()
{
    m_heldInputFull = false;
    m_heldBytes = 0;
    m_heldInput.clear();
}

void TerminalModel::dropHeldInput()
{
    const bool dropped = !m_heldInput.isEmpty() || m_heldInputFull;
    m_holdsInput = false;
    forgetHeldInput();
    if (dropped)
        tell(localized("접속하는 동안 친 키는 보내지 않았습니다"));
}

void TerminalModel::setAskedElsewhere(bool asked)
{
    m_askedElsewhere = asked;
    m_toldAskedElsewhere = false;
    if (!asked || (m_heldInput.isEmpty() && !m_heldInputFull))
        return;
    forgetHeldInput();
    m_toldAskedElsewhere = true;
    tell(localized("접속하는 동안 친 키는 보내지 않았습니다"));
}

void TerminalModel::hold(const QByteArray& bytes, bool isSecret)
{
    if (m_heldInputFull || bytes.size() > heldInputLimit - m_heldBytes) {
        m_heldInputFull = true;
        return;
    }
    m_heldBytes += bytes.size();
    m_heldInput.append({bytes, isSecret});
}

void TerminalModel::sendHeldInput()
{
    const QList<HeldWrite> held = std::exchange(m_heldInput, {});
    // What did not fit was dropped, and all that came after it.
    if (m_heldInputFull)
        tell(localized("접속하는 동안 친 키 가운데 넘친 뒤로는 보내지 않았습니다"));
    m_holdsInput = false;
    forgetHeldInput();
    // A stream that ended as it was bound takes none of it.
    for (const HeldWrite& write : held)
        this->write(write.bytes, write.isSecret);
}

void TerminalModel::write(const QByteArray& bytes, bool isSecret)
{
    if (!m_isRunning) {
        if (m_holdsInput && !m_askedElsewhere) {
            hold(bytes, isSecret);
        } else if (m_holdsInput && !m_toldAskedElsewhere) {
            m_toldAskedElsewhere = true;
            tell(localized("접속하는 동안 친 키는 보내지 않았습니다"));
        }
        return;
    }
    ++m_inputRevision;
    emit inputRevisionChanged(m_inputRevision);
    if (onInput)
        onInput(bytes, isSecret);
    // onInput may have ended the stream; the bound stream is looked up afresh.
    if (m_serial)
        m_serial->write(bytes);
    else if (m_channel)
        m_channel->write(bytes);
}

void TerminalModel::paste(const QString& text)
{
    write(PasteText::bytes(PasteText::sendable(text), m_engine.isBracketedPaste()), false);
}

void TerminalModel::type(const QByteArray& bytes, std::uint64_t input)
{
    // A key of a later input was typed after the user turned to something else: the dropped line has
    // ended, and this begins one of its own.
    if (m_droppedLineInput && *m_droppedLineInput != input)
        m_droppedLineInput.reset();
    QByteArray typed = bytes;
    if (m_droppedLineInput) {
        const auto end = std::find_if(bytes.begin(), bytes.end(), endsLine);
        if (end == bytes.end())
            return;
        m_droppedLineInput.reset();
        typed = bytes.sliced(std::distance(bytes.begin(), end) + 1);
        if (typed.isEmpty())
            return;
    }
    if (!m_isRunning && !m_holdsInput && m_toldNotRunning != input) {
        m_toldNotRunning = input;
        tell(localized("연결되어 있지 않아 친 키를 보내지 않았습니다"));
    }
    write(typed, false);
}

void TerminalModel::dropWakingKeys(const QByteArray& bytes, std::uint64_t input)
{
    // A wake that brought no connection (the session gone, a folder grant refused) leaves the pane
    // dead, and the next key of the line wakes it again: the line is told once.
    const bool toldAlready = m_droppedLineInput == input;
    if (bytes.isEmpty() || endsLine(bytes.back())) {
        m_droppedLineInput.reset();
        return;
    }
    m_droppedLineInput = input;
    if (!toldAlready)
        tell(localized("다시 접속하게 한 키와 그 줄의 나머지는 보내지 않습니다"));
}

void TerminalModel::resize(int rows, int columns)
{
    m_engine.resize(rows, columns);
    if (m_channel)
        m_channel->resize(columns, rows);
}

void TerminalModel::setComposing(const QString& text)
{
    if (m_composing == text)
        return;
    m_composing = text;
    emit composingChanged(m_composing);
}

void TerminalModel::streamOutput(std::uint64_t generation, const QByteArray& bytes)
{
    if (!isCurrent(generation))
        return;
    qsizetype from = 0;
    for (const BracketedPasteMarks::Mark& mark : m_pasteMarks.scan(bytes)) {
        const QByteArray piece = bytes.sliced(from, mark.end - from);
        from = mark.end;
        m_engine.feed(piece);
        if (onOutput)
            onOutput(piece);
        if (onBracketedPaste)
            onBracketedPaste(mark.on);
        // A callback may have ended this stream.
        if (!isCurrent(generation))
            return;
    }
    if (from == 0) {
        m_engine.feed(bytes);
        if (onOutput)
            onOutput(bytes);
    } else if (from < bytes.size()) {
        const QByteArray rest = bytes.sliced(from);
        m_engine.feed(rest);
        if (onOutput)
            onOutput(rest);
    }
}

void TerminalModel::streamClosed(std::uint64_t generation, const QString& message, bool finished)
{
    if (!isCurrent(generation))
        return;
    const bool wasRunning = m_isRunning;
    setRunning(false);
    setExitCode(1);
    m_engine.feed(closingLine(message));
    if (wasRunning)
        emit streamEnded(message, finished);
}

void TerminalModel::setRunning(bool running)
{
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    emit isRunningChanged(running);
}

void TerminalModel::setExitCode(std::optional<std::int32_t> code)
{
    if (m_exitCode == code)
        return;
    m_exitCode = code;
    emit exitCodeChanged();
}

} // namespace tavik
