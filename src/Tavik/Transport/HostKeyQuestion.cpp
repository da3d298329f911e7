/*
 * Picks the public key file under /etc/ssh that matches the key's type and builds an ssh-keygen
 * command around it.
 */
#include "Tavik/Transport/HostKeyQuestion.h"

namespace tavik {

QString HostKeyQuestion::verifyCommand() const
{
    QString file;
    if (keyType == QLatin1String("ssh-ed25519"))
        file = QStringLiteral("ssh_host_ed25519_key.pub");
    else if (keyType.startsWith(QLatin1String("ecdsa")))
        file = QStringLiteral("ssh_host_ecdsa_key.pub");
    else if (keyType.contains(QLatin1String("rsa")))
        file = QStringLiteral("ssh_host_rsa_key.pub");
    else
        file = QStringLiteral("ssh_host_*_key.pub");
    // For an unrecognised type the * is left for the shell to expand, so several fingerprints may
    // be printed.
    return QStringLiteral("ssh-keygen -lf /etc/ssh/") + file;
}

} // namespace tavik
