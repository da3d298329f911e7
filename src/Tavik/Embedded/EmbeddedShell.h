#pragma once

#include "Tavik/Transport/TerminalChannel.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <mutex>

namespace runtime {
class Channel;
}

namespace tavik {

class OutputRelay;

// A remote shell on an SSH session channel with a pseudo-terminal. Output and the one closing
// message travel from the channel's loop to the main thread in the order they happened, in
// batches (OutputRelay); writes, resizes and the close are handed to the channel's loop without
// waiting. Each batch the terminal has taken is reported back to the channel, whose window then
// lets the server send as much again: with a busy main thread the output waits at the server.
class EmbeddedShell final : public TerminalChannel, public std::enable_shared_from_this<EmbeddedShell> {
public:
    // A turn's output reaches the terminal in pieces of at most this size, each reported taken as
    // soon as it is: the server sends the next ones while the terminal still reads the rest.
    static constexpr qsizetype outputPiece = 32 * 1024;

    static std::shared_ptr<EmbeddedShell> create();

    void write(const QByteArray& bytes) override;
    void resize(int columns, int rows) override;
    void close() override;

    // Called once the channel is open; before that, the shell ignores writes and resizes.
    void attach(std::shared_ptr<runtime::Channel> channel);
    // From the channel's loop: a chunk of output, and the closing message (the first one wins).
    void deliver(const char* data, qsizetype size);
    void deliver(const QByteArray& bytes) { deliver(bytes.constData(), bytes.size()); }
    void finish(const QString& message, Ending ending = Ending::broken);
    // Whether this side asked for the close (close()); any thread.
    bool isClosing() const;

    // Output on its way to the main thread and not handed over yet.
    qsizetype queuedBytes() const;

protected:
    void outputConsumed(qsizetype count) override;

private:
    EmbeddedShell() = default;
    std::shared_ptr<runtime::Channel> currentChannel() const;

    std::shared_ptr<OutputRelay> m_relay;
    mutable std::mutex m_lock;
    std::shared_ptr<runtime::Channel> m_channel;
    bool m_closed = false;
    bool m_closing = false;
    Ending m_ending = Ending::broken;
    qsizetype m_consumedBeforeAttach = 0;
};

} // namespace tavik
