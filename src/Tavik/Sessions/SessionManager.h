#pragma once

#include "Tavik/Core/ResolvedSettings.h"
#include "Tavik/Core/Site.h"
#include "Tavik/Sessions/SessionEnvironment.h"
#include "Tavik/Transport/Transfers/TransferItem.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace tavik {

class Session;

// The open sessions in tab order and the active one. One manager lives as long as the
// application state; it owns its sessions. Main thread only.
class SessionManager : public QObject {
    Q_OBJECT
public:
    explicit SessionManager(SessionEnvironment environment = SessionEnvironment::system());
    ~SessionManager() override;

    const QList<std::shared_ptr<Session>>& sessions() const { return m_sessions; }
    void setSessions(QList<std::shared_ptr<Session>> sessions);
    const std::optional<QUuid>& activeID() const { return m_activeID; }
    // Notifies only when the value changes.
    void setActiveID(const std::optional<QUuid>& id);
    // The session whose id is activeID; none when there is none.
    std::shared_ptr<Session> active() const;

    // Called with a session just before close() disconnects and removes it.
    std::function<void(const std::shared_ptr<Session>&)> onWillClose;
    // Called with a session whose transfer queue has run empty.
    std::function<void(const std::shared_ptr<Session>&)> onQueueDrained;
    // Called with a session's transfer that failed or finished with a warning.
    std::function<void(const std::shared_ptr<Session>&, const TransferItemPtr&)> onTransferNeedsWord;
    // Called with a session that close() ended while transfers were under way or waiting, and how
    // many of them were not sent; the session is out of the list by then.
    std::function<void(const std::shared_ptr<Session>&, qsizetype unsent)> onTransfersNotSent;
    // Called with a session's remote folder whose listing left entries out, and the sentence.
    std::function<void(const std::shared_ptr<Session>&, const QString& path, const QString& note)>
        onListingNeedsWord;

    // Reuses the open session of the same site unless forced; the returned session is active.
    std::shared_ptr<Session> open(const Site& site, const ResolvedSettings& settings, bool force,
                                  bool connect);
    void activate(int index);
    // Closes the session and takes it out of the list. The future gives how many of its transfers
    // did not arrive, as onTransfersNotSent is told it; none for an unknown id.
    QFuture<qsizetype> close(const QUuid& id);
    void move(int from, int to);

signals:
    void sessionsChanged();
    void activeIDChanged();

private:
    SessionEnvironment m_environment;
    QList<std::shared_ptr<Session>> m_sessions;
    std::optional<QUuid> m_activeID;
};

} // namespace tavik
