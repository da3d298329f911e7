#include "Tavik/Embedded/EmbeddedShell.h"

#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "Runtime/Channel.h"

#include <QCoreApplication>
#include <algorithm>
#include <limits>

namespace tavik {

namespace {

std::uint32_t dimension(int value)
{
    return static_cast<std::uint32_t>(std::max(value, 0));
}

} // namespace

std::shared_ptr<runtime::Channel> EmbeddedShell::currentChannel() const
{
    std::lock_guard guard(m_lock);
    return m_channel;
}

void EmbeddedShell::attach(std::shared_ptr<runtime::Channel> channel)
{
    std::lock_guard guard(m_lock);
    m_channel = std::move(channel);
}

void EmbeddedShell::write(const QByteArray& bytes)
{
    const auto channel = currentChannel();
    if (!channel || bytes.isEmpty())
        return;
    rendossh::ByteBuffer buffer(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                          static_cast<std::size_t>(bytes.size())));
    channel->writeAndFlush(
        rendossh::SSHChannelData{rendossh::SSHChannelData::DataType::channel, std::move(buffer)});
}

void EmbeddedShell::resize(int columns, int rows)
{
    const auto channel = currentChannel();
    if (!channel)
        return;
    rendossh::SSHChannelRequestEvent::WindowChangeRequest request;
    request.terminalCharacterWidth = dimension(columns);
    request.terminalRowHeight = dimension(rows);
    channel->eventLoop().execute(
        [channel, request] { channel->pipeline().triggerUserOutboundEvent(request); });
}

void EmbeddedShell::close()
{
    if (const auto channel = currentChannel())
        channel->close(runtime::CloseMode::all);
}

void EmbeddedShell::deliver(QByteArray bytes)
{
    std::weak_ptr<EmbeddedShell> weak = weak_from_this();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, bytes = std::move(bytes)] {
            if (auto self = weak.lock())
                self->deliverOutput(bytes);
        },
        Qt::QueuedConnection);
}

void EmbeddedShell::finish(const QString& message)
{
    {
        std::lock_guard guard(m_lock);
        if (m_closed)
            return;
        m_closed = true;
    }
    std::weak_ptr<EmbeddedShell> weak = weak_from_this();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, message] {
            if (auto self = weak.lock())
                self->deliverClose(message);
        },
        Qt::QueuedConnection);
}

} // namespace tavik
