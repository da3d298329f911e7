#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>

namespace tavik {

// The folders finished work has changed, handed on to be listed again in gathered hand-overs, so
// that a batch costs each folder a few listings instead of one per item. All that is noted in one
// turn of the event loop goes in one hand-over. While the work goes on (`isBusy`), a hand-over is
// followed by a hold: what is noted during it goes when the hold ends, or at once when flush() says
// the work ran out. Nothing noted is dropped. Main thread only.
class ChangedFolders : public QObject {
    Q_OBJECT
public:
    using HandOver = std::function<void(const QStringList& paths)>;

    ChangedFolders(HandOver given, std::function<bool()> isBusy, std::chrono::milliseconds hold);

    void note(const QString& path);
    // Hands over what is gathered now, held or not.
    void flush();

private:
    void handOver();

    HandOver m_handOver;
    std::function<bool()> m_isBusy;
    // In the order they were first noted, each once.
    QStringList m_paths;
    QSet<QString> m_noted;
    QTimer m_turn;
    QTimer m_hold;
};

} // namespace tavik
