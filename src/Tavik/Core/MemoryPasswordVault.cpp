/*
 * Keeps passwords and their labels in a hash by identifier, with one mutex taken by each method,
 * so calls may come from several threads. Lookups return copies, which stay valid after the lock
 * is released.
 */
#include "Tavik/Core/MemoryPasswordVault.h"

namespace tavik {

bool MemoryPasswordVault::save(const QString& password, const QUuid& id, const QString& label)
{
    std::lock_guard lock(mutex_);
    if (refusesSaves_)
        return false;
    // An item already stored under this identifier is replaced, label included.
    items_.insert(id, Item{password, label});
    return true;
}

std::optional<QString> MemoryPasswordVault::password(const QUuid& id)
{
    std::lock_guard lock(mutex_);
    const auto it = items_.constFind(id);
    if (it == items_.constEnd())
        return std::nullopt;
    return it->password;
}

void MemoryPasswordVault::remove(const QUuid& id)
{
    std::lock_guard lock(mutex_);
    items_.remove(id);
    // Recorded even when no item was stored under the identifier, so repeated removals appear
    // repeatedly.
    removed_.append(id);
}

std::optional<MemoryPasswordVault::Item> MemoryPasswordVault::item(const QUuid& id) const
{
    std::lock_guard lock(mutex_);
    const auto it = items_.constFind(id);
    if (it == items_.constEnd())
        return std::nullopt;
    return *it;
}

qsizetype MemoryPasswordVault::itemCount() const
{
    std::lock_guard lock(mutex_);
    return items_.size();
}

QList<QUuid> MemoryPasswordVault::removedIDs() const
{
    std::lock_guard lock(mutex_);
    return removed_;
}

void MemoryPasswordVault::setRefusesSaves(bool refuse)
{
    std::lock_guard lock(mutex_);
    refusesSaves_ = refuse;
}

} // namespace tavik
