#pragma once
#include "Tavik/Core/Secrets/PasswordVault.h"

#include <QHash>
#include <mutex>

namespace tavik {

// A vault that keeps its items in memory only, for tests and demonstrations; nothing reaches a
// disk. Counts the calls so tests can see what the catalogue asked of it.
class MemoryPasswordVault final : public PasswordVault {
public:
    struct Item {
        QString password;
        QString label;
    };

    Refusal save(const QString& password, const QUuid& id, const QString& label) override;
    std::optional<QString> password(const QUuid& id) override;
    Refusal remove(const QUuid& id) override;

    std::optional<Item> item(const QUuid& id) const;
    qsizetype itemCount() const;
    QList<QUuid> removedIDs() const; // every remove() call, in order
    // Makes the next save() and remove() calls refuse with `reason` and change nothing, as a
    // locked keyring would; none lets them through again.
    void setRefusal(std::optional<QString> reason);

private:
    mutable std::mutex mutex_;
    QHash<QUuid, Item> items_;
    QList<QUuid> removed_;
    std::optional<QString> refusal_;
};

} // namespace tavik
