/*
 * Carries a remote shell's bytes between an SSH channel and the terminal side. Output enters
 * through deliver(), passes the relay and comes out at deliverOutput(); the count the terminal has
 * taken returns through outputConsumed() to the channel's pipeline. One mutex guards the channel,
 * the flags, the ending and the early count, and it is released before the relay or the channel is
 * called. Output may be consumed before attach(), so such counts are saved until there is a
 * channel to report them to.
 */
#include "Tavik/Embedded/EmbeddedShell.h"

#include "RendoSSH/ChildChannels/ChannelDataConsumedEvent.h"
#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "Runtime/Channel.h"
#include "Tavik/Transport/OutputRelay.h"

#include <algorithm>
#include <limits>

namespace tavik {

namespace {

// Clamps first, because a negative int cast to unsigned would wrap: -1 would become 4294967295
// columns, here it becomes 0.
std::uint32_t dimension(int value)
{
    return static_cast<std::uint32_t>(std::max(value, 0));
}

} // namespace

std::shared_ptr<EmbeddedShell> EmbeddedShell::create()
{
    std::shared_ptr<EmbeddedShell> shell(new EmbeddedShell);
    // The shell owns the relay and the relay keeps these callbacks, so a strong pointer in them
    // would form a cycle and neither would be freed.
    std::weak_ptr<EmbeddedShell> weak = shell;
    shell->m_relay = OutputRelay::create(
        [weak](const QByteArray& bytes) {
            if (const auto self = weak.lock())
                self->deliverOutput(bytes);
        },
        [weak](const QString& message) {
            if (const auto self = weak.lock()) {
                Ending ending = Ending::broken;
                {
                    std::lock_guard guard(self->m_lock);
                    ending = self->m_ending;
                }
                self->deliverClose(message, ending);
            }
        },
        outputPiece);
    return shell;
}

std::shared_ptr<runtime::Channel> EmbeddedShell::currentChannel() const
{
    std::lock_guard guard(m_lock);
    return m_channel;
}

void EmbeddedShell::attach(std::shared_ptr<runtime::Channel> channel)
{
    qsizetype consumed = 0;
    {
        std::lock_guard guard(m_lock);
        m_channel = std::move(channel);
        // Taking the count and zeroing it under the lock that publishes the channel means early
        // output is reported once. The lock must end before outputConsumed(), which takes it
        // again.
        consumed = std::exchange(m_consumedBeforeAttach, 0);
    }
    outputConsumed(consumed);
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
    {
        // Set before the channel is told to close, so code that reacts to the close already sees
        // isClosing() as true.
        std::lock_guard guard(m_lock);
        m_closing = true;
    }
    if (const auto channel = currentChannel())
        channel->close(runtime::CloseMode::all);
}

bool EmbeddedShell::isClosing() const
{
    std::lock_guard guard(m_lock);
    return m_closing;
}

void EmbeddedShell::deliver(const char* data, qsizetype size)
{
    m_relay->push(data, size);
}

void EmbeddedShell::finish(const QString& message, Ending ending)
{
    {
        std::lock_guard guard(m_lock);
        if (m_closed)
            return;
        m_closed = true;
        // Stored before end(), because the relay's closing callback reads m_ending to pass it on
        // with the message.
        m_ending = ending;
    }
    m_relay->end(message);
}

qsizetype EmbeddedShell::queuedBytes() const
{
    return m_relay->queuedBytes();
}

void EmbeddedShell::outputConsumed(qsizetype count)
{
    if (count <= 0)
        return;
    std::shared_ptr<runtime::Channel> channel;
    {
        std::lock_guard guard(m_lock);
        channel = m_channel;
        // Output can be taken before the channel is handed over; its report goes out then.
        if (!channel) {
            // Counts add up: 100 and then 50 bytes taken early go out from attach() as one report
            // of 150.
            m_consumedBeforeAttach += count;
            return;
        }
    }
    channel->eventLoop().execute([channel, count] {
        channel->pipeline().triggerUserOutboundEvent(
            rendossh::ChannelDataConsumedEvent{static_cast<std::size_t>(count)});
    });
}

} // namespace tavik
