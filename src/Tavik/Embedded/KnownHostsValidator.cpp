#include "Tavik/Embedded/KnownHostsValidator.h"

#include "Runtime/EventLoop.h"
#include "Tavik/Embedded/EmbeddedTransportError.h"
#include "Tavik/Embedded/KnownHosts.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"
#include "Tavik/Transport/RealHome.h"

#include <QFuture>
#include <QThreadPool>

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
    // A long file takes a while to read, and the loop is shared with other connections: the file
    // is read once, on a worker thread, and the promise completed from there.
    QThreadPool::globalInstance()->start(runtime::EventLoop::onCallersBehalf(
        [host = m_host, port = m_port, path = m_path, owner = m_owner, site = m_site, hostKey, promise] {
            decide(host, port, path, owner, site, hostKey, promise);
        }));
}

void KnownHostsValidator::decide(const QString& host, std::int64_t port, const QString& path,
                                 const std::shared_ptr<QuestionOwner>& owner,
                                 const std::optional<QUuid>& site, const rendossh::RendoSSHPublicKey& hostKey,
                                 runtime::Promise<void> promise)
{
    const auto check = KnownHosts::check(host, port, hostKey, path);
    const auto verdict = check.verdict;
    const QString fingerprint = KnownHosts::fingerprint(hostKey);
    switch (verdict) {
    case KnownHosts::Verdict::trusted:
        promise.succeed();
        return;
    case KnownHosts::Verdict::revoked:
        promise.fail(EmbeddedTransportError::revokedHostKey(host, fingerprint));
        return;
    case KnownHosts::Verdict::unknown:
    case KnownHosts::Verdict::changed:
        break;
    }

    HostKeyQuestion question;
    question.siteID = site;
    question.host = host;
    question.port = static_cast<int>(port);
    question.kind = verdict == KnownHosts::Verdict::changed ? HostKeyQuestion::Kind::changed
                                                            : HostKeyQuestion::Kind::unknown;
    question.keyType = KnownHosts::keyType(hostKey);
    question.fingerprint = fingerprint;
    if (!check.existingKeys.empty()) {
        question.oldKeyType = KnownHosts::keyType(check.existingKeys.front());
        question.oldFingerprint = KnownHosts::fingerprint(check.existingKeys.front());
    }

    // The answer arrives on the main thread; the file is written and the promise completed
    // from the thread pool, so neither the main thread nor the loop waits on the disk.
    EmbeddedTransportRegistry::askHostKeyDecision(question, owner)
        .then(QtFuture::Launch::Async,
              [verdict, host, port, path, key = hostKey, fingerprint, promise](bool trusts) {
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
