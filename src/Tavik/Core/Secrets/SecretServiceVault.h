#pragma once
#include "Tavik/Core/Secrets/PasswordVault.h"

namespace tavik {

// The vault on the freedesktop Secret Service (GNOME Keyring, KWallet…) through libsecret: one
// item per node in the default collection, with the attributes service and account. There is
// never a plaintext fallback: when the service is unavailable, saving fails and reading finds
// nothing.
class SecretServiceVault final : public PasswordVault {
public:
    Refusal save(const QString& password, const QUuid& id, const QString& label) override;
    std::optional<QString> password(const QUuid& id) override;
    Refusal remove(const QUuid& id) override;
};

} // namespace tavik
