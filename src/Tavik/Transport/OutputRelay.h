#pragma once

#include <QByteArray>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tavik {

// Carries a stream's output, and the message that ends it, from the thread that reads the stream
// to the main thread. A wake-up is posted only while none is pending, and each one hands over
// everything that arrived meanwhile as one batch (output before an end, the end, output after
// it), so a flood costs the main thread one turn of its event loop per batch instead of one per
// read, and input and painting get their turns in between. How much may be under way is the
// reading side's business (a flow-control window, a reading thread that waits).
class OutputRelay : public std::enable_shared_from_this<OutputRelay> {
public:
    using BatchHandler = std::function<void(const QByteArray&)>;
    using EndHandler = std::function<void(const QString&)>;

    // The handlers run on the main thread. maxBatch splits a turn's output into batches of at
    // most that many bytes (0: one batch).
    static std::shared_ptr<OutputRelay> create(BatchHandler onBatch, EndHandler onEnd,
                                               qsizetype maxBatch = 0);

    OutputRelay(const OutputRelay&) = delete;
    OutputRelay& operator=(const OutputRelay&) = delete;

    // From any thread, in the order the stream produced them.
    void push(const char* data, qsizetype size);
    void push(const QByteArray& bytes) { push(bytes.constData(), bytes.size()); }
    void end(const QString& message);

    // Output pushed and not yet handed to the main thread.
    qsizetype queuedBytes() const;
    // Main thread: hands over what is queued now. The posted wake-up calls it.
    void drain();

private:
    struct Item {
        QByteArray bytes; // handed over before `end`
        std::optional<QString> end;
    };

    OutputRelay(BatchHandler onBatch, EndHandler onEnd, qsizetype maxBatch);
    // With the lock held: true when the caller must post a wake-up.
    bool needsWakeUp();
    void postWakeUp();

    const BatchHandler m_onBatch;
    const EndHandler m_onEnd;
    const qsizetype m_maxBatch;
    mutable std::mutex m_lock;
    std::deque<Item> m_items;
    qsizetype m_queued = 0;
    bool m_wakePending = false;
};

} // namespace tavik
