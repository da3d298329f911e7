/*
 * Runs a vault's save and remove calls on a pool of one thread and hands back futures for their
 * answers. Each task keeps its own shared pointer to the vault and its own copies of the
 * arguments, so the caller's values need not outlive the call.
 */
#include "Tavik/Core/Secrets/KeyringQueue.h"

#include <QtConcurrent/QtConcurrentRun>

namespace tavik {

KeyringQueue::KeyringQueue(std::shared_ptr<PasswordVault> vault) : m_vault(std::move(vault))
{
    // With a second thread a removal could overtake an earlier save of the same identifier.
    m_worker.setMaxThreadCount(1);
    // An idle worker thread goes after a while and comes back for the next call.
    m_worker.setExpiryTimeout(30000);
}

KeyringQueue::~KeyringQueue()
{
    m_worker.waitForDone();
}

QFuture<PasswordVault::Refusal> KeyringQueue::save(QString password, const QUuid& id, const QString& label)
{
    return QtConcurrent::run(&m_worker,
                             [vault = m_vault, password = std::move(password), id, label]() mutable {
                                 auto refusal = vault->save(password, id, label);
                                 password.fill(QChar(0));
                                 password.clear();
                                 return refusal;
                             });
}

QFuture<PasswordVault::Refusal> KeyringQueue::remove(const QUuid& id)
{
    return QtConcurrent::run(&m_worker, [vault = m_vault, id] { return vault->remove(id); });
}

void KeyringQueue::waitForDone()
{
    m_worker.waitForDone();
}

} // namespace tavik
