#pragma once
#include "Tavik/Core/PasswordVault.h"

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

    bool save(const QString& password, const QUuid& id, const QString& label) override;
    std::optional<QString> password(const QUuid& id) override;
    void remove(const QUuid& id) override;

    std::optional<Item> item(const QUuid& id) const;
    qsizetype itemCount() const;
    QList<QUuid> removedIDs() const; // every remove() call, in order
    // Makes the next save() calls fail, as a locked keychain would.
    void setRefusesSaves(bool refuse);

private:
    mutable std::mutex mutex_;
    QHash<QUuid, Item> items_;
    QList<QUuid> removed_;
    bool refusesSaves_ = false;
};

} // namespace tavik
