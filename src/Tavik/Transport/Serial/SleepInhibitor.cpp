#include "Tavik/Transport/Serial/SleepInhibitor.h"

#include "Tavik/Core/SystemLog.h"

#include <QAtomicInteger>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QUuid>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace tavik {

namespace {

// Where the system bus listens when the environment does not say.
constexpr const char* defaultSystemBus = "unix:path=/var/run/dbus/system_bus_socket";

// One line per process: a machine without logind would otherwise say so at every open.
QAtomicInteger<int>& reasonLogged()
{
    static QAtomicInteger<int> said{0};
    return said;
}

void logOnce(const QString& reason)
{
    if (reasonLogged().testAndSetRelaxed(0, 1))
        SystemLog::write(QStringLiteral("[Tavik] 잠자기를 막지 못한 채 직렬 선을 연다: ") + reason);
}

} // namespace

std::shared_ptr<SleepInhibitor> SleepInhibitor::request(const QString& why)
{
    std::shared_ptr<SleepInhibitor> inhibitor(new SleepInhibitor);
    // A connection of its own to the system bus as the environment names it now (the D-Bus library
    // would keep the address it read first): the lock outlives the connection, and a bus that went
    // away since the last open is found again.
    const QString name =
        QStringLiteral("tavik-inhibit-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS", QLatin1String(defaultSystemBus));
    QDBusConnection bus = QDBusConnection::connectToBus(address, name);
    if (!bus.isConnected()) {
        const QString reason = bus.lastError().message();
        QDBusConnection::disconnectFromBus(name);
        inhibitor->answered(-1, reason.isEmpty() ? QStringLiteral("no system bus") : reason);
        return inhibitor;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QString::fromLatin1(what) << QString::fromLatin1(who) << why << QString::fromLatin1(mode);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    const std::weak_ptr<SleepInhibitor> weak = inhibitor;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [weak, name](QDBusPendingCallWatcher* finished) {
                         const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
                         finished->deleteLater();
                         QDBusConnection::disconnectFromBus(name);
                         int fd = -1;
                         QString failure;
                         if (reply.isError()) {
                             failure = reply.error().name() + QStringLiteral(": ") + reply.error().message();
                         } else {
                             // A copy of our own: the reply's closes with it.
                             const QDBusUnixFileDescriptor lock = reply.value();
                             fd = lock.isValid() ? ::fcntl(lock.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
                             if (fd < 0)
                                 failure = QStringLiteral("logind answered without a lock");
                         }
                         if (const auto alive = weak.lock()) {
                             alive->answered(fd, failure);
                         } else if (fd >= 0) {
                             ::close(fd);
                         }
                     });
    return inhibitor;
}

SleepInhibitor::~SleepInhibitor()
{
    release();
}

void SleepInhibitor::answered(int fd, const QString& failure)
{
    if (fd < 0) {
        logOnce(failure);
        return;
    }
    std::lock_guard guard(m_lock);
    if (m_released || m_fd >= 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

void SleepInhibitor::release()
{
    int fd = -1;
    {
        std::lock_guard guard(m_lock);
        m_released = true;
        fd = std::exchange(m_fd, -1);
    }
    if (fd >= 0)
        ::close(fd);
}

void SleepInhibitor::forgetLoggedReasonForTesting()
{
    reasonLogged().storeRelaxed(0);
}

} // namespace tavik
