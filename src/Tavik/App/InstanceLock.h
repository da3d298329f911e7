#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

namespace tavik {

// One running instance per user: a lock on a file in the configuration folder, held for the life
// of the process, so that two processes never rewrite the same catalogue, manifests and memos; and
// a local socket beside it through which a later launch asks the running one to come forward.
class InstanceLock : public QObject {
    Q_OBJECT

public:
    static constexpr const char* lockFileName = "instance.lock";
    static constexpr const char* socketFileName = "instance.socket";

    // Takes the lock in `folder` (created when missing). When another process holds it, that one
    // is asked to come forward and nothing is returned: this launch should end.
    static std::unique_ptr<InstanceLock> acquire(const QString& folder);
    ~InstanceLock() override;

    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Lets the next instance start at once (a restart): the socket closes and the lock goes.
    void release();
    bool isHeld() const { return m_lockFd >= 0; }

signals:
    // A later launch asked for the running window.
    void activationRequested();

private:
    InstanceLock(int lockFd, QString socketPath);
    void listen();
    void acceptWaiting();

    int m_lockFd = -1;
    int m_listenFd = -1;
    QString m_socketPath;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace tavik
