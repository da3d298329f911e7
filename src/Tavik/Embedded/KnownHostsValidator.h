#pragma once

#include "RendoSSH/KeyExchange/RendoSSHClientServerAuthenticationDelegate.h"
#include "Tavik/Embedded/KnownHosts.h"
#include "Tavik/Transport/HostKeyRule.h"

#include <QString>
#include <QUuid>
#include <cstdint>
#include <memory>
#include <optional>

namespace tavik {

class QuestionOwner;

// The host-key check of one connection attempt against the user's known_hosts files. A key one of
// them trusts passes at once; an unknown or changed key is put to the user through the registry's
// host-key hook (no hook refuses), and a trusted answer is written to the first user file; a revoked
// key is refused without a question. The rule the SSH client configuration gives decides which files
// are read, the name the keys stand under, and whether an unknown or changed key is asked about,
// refused outright ("yes"), or, when unknown, remembered without a word ("accept-new"). Never reads
// the files or waits on the connection's loop. The question is asked for `owner`: withdrawing it
// refuses the key, and names `site` when there is one.
class KnownHostsValidator final : public rendossh::RendoSSHClientServerAuthenticationDelegate {
public:
    KnownHostsValidator(QString host, std::int64_t port, QString path = defaultPath(),
                        std::shared_ptr<QuestionOwner> owner = nullptr,
                        std::optional<QUuid> site = std::nullopt, HostKeyRule rule = {});

    // The value of TAVIK_KNOWN_HOSTS when it is set (even empty), else the real home's
    // ".ssh/known_hosts"; read anew on every call.
    static QString defaultPath();

    void validateHostKey(const rendossh::RendoSSHPublicKey& hostKey,
                         runtime::Promise<void> validationCompletePromise) override;

    const QString& host() const { return m_host; }
    std::int64_t port() const { return m_port; }
    const QString& path() const { return m_path; }

    // What the files of `rule` say of a key for host and port, `path` standing for the client's
    // default user file: trusted where any file lists it, revoked where any revokes it.
    static KnownHosts::Check check(const QString& host, std::int64_t port,
                                   const rendossh::RendoSSHPublicKey& key, const QString& path,
                                   const HostKeyRule& rule);
    // The key types the files list for the server, each once, in file order.
    static QStringList knownKeyTypes(const QString& host, std::int64_t port, const QString& path,
                                     const HostKeyRule& rule);

private:
    static void decide(const QString& host, std::int64_t port, const QString& path,
                       const std::shared_ptr<QuestionOwner>& owner, const std::optional<QUuid>& site,
                       const HostKeyRule& rule, const rendossh::RendoSSHPublicKey& hostKey,
                       runtime::Promise<void> promise);

    const QString m_host;
    const std::int64_t m_port;
    const QString m_path;
    const std::shared_ptr<QuestionOwner> m_owner;
    const std::optional<QUuid> m_site;
    const HostKeyRule m_rule;
};

} // namespace tavik
