#include "Tavik/Sessions/SessionManager.h"

#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/Sessions/Session.h"

#include <QPointer>

#include <algorithm>

namespace tavik {

SessionManager::SessionManager(SessionEnvironment environment) : m_environment(std::move(environment)) {}

// Releasing the manager neither closes nor disconnects its sessions.
SessionManager::~SessionManager() = default;

void SessionManager::setSessions(QList<std::shared_ptr<Session>> sessions)
{
    m_sessions = std::move(sessions);
    emit sessionsChanged();
}

void SessionManager::setActiveID(const std::optional<QUuid>& id)
{
    if (m_activeID == id)
        return;
    m_activeID = id;
    emit activeIDChanged();
}

std::shared_ptr<Session> SessionManager::active() const
{
    if (!m_activeID)
        return nullptr;
    for (const auto& session : m_sessions) {
        if (session->id() == *m_activeID)
            return session;
    }
    return nullptr;
}

std::shared_ptr<Session> SessionManager::open(const Site& site, const ResolvedSettings& settings, bool force,
                                              bool connect)
{
    if (!force) {
        for (const auto& session : m_sessions) {
            if (session->site().id != site.id)
                continue;
            setActiveID(session->id());
            if (connect) {
                if (!session->state().isConnecting() && !session->terminal()->isRunning()) {
                    // A session that connects again goes where the site says now.
                    session->refresh(site, settings);
                    session->connect();
                }
                // Pins remembered since the session opened go to the front, in their listed order.
                for (auto pin = settings.pins.crbegin(); pin != settings.pins.crend(); ++pin)
                    session->remoteTree()->ensurePin(*pin);
            }
            return session;
        }
    }

    auto session = Session::create(site, settings, m_environment);
    session->onQueueDrained = [manager =
                                   QPointer<SessionManager>(this)](const std::shared_ptr<Session>& drained) {
        if (manager && manager->onQueueDrained)
            manager->onQueueDrained(drained);
    };
    session->onTransferNeedsWord = [manager = QPointer<SessionManager>(this)](
                                       const std::shared_ptr<Session>& owner, const TransferItemPtr& item) {
        if (manager && manager->onTransferNeedsWord)
            manager->onTransferNeedsWord(owner, item);
    };
    session->onListingNeedsWord =
        [manager = QPointer<SessionManager>(this)](const std::shared_ptr<Session>& owner, const QString& path,
                                                   const QString& note) {
            if (manager && manager->onListingNeedsWord)
                manager->onListingNeedsWord(owner, path, note);
        };
    m_sessions.append(session);
    emit sessionsChanged();
    setActiveID(session->id());
    if (connect)
        session->connect();
    return session;
}

void SessionManager::activate(int index)
{
    if (index < 0 || index >= m_sessions.size())
        return;
    setActiveID(m_sessions[index]->id());
}

QFuture<qsizetype> SessionManager::close(const QUuid& id)
{
    const auto found = std::find_if(m_sessions.cbegin(), m_sessions.cend(),
                                    [&](const std::shared_ptr<Session>& s) { return s->id() == id; });
    if (found == m_sessions.cend())
        return QtFuture::makeReadyFuture(qsizetype(0));
    // Kept alive through the callback and the disconnection, whatever they do to the list.
    const std::shared_ptr<Session> session = *found;
    if (onWillClose)
        onWillClose(session);
    QFuture<qsizetype> unsent = session->close();
    m_sessions.removeOne(session);
    emit sessionsChanged();
    if (m_activeID == id) {
        if (m_sessions.isEmpty())
            setActiveID(std::nullopt);
        else
            setActiveID(m_sessions.first()->id());
    }
    // Told once the transfers under way have answered: one that arrived before the close is not
    // counted. The session lives until then; a manager gone by then tells nobody. The count is made
    // on the main thread, so the continuation runs there.
    return unsent.then(QtFuture::Launch::Sync,
                       [manager = QPointer<SessionManager>(this), session](qsizetype count) {
                           if (manager && count > 0 && manager->onTransfersNotSent)
                               manager->onTransfersNotSent(session, count);
                           return count;
                       });
}

void SessionManager::move(int from, int to)
{
    const int count = int(m_sessions.size());
    if (from < 0 || from >= count)
        return;
    to = std::clamp(to, 0, count - 1);
    if (to == from)
        return;
    m_sessions.move(from, to);
    emit sessionsChanged();
}

} // namespace tavik
