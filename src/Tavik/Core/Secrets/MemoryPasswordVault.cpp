/*
 * Keeps passwords in a hash under one mutex, which every method takes first, so calls from several
 * threads see whole changes. A set refusal is answered before the items are touched, while lookups
 * ignore it and go on reading what is there.
 */
#include "Tavik/Core/Secrets/MemoryPasswordVault.h"

namespace tavik {

PasswordVault::Refusal MemoryPasswordVault::save(const QString& password, const QUuid& id,
                                                 const QString& label)
{
    std::lock_guard lock(mutex_);
    if (refusal_)
        return refusal_;
    items_.insert(id, Item{password, label});
    return std::nullopt;
}

std::optional<QString> MemoryPasswordVault::password(const QUuid& id)
{
    std::lock_guard lock(mutex_);
    const auto it = items_.constFind(id);
    if (it == items_.constEnd())
        return std::nullopt;
    return it->password;
}

PasswordVault::Refusal MemoryPasswordVault::remove(const QUuid& id)
{
    std::lock_guard lock(mutex_);
    // Noted before the refusal is looked at, so that a refused removal is listed too.
    removed_.append(id);
    if (refusal_)
        return refusal_;
    items_.remove(id);
    return std::nullopt;
}

std::optional<MemoryPasswordVault::Item> MemoryPasswordVault::item(const QUuid& id) const
{
    std::lock_guard lock(mutex_);
    const auto it = items_.constFind(id);
    if (it == items_.constEnd())
        return std::nullopt;
    // A copy, because a reference into the hash would be used after the lock is gone.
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

void MemoryPasswordVault::setRefusal(std::optional<QString> reason)
{
    std::lock_guard lock(mutex_);
    refusal_ = std::move(reason);
}

} // namespace tavik
