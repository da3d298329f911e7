/*
 * Queues output and end messages under one lock and replays them in order through the handlers.
 * push() and end() append to the queue and post a drain() to the application's event loop only
 * when none is pending. drain() takes the whole queue at once and calls the handlers with the lock
 * released, so a handler may push again without deadlock.
 */
#include "Tavik/Transport/OutputRelay.h"

#include <QCoreApplication>

namespace tavik {

std::shared_ptr<OutputRelay> OutputRelay::create(BatchHandler onBatch, EndHandler onEnd, qsizetype maxBatch)
{
    // std::make_shared cannot reach the private constructor; shared ownership is what lets
    // weak_from_this() work.
    return std::shared_ptr<OutputRelay>(new OutputRelay(std::move(onBatch), std::move(onEnd), maxBatch));
}

OutputRelay::OutputRelay(BatchHandler onBatch, EndHandler onEnd, qsizetype maxBatch)
    : m_onBatch(std::move(onBatch)), m_onEnd(std::move(onEnd)), m_maxBatch(maxBatch)
{}

bool OutputRelay::needsWakeUp()
{
    // Of several calls before a drain, only the first finds the flag unset and gets true.
    return !std::exchange(m_wakePending, true);
}

void OutputRelay::postWakeUp()
{
    auto* application = QCoreApplication::instance();
    if (!application)
        return;
    QMetaObject::invokeMethod(
        application,
        [weak = weak_from_this()] {
            // A relay released before its wake-up runs is skipped, and its queued output goes with
            // it.
            if (const auto self = weak.lock())
                self->drain();
        },
        Qt::QueuedConnection);
}

void OutputRelay::push(const char* data, qsizetype size)
{
    if (size <= 0)
        return;
    bool wake = false;
    {
        std::lock_guard guard(m_lock);
        // An item that has its end takes no more bytes, which keeps later output behind that end.
        if (m_items.empty() || m_items.back().end)
            m_items.emplace_back();
        m_items.back().bytes.append(data, size);
        m_queued += size;
        wake = needsWakeUp();
    }
    if (wake)
        postWakeUp();
}

void OutputRelay::end(const QString& message)
{
    bool wake = false;
    {
        std::lock_guard guard(m_lock);
        if (m_items.empty() || m_items.back().end)
            m_items.emplace_back();
        m_items.back().end = message;
        wake = needsWakeUp();
    }
    if (wake)
        postWakeUp();
}

qsizetype OutputRelay::queuedBytes() const
{
    std::lock_guard guard(m_lock);
    return m_queued;
}

void OutputRelay::drain()
{
    std::deque<Item> items;
    {
        std::lock_guard guard(m_lock);
        // Cleared before taking: whatever arrives from now on posts a wake-up of its own.
        m_wakePending = false;
        items.swap(m_items);
        m_queued = 0;
    }
    for (Item& item : items) {
        if (!item.bytes.isEmpty() && m_onBatch) {
            if (m_maxBatch <= 0 || item.bytes.size() <= m_maxBatch) {
                m_onBatch(item.bytes);
            } else {
                // Ten bytes with a limit of 4 go out as 4, 4 and 2.
                for (qsizetype at = 0; at < item.bytes.size(); at += m_maxBatch)
                    m_onBatch(item.bytes.mid(at, m_maxBatch));
            }
        }
        if (item.end && m_onEnd)
            m_onEnd(*item.end);
    }
}

} // namespace tavik
