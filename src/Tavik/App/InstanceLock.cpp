#include "Tavik/App/InstanceLock.h"

#include "Tavik/Core/SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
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

// The byte a running instance answers a knock with.
constexpr char answer = '!';
// How long a turned-away knock waits before it knocks again.
constexpr std::chrono::milliseconds knockRetryPause{20};

// Waits until `fd` is ready for `events` or `deadline` passes; false then.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd watched{fd, events, 0};
        const int ready = ::poll(&watched, 1, int(std::min<long long>(left.count(), 60'000)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// Connects to the running instance's socket, trying again until `deadline` while the knock is
// turned away (its queue is full while it is busy, or an old socket file is still there before it
// listens). Returns the connected socket, or -1.
int connectBefore(const sockaddr_un& address, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        if (connected != 0 && errno == EINPROGRESS && waitFor(fd, POLLOUT, deadline)) {
            int error = 0;
            socklen_t length = sizeof(error);
            connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0 ? 0 : -1;
            errno = error;
        }
        if (connected == 0)
            return fd;
        const int reason = errno;
        ::close(fd);
        // The lock's holder is alive: a refusal is for now, not for good.
        const bool refused = reason == EAGAIN || reason == ECONNREFUSED || reason == EINTR;
        if (!refused || std::chrono::steady_clock::now() + knockRetryPause >= deadline)
            return -1;
        std::this_thread::sleep_for(knockRetryPause);
    }
}

// Asks the running instance to come forward; true when it answered within the limit. Nothing here
// blocks past the limit: a stale socket or a stopped instance end in false.
bool knockOnRunningInstance(const QString& path, std::chrono::milliseconds limit)
{
    const auto address = instanceSocketAddress(path);
    if (!address)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const int fd = connectBefore(*address, deadline);
    if (fd < 0)
        return false;
    // The connection is the knock; nothing is sent, so the answering side never closes on
    // unread bytes (which would reset the connection before its answer is read).
    bool answered = false;
    if (waitFor(fd, POLLIN, deadline)) {
        char reply = 0;
        answered = ::recv(fd, &reply, 1, MSG_DONTWAIT) == 1 && reply == answer;
    }
    ::close(fd);
    return answered;
}

// Takes the lock on `fd`, trying again until `deadline` while another process holds it.
bool lockBefore(int fd, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace

InstanceLock::Options InstanceLock::launchOptions()
{
    Options options;
    if (qEnvironmentVariableIsSet(restartVariable)) {
        options.waitForRelease = restartWait;
        qunsetenv(restartVariable);
    }
    return options;
}

QString InstanceLock::unansweredSentence(const QString& lockPath)
{
    return QCoreApplication::translate("Tavik", "Tavik가 이미 실행 중이지만 응답하지 않습니다. 실행 중인 "
                                                "Tavik를 끝낸 뒤 다시 여십시오. 잠금 파일: ") +
           lockPath;
}

std::unique_ptr<InstanceLock> InstanceLock::acquire(const QString& folder)
{
    return acquire(folder, Options{});
}

std::unique_ptr<InstanceLock> InstanceLock::acquire(const QString& folder, const Options& options,
                                                    QString* unanswered)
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
    if (!lockBefore(fd, std::chrono::steady_clock::now() + options.waitForRelease)) {
        ::close(fd);
        if (options.knock && !knockOnRunningInstance(socketPath, options.knockTimeLimit)) {
            const QString sentence = unansweredSentence(lockPath);
            std::fprintf(stderr, "%s\n", sentence.toLocal8Bit().constData());
            std::fflush(stderr);
            if (unanswered)
                *unanswered = sentence;
        }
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
    // A queue as long as the system allows: launches that come all at once while this instance is
    // busy wait in it instead of being turned away.
    if (!bound || ::listen(fd, SOMAXCONN) != 0) {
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
        const int peer = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer < 0)
            break;
        // Only a process of this user can reach the socket (its folder and mode are the user's).
        // The answer tells it that this instance is alive.
        [[maybe_unused]] const auto sent = ::send(peer, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(peer);
        knocked = true;
    }
    if (knocked)
        emit activationRequested();
}

void InstanceLock::stopAnswering()
{
    m_notifier.reset();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        if (const auto address = instanceSocketAddress(m_socketPath))
            ::unlink(address->sun_path);
    }
}

void InstanceLock::release()
{
    stopAnswering();
    if (m_lockFd >= 0) {
        ::close(m_lockFd); // closing the descriptor releases the lock
        m_lockFd = -1;
    }
}

} // namespace tavik
