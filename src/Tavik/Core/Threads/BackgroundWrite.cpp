#include "Tavik/Core/Threads/BackgroundWrite.h"

#include "Tavik/Core/SystemLog.h"

#include <mutex>
#include <optional>

namespace tavik {

struct BackgroundWrite::Queue {
    std::mutex mutex;
    std::optional<Text> waiting;
    bool busy = false;
};

BackgroundWrite::BackgroundWrite(const JsonFile& file, QString failureLine)
    : m_path(file.path()), m_failureLine(std::move(failureLine)), m_queue(std::make_shared<Queue>())
{
    m_thread.setMaxThreadCount(1);
    m_thread.setObjectName(QStringLiteral("BackgroundWrite"));
}

BackgroundWrite::~BackgroundWrite()
{
    finish();
}

void BackgroundWrite::write(Text text)
{
    {
        const std::lock_guard lock(m_queue->mutex);
        m_queue->waiting = std::move(text);
        if (m_queue->busy)
            return; // the writer takes it when it is done with the one it is writing
        m_queue->busy = true;
    }
    m_thread.start([queue = m_queue, path = m_path, failureLine = m_failureLine] {
        for (;;) {
            Text next;
            {
                const std::lock_guard lock(queue->mutex);
                if (!queue->waiting) {
                    queue->busy = false;
                    return;
                }
                next = std::move(*queue->waiting);
                queue->waiting.reset();
            }
            QString error;
            if (!JsonFile::replace(path, next(), &error))
                SystemLog::write(failureLine + error);
        }
    });
}

bool BackgroundWrite::isBusy() const
{
    const std::lock_guard lock(m_queue->mutex);
    return m_queue->busy;
}

void BackgroundWrite::finish()
{
    m_thread.waitForDone();
}

} // namespace tavik
