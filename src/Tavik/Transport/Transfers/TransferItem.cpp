/*
 * Stores an item's fixed details under a fresh id and announces state changes, first to its own
 * listeners, then to its queue.
 */
#include "Tavik/Transport/Transfers/TransferItem.h"

#include "Tavik/Transport/Transfers/TransferQueue.h"

#include <utility>

namespace tavik {

TransferItem::TransferItem(TransferDirection direction, QString localPath, QString remotePath,
                           bool isDirectory, TransferOrigin origin)
    : m_id(QUuid::createUuid()), m_direction(direction), m_localPath(std::move(localPath)),
      m_remotePath(std::move(remotePath)), m_isDirectory(isDirectory), m_origin(origin)
{}

void TransferItem::setState(const TransferState& state)
{
    // Setting an equal state again emits nothing and leaves the queue's counts alone.
    if (m_state == state)
        return;
    const TransferState previous = std::exchange(m_state, state);
    emit stateChanged(previous);
    if (m_queue)
        m_queue->itemMoved(this, previous);
}

} // namespace tavik
