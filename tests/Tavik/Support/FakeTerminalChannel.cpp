/*
 * Plays the remote side of a shell in memory. Scripted output and endings are posted to the main
 * thread's queue and reach the holder through deliverOutput and deliverClose, while the holder's
 * own calls are recorded. Posted work holds the channel weakly, so a delivery whose channel has
 * gone is dropped.
 */
#include "FakeTerminalChannel.h"

#include <QCoreApplication>

namespace tavik::test {

namespace {

// The constructor is protected, which make_shared cannot call; this struct's implicit constructor
// is public and can.
struct Constructible : FakeTerminalChannel {};

} // namespace

std::shared_ptr<FakeTerminalChannel> FakeTerminalChannel::create()
{
    return std::make_shared<Constructible>();
}

void FakeTerminalChannel::emitOutput(const QByteArray& bytes)
{
    std::weak_ptr<FakeTerminalChannel> weak = shared_from_this();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, bytes]() {
            if (auto self = weak.lock())
                self->deliverOutput(bytes);
        },
        Qt::QueuedConnection);
}

void FakeTerminalChannel::emitClose(const QString& message, Ending ending)
{
    std::weak_ptr<FakeTerminalChannel> weak = shared_from_this();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, message, ending]() {
            if (auto self = weak.lock())
                self->deliverClose(message, ending);
        },
        Qt::QueuedConnection);
}

void FakeTerminalChannel::write(const QByteArray& bytes)
{
    if (hasEnded() || m_closing)
        return;
    m_writes.append(bytes);
}

void FakeTerminalChannel::resize(int columns, int rows)
{
    if (hasEnded() || m_closing)
        return;
    m_resizes.append({columns, rows});
}

void FakeTerminalChannel::close()
{
    ++m_closeCalls;
    if (hasEnded() || m_closing)
        return;
    // Set at once although the ending is only posted, so writes and resizes made in between are
    // dropped and a second close() is counted but announces nothing.
    m_closing = true;
    emitClose(closeMessage);
}

QByteArray FakeTerminalChannel::written() const
{
    QByteArray all;
    for (const QByteArray& chunk : m_writes)
        all += chunk;
    return all;
}

} // namespace tavik::test
