#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace tavik {

// SIGTERM and SIGHUP (a logout, a shutdown, a closed terminal) turned into a signal on the main
// thread, so that they end the application through its quit path, flushing what is pending, rather
// than killing it in the middle of an edit. One watcher at a time; the default handlers come back
// when it goes.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

signals:
    void received(int signalNumber);

private:
    void drain();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace tavik
