#include "Tavik/App/InstanceLock.h"

#include "Tavik/Core/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavik {

namespace {

// The socket's address, or nothing when the path does not fit (the lock still holds then; only
// bringing the running window forward is lost).
std::optional<sockaddr_un> instanceSocketAddress(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (encoded.isEmpty() || std::size_t(encoded.size()) >= sizeof(address.sun_path))
        return std::nullopt;
    std::memcpy(address.sun_path, encoded.constData(), std::size_t(encoded.size()));
    return address;
}

// Asks the running instance to come forward; a refused or missing socket is no error.
void knockOnRunningInstance(const QString& path)
{
    const auto address = instanceSocketAddress(path);
    if (!address)
        return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
        const char knock = '!';
        [[maybe_unused]] const auto sent = ::send(fd, &knock, 1, MSG_NOSIGNAL);
    }
    ::close(fd);
}

} // namespace

std::unique_ptr<InstanceLock> InstanceLock::acquire(const QString& folder)
{
    QDir().mkpath(folder);
    const QString lockPath = folder + QLatin1Char('/') + QLatin1String(lockFileName);
    const QString socketPath = folder + QLatin1Char('/') + QLatin1String(socketFileName);
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Without a lock file there is nothing to share with a second instance either; run alone.
        SystemLog::write(QStringLiteral("[Tavik] 실행 잠금 파일을 열지 못했다: ") + lockPath);
        return std::unique_ptr<InstanceLock>(new InstanceLock(-1, socketPath));
    }
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        ::close(fd);
        knockOnRunningInstance(socketPath);
        return nullptr;
    }
    auto lock = std::unique_ptr<InstanceLock>(new InstanceLock(fd, socketPath));
    lock->listen();
    return lock;
}

InstanceLock::InstanceLock(int lockFd, QString socketPath)
    : m_lockFd(lockFd), m_socketPath(std::move(socketPath))
{}

InstanceLock::~InstanceLock()
{
    release();
}

void InstanceLock::listen()
{
    const auto address = instanceSocketAddress(m_socketPath);
    if (!address)
        return;
    // Holding the lock makes any socket file left there a stale one of an ended instance.
    ::unlink(address->sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    const mode_t previous = ::umask(0077);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0;
    ::umask(previous);
    if (!bound || ::listen(fd, 4) != 0) {
        ::close(fd);
        return;
    }
    m_listenFd = fd;
    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &InstanceLock::acceptWaiting);
}

void InstanceLock::acceptWaiting()
{
    bool knocked = false;
    for (;;) {
        const int peer = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            break;
        // Only a process of this user can reach the socket (its folder and mode are the user's);
        // what it sends is not read.
        ::close(peer);
        knocked = true;
    }
    if (knocked)
        emit activationRequested();
}

void InstanceLock::release()
{
    m_notifier.reset();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        if (const auto address = instanceSocketAddress(m_socketPath))
            ::unlink(address->sun_path);
    }
    if (m_lockFd >= 0) {
        ::close(m_lockFd); // closing the descriptor releases the lock
        m_lockFd = -1;
    }
}

} // namespace tavik
