#pragma once

#include "Tavik/Transport/Transfers/TransferDirection.h"
#include "Tavik/Transport/Transfers/TransferOrigin.h"
#include "Tavik/Transport/Transfers/TransferState.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <memory>

namespace tavik {

class TransferItem;
class TransferQueue;
using TransferItemPtr = std::shared_ptr<TransferItem>;

// One queued upload or download. Shared by the queue's items, its batches and the views; only
// its state changes after creation.
class TransferItem : public QObject {
    Q_OBJECT
public:
    TransferItem(TransferDirection direction, QString localPath, QString remotePath, bool isDirectory,
                 TransferOrigin origin);

    static TransferItemPtr make(TransferDirection direction, QString localPath, QString remotePath,
                                bool isDirectory, TransferOrigin origin = TransferOrigin::manual)
    {
        return std::make_shared<TransferItem>(direction, std::move(localPath), std::move(remotePath),
                                              isDirectory, origin);
    }

    const QUuid& id() const { return m_id; }
    TransferDirection direction() const { return m_direction; }
    const QString& localPath() const { return m_localPath; }
    const QString& remotePath() const { return m_remotePath; }
    bool isDirectory() const { return m_isDirectory; }
    TransferOrigin origin() const { return m_origin; }
    const TransferState& state() const { return m_state; }

    void setState(const TransferState& state);

signals:
    // The state the item left; the new one is state().
    void stateChanged(const tavik::TransferState& previous);

private:
    friend class TransferQueue;

    const QUuid m_id;
    const TransferDirection m_direction;
    const QString m_localPath;
    const QString m_remotePath;
    const bool m_isDirectory;
    const TransferOrigin m_origin;
    TransferState m_state = TransferState::waiting();
    // The queue that lists the item: told of every change, so that it answers for all its items in
    // one signal without a connection to each.
    QPointer<TransferQueue> m_queue;
};

} // namespace tavik
