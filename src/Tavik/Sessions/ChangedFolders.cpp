#include "Tavik/Sessions/ChangedFolders.h"

#include <utility>

namespace tavik {

ChangedFolders::ChangedFolders(HandOver given, std::function<bool()> isBusy, std::chrono::milliseconds hold)
    : m_handOver(std::move(given)), m_isBusy(std::move(isBusy))
{
    m_turn.setSingleShot(true);
    m_turn.setInterval(0);
    m_hold.setSingleShot(true);
    m_hold.setInterval(hold);
    // A turn that ends inside a hold leaves its paths to the hold's end.
    connect(&m_turn, &QTimer::timeout, this, [this] {
        if (!m_hold.isActive())
            handOver();
    });
    connect(&m_hold, &QTimer::timeout, this, &ChangedFolders::handOver);
}

void ChangedFolders::note(const QString& path)
{
    if (!m_noted.contains(path)) {
        m_noted.insert(path);
        m_paths.append(path);
    }
    if (!m_hold.isActive() && !m_turn.isActive())
        m_turn.start();
}

void ChangedFolders::flush()
{
    m_turn.stop();
    m_hold.stop();
    handOver();
}

void ChangedFolders::handOver()
{
    // A hold that ends with nothing noted lets the next change go at the end of its own turn.
    if (m_paths.isEmpty())
        return;
    const QStringList paths = std::exchange(m_paths, {});
    m_noted.clear();
    if (m_isBusy && m_isBusy())
        m_hold.start();
    if (m_handOver)
        m_handOver(paths);
}

} // namespace tavik
