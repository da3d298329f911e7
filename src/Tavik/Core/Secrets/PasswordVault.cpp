/*
 * Builds the texts that go with a stored password: the account value from the node's identifier,
 * and the translated display name.
 */
#include "Tavik/Core/Secrets/PasswordVault.h"

#include "Tavik/Core/UuidText.h"

#include <QCoreApplication>

namespace tavik {

QString PasswordVault::account(const QUuid& id)
{
    return UuidText::format(id);
}

QString PasswordVault::label(const QString& name, bool isFolder)
{
    return isFolder ? QCoreApplication::translate("Tavik", "Tavik — %1 (폴더)").arg(name)
                    : QCoreApplication::translate("Tavik", "Tavik — %1").arg(name);
}

} // namespace tavik
