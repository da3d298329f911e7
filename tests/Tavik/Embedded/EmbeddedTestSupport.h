#pragma once

#include "Common/TestSupport.h"
#include "RendoSSH/Base64.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPrivateKey.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKey.h"
#include "Tavik/Core/Secrets/MemoryPasswordVault.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/SSHClientConnection.h"

#include <QByteArray>
#include <QString>

#include <chrono>

#include <filesystem>
#include <functional>
#include <memory>
#include <openssl/hmac.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace tavik::test {

inline rendossh::RendoSSHPublicKey newEd25519Key()
{
    return rendossh::RendoSSHPrivateKey(rendossh::Ed25519PrivateKey::generate()).publicKey();
}

inline rendossh::RendoSSHPublicKey newP256Key()
{
    return rendossh::RendoSSHPrivateKey(rendossh::ECDSAPrivateKey::generate(rendossh::ECDSACurve::p256))
        .publicKey();
}

// "type base64" of a key, as a known_hosts entry carries it.
inline QString keyText(const rendossh::RendoSSHPublicKey& key)
{
    return QString::fromStdString(key.openSSHPublicKey());
}

// "|1|salt|hash" for a name, the way OpenSSH hashes known_hosts names (HMAC-SHA1 keyed by the salt).
inline QString hashedName(const QString& name, const QByteArray& salt = QByteArray(20, '\x5a'))
{
    const QByteArray message = name.toUtf8();
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), salt.constData(), static_cast<int>(salt.size()),
         reinterpret_cast<const unsigned char*>(message.constData()), static_cast<size_t>(message.size()),
         mac, &length);
    return QStringLiteral("|1|") + QString::fromLatin1(salt.toBase64()) + QLatin1Char('|') +
           QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(mac), int(length)).toBase64());
}

// The library's limits raised for cases against real peers: on a machine busy with other work the
// server itself can stall for seconds (one system call of sshd's was seen to take ten), and these
// cases are not about how long a server may take. Cases about the limits set their own.
inline korvane::SSHClientTimeouts patientTimeouts()
{
    korvane::SSHClientTimeouts patient;
    patient.login = std::chrono::minutes(2);
    patient.channelCreation = std::chrono::minutes(2);
    return patient;
}

// A transport to a server on this machine that logs in with `keyFile` (none: the default keys of
// `home`) and takes any host key: the scripted peers make a new one at every start.
inline std::shared_ptr<EmbeddedSSHTransport>
uncheckedTransport(const std::string& host, int port, const std::string& user,
                   std::optional<std::string> keyFile, const std::string& home,
                   RemoteTextEncoding encoding = RemoteTextEncoding::utf8)
{
    EmbeddedTransportConfig config;
    config.encoding = encoding;
    config.host = QString::fromStdString(host);
    config.port = port;
    config.user = QString::fromStdString(user);
    config.auth = keyFile ? AuthMethod::keyFile : AuthMethod::automatic;
    if (keyFile)
        config.identityFile = QString::fromStdString(*keyFile);
    config.skipsHostKeyCheck = true;
    std::filesystem::create_directories(home + "/.ssh");
    return EmbeddedSSHTransport::create(
        config, [vault = std::make_shared<MemoryPasswordVault>(),
                 home = QString::fromStdString(home)](const EmbeddedTransportConfig& c) {
            return SSHClientConnection::connect(c, vault, home, patientTimeouts());
        });
}

// Runs OpenSSH's sftp with the batch of commands `batch` against a server on this machine's `port`,
// logged in as `user` with `keyFile`: the oracle for what a transfer leaves where both write.
inline ProcessResult runSftpBatch(int port, const std::string& user, const std::string& keyFile,
                                  const std::string& batchFile, const std::string& batch)
{
    writeFile(batchFile, batch);
    return runProcess({"sftp",
                       "-q",
                       "-F",
                       "/dev/null",
                       "-i",
                       keyFile,
                       "-P",
                       std::to_string(port),
                       "-o",
                       "IdentitiesOnly=yes",
                       "-o",
                       "BatchMode=yes",
                       "-o",
                       "UserKnownHostsFile=/dev/null",
                       "-o",
                       "StrictHostKeyChecking=no",
                       "-o",
                       "LogLevel=ERROR",
                       "-b",
                       batchFile,
                       user + "@127.0.0.1"});
}

// Runs `check` where file permissions bind: directly for an ordinary user, in a child process
// that has become "nobody" when the tests run as root. The files it touches must be usable by
// that account. True when `check` returned true.
inline bool runUnprivileged(const std::function<bool()>& check)
{
    if (::geteuid() != 0)
        return check();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace tavik::test
