#pragma once
#include <QString>
#include <QUuid>
#include <optional>

namespace tavik {

// Stored passwords of sites and folders, one secret per catalogue node keyed by the node's
// identifier. Knows nothing of the catalogue: which node's password applies is decided by the
// settings resolution. Implementations may be called from any thread.
class PasswordVault {
public:
    // Attribute values of every stored item.
    static constexpr const char* service = "io.tavik.Tavik.password";
    static QString account(const QUuid& id); // canonical upper-case UUID

    // The answer to a change: none when the keyring did what was asked, otherwise its reason in
    // its own words (never the secret).
    using Refusal = std::optional<QString>;

    virtual ~PasswordVault() = default;

    // None when the item now holds the password. Never called with an empty password by the
    // inspector, but stores whatever it gets.
    virtual Refusal save(const QString& password, const QUuid& id, const QString& label) = 0;
    // The stored password, or nullopt for no item or unreadable bytes. Never logs.
    virtual std::optional<QString> password(const QUuid& id) = 0;
    // Deletes the item if there is one; none when no item is left, a missing one included.
    virtual Refusal remove(const QUuid& id) = 0;

    // The item's display name: "Tavik — <name>", with " (폴더)" after a folder's name.
    static QString label(const QString& name, bool isFolder);
};

} // namespace tavik
