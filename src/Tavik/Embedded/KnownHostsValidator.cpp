#include "Tavik/Embedded/KnownHostsValidator.h"

#include "Tavik/Embedded/EmbeddedTransportError.h"
#include "Tavik/Embedded/KnownHosts.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"
#include "Tavik/Transport/RealHome.h"

#include <QFuture>

namespace tavik {

KnownHostsValidator::KnownHostsValidator(QString host, std::int64_t port, QString path,
                                         std::shared_ptr<QuestionOwner> owner, std::optional<QUuid> site)
    : m_host(std::move(host)), m_port(port), m_path(std::move(path)), m_owner(std::move(owner)),
      m_site(std::move(site))
{}

QString KnownHostsValidator::defaultPath()
{
    if (qEnvironmentVariableIsSet("TAVIK_KNOWN_HOSTS"))
        return qEnvironmentVariable("TAVIK_KNOWN_HOSTS");
    return RealHome::path() + QStringLiteral("/.ssh/known_hosts");
}

void KnownHostsValidator::validateHostKey(const rendossh::RendoSSHPublicKey& hostKey,
                                          runtime::Promise<void> promise)
{
    const auto verdict = KnownHosts::verdict(m_host, m_port, hostKey, m_path);
    const QString fingerprint = KnownHosts::fingerprint(hostKey);
    switch (verdict) {
    case KnownHosts::Verdict::trusted:
        promise.succeed();
        return;
    case KnownHosts::Verdict::revoked:
        promise.fail(EmbeddedTransportError::revokedHostKey(m_host, fingerprint));
        return;
    case KnownHosts::Verdict::unknown:
    case KnownHosts::Verdict::changed:
        break;
    }

    HostKeyQuestion question;
    question.siteID = m_site;
    question.host = m_host;
    question.port = static_cast<int>(m_port);
    question.kind = verdict == KnownHosts::Verdict::changed ? HostKeyQuestion::Kind::changed
                                                            : HostKeyQuestion::Kind::unknown;
    question.keyType = KnownHosts::keyType(hostKey);
    question.fingerprint = fingerprint;
    const auto existing = KnownHosts::existingKeys(m_host, m_port, m_path);
    if (!existing.empty()) {
        question.oldKeyType = KnownHosts::keyType(existing.front());
        question.oldFingerprint = KnownHosts::fingerprint(existing.front());
    }

    // The answer arrives on the main thread; the file is written and the promise completed
    // from the thread pool, so neither the main thread nor the loop waits on the disk.
    EmbeddedTransportRegistry::askHostKeyDecision(question, m_owner)
        .then(QtFuture::Launch::Async, [verdict, host = m_host, port = m_port, path = m_path, key = hostKey,
                                        fingerprint, promise](bool trusts) {
            if (!trusts) {
                if (verdict == KnownHosts::Verdict::changed)
                    promise.fail(EmbeddedTransportError::hostKeyChanged(host, fingerprint));
                else
                    promise.fail(EmbeddedTransportError::unknownHost(host, fingerprint));
                return;
            }
            // A write that fails only means the same question comes up next time.
            try {
                if (verdict == KnownHosts::Verdict::changed)
                    KnownHosts::forget(host, port, path);
            } catch (...) {
            }
            try {
                KnownHosts::remember(host, port, key, path);
            } catch (...) {
            }
            promise.succeed();
        });
}

} // namespace tavik
