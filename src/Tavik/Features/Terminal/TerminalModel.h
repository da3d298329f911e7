#pragma once

#include "Tavik/Features/Terminal/BracketedPasteMarks.h"
#include "Tavik/Features/Terminal/VTEngine.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tavik {

class SerialPort;
class TerminalChannel;
struct SerialLineConfig;

// One session's terminal: the emulator engine bound to one byte stream at a time, a shell channel
// or a serial line. Output goes into the engine and then to onOutput; input goes to onInput and
// then to the stream. The start of a later stream and the end of each stream are marked with a
// grey line in the engine. Main thread only.
class TerminalModel : public QObject {
    Q_OBJECT
public:
    explicit TerminalModel(QObject* parent = nullptr);
    ~TerminalModel() override;

    // CR LF, grey, "── 다시 접속 ──", reset, CR LF.
    static QByteArray reconnectLine();
    // CR LF, grey, "── " message " ──", reset, CR LF.
    static QByteArray closingLine(const QString& message);
    // A line of the terminal's own, in the same form: what it did with keys it did not send.
    static QByteArray noticeLine(const QString& text);

    VTEngine& engine() { return m_engine; }
    const VTEngine& engine() const { return m_engine; }

    // Binds an opened shell channel; does nothing while a stream runs.
    void startChannel(std::shared_ptr<TerminalChannel> channel);
    // Opens the serial device with the line settings and binds it. Returns the open failure's
    // message, or none on success and when a stream already runs.
    std::optional<QString> startSerial(const QString& path, const SerialLineConfig& config);
    // Closes and unbinds the bound stream; exitCode stays as it was. Input held for a stream drops.
    void terminate();

    // While a connection is being made: input from now on is kept, in order, and goes to the next
    // stream once it starts, as typed ahead into a terminal. Does nothing while a stream runs.
    void holdInput();
    // What may be held: far more than anyone types while a connection is made, far less than a
    // paste could bring. A write beyond it drops, and so does all that follows until the start.
    static constexpr qsizetype heldInputLimit = 64 * 1024;
    // The connection failed or was given up: whatever was held drops whole, and input is dropped
    // again while nothing runs. The terminal says so when keys were held.
    void dropHeldInput();
    // While the session's own sign-in, host-key or prompt question is up: what was held drops, since
    // it was typed for a shell and is never an answer, and so does input that reaches the terminal
    // meanwhile; the terminal says so once. Once no question is up, keys are held again as typed.
    void setAskedElsewhere(bool asked);
    bool isAskedElsewhere() const { return m_askedElsewhere; }

    // The one path by which input reaches the stream; while not running it is held (see
    // holdInput) or dropped.
    void write(const QByteArray& bytes, bool isSecret);
    void send(const QString& text) { write(text.toUtf8(), false); }
    // A paste, written as xterm sends one (see PasteText): bracketed while the program asks for it.
    void paste(const QString& text);
    void send(const QByteArray& bytes) { write(bytes, false); }
    // Keys from the keyboard, written as by write(), typed in `input`: the keys since the user's last
    // act that typing cannot produce (a click, a turn to another session). The rest of a line whose
    // start was dropped (see dropWakingKeys) drops up to and including its end, held or not, however
    // long it takes to type, so that no line reaches a shell without its start; a key of a later input
    // begins a line of its own. Keys typed while nothing runs or is held go nowhere, and the terminal
    // says so once an input.
    void type(const QByteArray& bytes, std::uint64_t input);
    // Keys typed into an ended terminal in `input`, the one that wakes it to connect again: they go
    // nowhere. Unless they end their line, the rest of that line goes nowhere either (see type()),
    // and the terminal says so.
    void dropWakingKeys(const QByteArray& bytes, std::uint64_t input);
    // Keys are being dropped up to the end of the line being typed.
    bool dropsRestOfLine() const { return m_droppedLineInput.has_value(); }

    // Resizes the engine and tells a bound shell channel the size, changed or not.
    void resize(int rows, int columns);

    bool isRunning() const { return m_isRunning; }
    // 1 once a bound stream reported its end; cleared by the next start.
    std::optional<std::int32_t> exitCode() const { return m_exitCode; }
    // The input method's marked, not yet committed text.
    const QString& composing() const { return m_composing; }
    void setComposing(const QString& text);
    // Counts accepted writes, so views can react to the user's own input.
    qint64 inputRevision() const { return m_inputRevision; }

    std::function<void(const QString& path)> onDirectoryChanged;
    std::function<void(const QByteArray& bytes, bool isSecret)> onInput;
    std::function<void(const QByteArray& bytes)> onOutput;
    // The output turned bracketed paste on or off. A chunk is handed to the engine and onOutput in
    // pieces that end at such a turn, and this is called after each of them, so what it reads of the
    // screen is the screen at the turn.
    std::function<void(bool on)> onBracketedPaste;

signals:
    void isRunningChanged(bool running);
    void exitCodeChanged();
    void composingChanged(const QString& text);
    void inputRevisionChanged(qint64 revision);
    // A running stream reported its end with this message; `finished` when the remote side ended
    // it as a success (a shell that exited with status 0). A stream ended by terminate() shows its
    // closing line but does not report here.
    void streamEnded(const QString& message, bool finished);

private:
    // Every start of a stream gets a new generation. A stream's reports count only while its
    // generation is the newest, so a dropped stream never ends or mixes into a later one.
    bool isCurrent(std::uint64_t generation) const { return generation == m_generation; }
    std::uint64_t beginStream();
    void streamOutput(std::uint64_t generation, const QByteArray& bytes);
    void streamClosed(std::uint64_t generation, const QString& message, bool finished);
    void setRunning(bool running);
    void setExitCode(std::optional<std::int32_t> code);
    void hold(const QByteArray& bytes, bool isSecret);
    // Sends what was held to the stream that just started.
    void sendHeldInput();
    // Lets go of what was held, saying nothing.
    void forgetHeldInput();
    void tell(const QString& notice);

    VTEngine m_engine;
    std::unique_ptr<SerialPort> m_serial;
    std::shared_ptr<TerminalChannel> m_channel;
    bool m_isRunning = false;
    std::optional<std::int32_t> m_exitCode;
    QString m_composing;
    qint64 m_inputRevision = 0;
    std::uint64_t m_generation = 0;
    BracketedPasteMarks m_pasteMarks;
    struct HeldWrite {
        QByteArray bytes;
        bool isSecret = false;
    };
    bool m_holdsInput = false;
    bool m_askedElsewhere = false;
    // The terminal said that keys reaching it while a question is up go nowhere.
    bool m_toldAskedElsewhere = false;
    // The input whose line is dropped up to its end.
    std::optional<std::uint64_t> m_droppedLineInput;
    // The last input whose keys went nowhere because nothing ran, as the terminal said.
    std::optional<std::uint64_t> m_toldNotRunning;
    // Set once a write did not fit: nothing after a gap may follow what went before it.
    bool m_heldInputFull = false;
    qsizetype m_heldBytes = 0;
    QList<HeldWrite> m_heldInput;
};

} // namespace tavik
