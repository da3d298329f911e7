#pragma once

#include "RendoSSH/KeyExchange/RendoSSHClientServerAuthenticationDelegate.h"

#include <QString>
#include <QUuid>
#include <cstdint>
#include <memory>
#include <optional>

namespace tavik {

class QuestionOwner;

// The host-key check of one connection attempt against the user's known_hosts file. A trusted
// key passes at once; an unknown or changed key is put to the user through the registry's
// host-key hook (no hook refuses), and a trusted answer is written to the file; a revoked key
// is refused without a question. Never reads the file or waits on the connection's loop. The question is
// asked for `owner`: withdrawing it refuses the key, and names `site` when there is one.
class KnownHostsValidator final : public rendossh::RendoSSHClientServerAuthenticationDelegate {
public:
    KnownHostsValidator(QString host, std::int64_t port, QString path = defaultPath(),
                        std::shared_ptr<QuestionOwner> owner = nullptr,
                        std::optional<QUuid> site = std::nullopt);

    // The value of TAVIK_KNOWN_HOSTS when it is set (even empty), else the real home's
    // ".ssh/known_hosts"; read anew on every call.
    static QString defaultPath();

    void validateHostKey(const rendossh::RendoSSHPublicKey& hostKey,
                         runtime::Promise<void> validationCompletePromise) override;

    const QString& host() const { return m_host; }
    std::int64_t port() const { return m_port; }
    const QString& path() const { return m_path; }

private:
    static void decide(const QString& host, std::int64_t port, const QString& path,
                       const std::shared_ptr<QuestionOwner>& owner, const std::optional<QUuid>& site,
                       const rendossh::RendoSSHPublicKey& hostKey, runtime::Promise<void> promise);

    const QString m_host;
    const std::int64_t m_port;
    const QString m_path;
    const std::shared_ptr<QuestionOwner> m_owner;
    const std::optional<QUuid> m_site;
};

} // namespace tavik
