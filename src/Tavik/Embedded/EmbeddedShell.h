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

// A remote shell on an SSH session channel with a pseudo-terminal. Output and the one closing
// message travel from the channel's loop to the main thread in the order they happened; writes,
// resizes and the close are handed to the channel's loop without waiting.
class EmbeddedShell final : public TerminalChannel, public std::enable_shared_from_this<EmbeddedShell> {
public:
    void write(const QByteArray& bytes) override;
    void resize(int columns, int rows) override;
    void close() override;

    // Called once the channel is open; before that, the shell ignores writes and resizes.
    void attach(std::shared_ptr<runtime::Channel> channel);
    // From the channel's loop: a chunk of output, and the closing message (the first one wins).
    void deliver(QByteArray bytes);
    void finish(const QString& message);

private:
    std::shared_ptr<runtime::Channel> currentChannel() const;

    mutable std::mutex m_lock;
    std::shared_ptr<runtime::Channel> m_channel;
    bool m_closed = false;
};

} // namespace tavik
