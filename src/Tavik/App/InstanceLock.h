#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QSocketNotifier;

namespace tavik {

// One running instance per user: a lock on a file in the configuration folder, held for the life
// of the process, so that two processes never rewrite the same catalogue, manifests and memos; and
// a local socket beside it through which a later launch asks the running one to come forward. The
// running one answers each knock with one byte, so a launch can tell a live instance from one that
// cannot answer (stopped, or its socket unreachable) and say so instead of ending silently.
class InstanceLock : public QObject {
    Q_OBJECT

public:
    static constexpr const char* lockFileName = "instance.lock";
    static constexpr const char* socketFileName = "instance.socket";
    // Set in the environment of the instance a restart starts: it waits for the one before it.
    static constexpr const char* restartVariable = "TAVIK_RESTARTED";
    // How long a restart's next instance waits for the one before it to save and end.
    static constexpr std::chrono::seconds restartWait{30};
    static constexpr std::chrono::seconds defaultKnockTimeLimit{5};

    struct Options {
        // How long to wait for a lock another process holds before knocking on it.
        std::chrono::milliseconds waitForRelease{0};
        // How long the running instance has to answer a knock.
        std::chrono::milliseconds knockTimeLimit{defaultKnockTimeLimit};
        // Whether a launch that finds the lock held asks the holder to come forward. A launch
        // that would not bring that window forward (a screenshot run) leaves it alone.
        bool knock = true;
    };

    // The options of this launch: a restart's next instance waits for its predecessor. Reads the
    // restart mark and takes it out of the environment, so the processes this one starts do not
    // inherit it.
    static Options launchOptions();

    // Takes the lock in `folder` (created when missing). When another process holds it, that one
    // is asked to come forward (unless the options say not to) and nothing is returned: this
    // launch should end. When it does not answer in time, a sentence naming the lock file goes to
    // standard error and into `unanswered` (when given).
    static std::unique_ptr<InstanceLock> acquire(const QString& folder);
    static std::unique_ptr<InstanceLock> acquire(const QString& folder, const Options& options,
                                                 QString* unanswered = nullptr);
    ~InstanceLock() override;

    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // What a launch says when the holder of the lock at `lockPath` does not answer.
    static QString unansweredSentence(const QString& lockPath);

    // On the way out: later launches find nobody answering, but the lock stays held until this
    // object goes, so that nothing else touches the shared files while this process still saves.
    void stopAnswering();
    // Lets the next instance start at once: the socket closes and the lock goes.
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
