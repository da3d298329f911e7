/*
 * Gathers what sessions need from the real machine and derives from it the contexts for reading
 * the SSH client configuration. system() fills the fields once, while the two context methods read
 * them anew on each call, so a field replaced in between shows in the next context.
 */
#include "Tavik/Sessions/SessionEnvironment.h"

#include "Tavik/Transport/RealHome.h"
#include "Tavik/Transport/Serial/SerialDeviceScanner.h"

#include <QFileInfo>
#include <QSettings>
#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

namespace tavik {

namespace {

QString accountLoginName()
{
    // getpwuid() returns storage that a later call may overwrite, so the name is copied at once.
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_name && *entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    // Without USER as well, the login name is empty.
    return qEnvironmentVariable("USER");
}

} // namespace

SSHClientConfig::Context SessionEnvironment::sshContext() const
{
    SSHClientConfig::Context context;
    context.home = sshHome.isEmpty() ? RealHome::path() : sshHome;
    context.localUser = loginName;
    context.localHostName = QSysInfo::machineHostName();
    return context;
}

SSHClientConfig::Context SessionEnvironment::connectionContext() const
{
    SSHClientConfig::Context context = sshContext();
    // system() leaves lookUpHost unset, so its connections use the system resolver.
    context.lookUp = lookUpHost ? lookUpHost : SSHClientConfig::lookUpInSystem;
    return context;
}

SessionEnvironment SessionEnvironment::system()
{
    SessionEnvironment environment;
    environment.sshConfigPath = RealHome::path() + QStringLiteral("/.ssh/config");
    environment.localRootPath = [] {
        // The chosen folder while it is there; the home folder while it is missing, without
        // forgetting the choice.
        const QString stored = QSettings().value(QStringLiteral("tavik.localRootPath")).toString();
        // Checked on every call; a stored path that names a plain file also gives the home folder.
        return !stored.isEmpty() && QFileInfo(stored).isDir() ? stored : RealHome::path();
    };
    environment.loginName = accountLoginName();
    environment.scanSerialDevices = [] { return SerialDeviceScanner::scan(); };
    environment.clock = [] { return QDateTime::currentDateTime(); };
    return environment;
}

} // namespace tavik
