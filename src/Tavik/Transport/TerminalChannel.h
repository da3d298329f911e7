#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace tavik {

// An interactive byte stream to the remote side (a shell), held by reference
// (std::shared_ptr). Every member is used on the main thread only; implementations do their
// I/O elsewhere and hop to the main thread before calling deliverOutput / deliverClose.
//
// Output delivered before the first output handler is installed is kept and replayed in
// order when it is, so a chatty shell never loses its first bytes between openShell and the
// holder's binding. A closing message that arrives before its handler is held the same way,
// and always after the held output.
//
// Every chunk that has been through the output handler, or was dropped, is reported to
// outputConsumed(), which a stream with flow control uses to let more output come; held output
// counts only once it is replayed.
class TerminalChannel {
public:
    using OutputHandler = std::function<void(const QByteArray&)>;
    using CloseHandler = std::function<void(const QString&)>;
    // How a stream ended: the remote side finished (a shell that exited with status 0), or
    // anything else (another status, a signal, no status, a lost connection, an unplugged device).
    enum class Ending { finished, broken };

    TerminalChannel() = default;
    TerminalChannel(const TerminalChannel&) = delete;
    TerminalChannel& operator=(const TerminalChannel&) = delete;
    virtual ~TerminalChannel() = default;

    const OutputHandler& onOutput() const { return m_onOutput; }
    void setOnOutput(OutputHandler handler);
    const CloseHandler& onClose() const { return m_onClose; }
    void setOnClose(CloseHandler handler);

    // Sends bytes as ordinary channel data, in call order; dropped once the stream is gone.
    virtual void write(const QByteArray& bytes) = 0;
    // Tells the remote side the new terminal size (zero pixel sizes).
    virtual void resize(int columns, int rows) = 0;
    // Closes the stream in both directions; the closing message follows.
    virtual void close() = 0;

    // True once the stream has ended (its closing message was delivered or is held).
    bool hasEnded() const { return m_ended; }
    // How it ended; set before the closing message reaches its handler.
    Ending ending() const { return m_ending; }

protected:
    void deliverOutput(const QByteArray& bytes);
    // Main thread: count bytes of output are done with (handled or dropped).
    virtual void outputConsumed(qsizetype count) { Q_UNUSED(count); }
    // The first call wins; later ones do nothing.
    void deliverClose(const QString& message, Ending ending = Ending::broken);

private:
    void replay();

    OutputHandler m_onOutput;
    CloseHandler m_onClose;
    bool m_outputHandlerSeen = false;
    bool m_ended = false;
    Ending m_ending = Ending::broken;
    bool m_closeReported = false;
    QList<QByteArray> m_heldOutput;
    std::optional<QString> m_heldClose;
};

} // namespace tavik
