#include "Tavik/Embedded/KnownHostsValidator.h"

#include "Runtime/EventLoop.h"
#include "Tavik/Embedded/EmbeddedTransportError.h"
#include "Tavik/Embedded/KnownHosts.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"
#include "Tavik/Transport/RealHome.h"

#include <QFuture>
#include <QThreadPool>

#include <optional>
#include <utility>

namespace tavik {

namespace {

// The files read, user files first; the client's default user file is the application's own.
QStringList readFiles(const QString& path, const HostKeyRule& rule)
{
    QStringList files;
    if (rule.userFilesNamed)
        files = rule.userFiles;
    else
        files = QStringList{path} + rule.userFiles.mid(1);
    return files + rule.globalFiles;
}

// The file a trusted key is written to; none when the configuration names no user file ("none").
std::optional<QString> writtenFile(const QString& path, const HostKeyRule& rule)
{
    if (!rule.userFilesNamed)
        return path;
    if (rule.userFiles.isEmpty())
        return std::nullopt;
    return rule.userFiles.first();
}

// The name the keys stand under: the alias alone (never with a port), else the host and port.
std::pair<QString, std::int64_t> keyName(const QString& host, std::int64_t port, const HostKeyRule& rule)
{
    if (rule.alias)
        return {*rule.alias, 22};
    return {host, port};
}

} // namespace

KnownHostsValidator::KnownHostsValidator(QString host, std::int64_t port, QString path,
                                         std::shared_ptr<QuestionOwner> owner, std::optional<QUuid> site,
                                         HostKeyRule rule)
    : m_host(std::move(host)), m_port(port), m_path(std::move(path)), m_owner(std::move(owner)),
      m_site(std::move(site)), m_rule(std::move(rule))
{}

QString KnownHostsValidator::defaultPath()
{
    if (qEnvironmentVariableIsSet("TAVIK_KNOWN_HOSTS"))
        return qEnvironmentVariable("TAVIK_KNOWN_HOSTS");
    return RealHome::path() + QStringLiteral("/.ssh/known_hosts");
}

KnownHosts::Check KnownHostsValidator::check(const QString& host, std::int64_t port,
                                             const rendossh::RendoSSHPublicKey& key, const QString& path,
                                             const HostKeyRule& rule)
{
    const auto [name, namePort] = keyName(host, port, rule);
    KnownHosts::Check out;
    bool trusted = false;
    bool changed = false;
    for (const QString& file : readFiles(path, rule)) {
        KnownHosts::Check one = KnownHosts::check(name, namePort, key, file);
        // A revocation in any file refuses the key, whatever another file trusts.
        if (one.verdict == KnownHosts::Verdict::revoked) {
            out.verdict = KnownHosts::Verdict::revoked;
            return out;
        }
        trusted = trusted || one.verdict == KnownHosts::Verdict::trusted;
        changed = changed || one.verdict == KnownHosts::Verdict::changed;
        for (auto& existing : one.existingKeys)
            out.existingKeys.push_back(std::move(existing));
    }
    out.verdict = trusted   ? KnownHosts::Verdict::trusted
                  : changed ? KnownHosts::Verdict::changed
                            : KnownHosts::Verdict::unknown;
    return out;
}

QStringList KnownHostsValidator::knownKeyTypes(const QString& host, std::int64_t port, const QString& path,
                                               const HostKeyRule& rule)
{
    const auto [name, namePort] = keyName(host, port, rule);
    QStringList types;
    for (const QString& file : readFiles(path, rule))
        for (const QString& type : KnownHosts::knownKeyTypes(name, namePort, file))
            if (!types.contains(type))
                types.append(type);
    return types;
}

void KnownHostsValidator::validateHostKey(const rendossh::RendoSSHPublicKey& hostKey,
                                          runtime::Promise<void> promise)
{
    // A long file takes a while to read, and the loop is shared with other connections: the files
    // are read once, on a worker thread, and the promise completed from there.
    QThreadPool::globalInstance()->start(runtime::EventLoop::onCallersBehalf(
        [host = m_host, port = m_port, path = m_path, owner = m_owner, site = m_site, rule = m_rule, hostKey,
         promise] { decide(host, port, path, owner, site, rule, hostKey, promise); }));
}

void KnownHostsValidator::decide(const QString& host, std::int64_t port, const QString& path,
                                 const std::shared_ptr<QuestionOwner>& owner,
                                 const std::optional<QUuid>& site, const HostKeyRule& rule,
                                 const rendossh::RendoSSHPublicKey& hostKey, runtime::Promise<void> promise)
{
    const auto check = KnownHostsValidator::check(host, port, hostKey, path, rule);
    const auto verdict = check.verdict;
    const QString fingerprint = KnownHosts::fingerprint(hostKey);
    const auto keyed = keyName(host, port, rule);
    const QString name = keyed.first;
    const std::int64_t namePort = keyed.second;
    const std::optional<QString> written = writtenFile(path, rule);
    switch (verdict) {
    case KnownHosts::Verdict::trusted:
        promise.succeed();
        return;
    case KnownHosts::Verdict::revoked:
        promise.fail(EmbeddedTransportError::revokedHostKey(host, fingerprint));
        return;
    case KnownHosts::Verdict::unknown:
        if (rule.strictness == HostKeyRule::Strictness::refuse) {
            promise.fail(EmbeddedTransportError::unknownHost(host, fingerprint));
            return;
        }
        if (rule.strictness == HostKeyRule::Strictness::acceptNew) {
            // As the SSH client does: a first key is remembered without a question.
            try {
                if (written)
                    KnownHosts::remember(name, namePort, hostKey, *written);
            } catch (...) {
            }
            promise.succeed();
            return;
        }
        break;
    case KnownHosts::Verdict::changed:
        // Only a question may replace a key; a rule that asks none refuses it.
        if (rule.strictness != HostKeyRule::Strictness::ask) {
            promise.fail(EmbeddedTransportError::hostKeyChanged(host, fingerprint));
            return;
        }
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
              [verdict, host, name, namePort, written, key = hostKey, fingerprint, promise](bool trusts) {
                  if (!trusts) {
                      if (verdict == KnownHosts::Verdict::changed)
                          promise.fail(EmbeddedTransportError::hostKeyChanged(host, fingerprint));
                      else
                          promise.fail(EmbeddedTransportError::unknownHost(host, fingerprint));
                      return;
                  }
                  // A write that fails only means the same question comes up next time.
                  if (written) {
                      try {
                          if (verdict == KnownHosts::Verdict::changed)
                              KnownHosts::forget(name, namePort, *written);
                      } catch (...) {
                      }
                      try {
                          KnownHosts::remember(name, namePort, key, *written);
                      } catch (...) {
                      }
                  }
                  promise.succeed();
              });
}

} // namespace tavik
