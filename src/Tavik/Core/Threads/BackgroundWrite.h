#pragma once
#include "Tavik/Core/Json/JsonFile.h"

#include <QByteArray>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace tavik {

// Builds and writes one file's versions on a thread of its own, one after the other, so that the
// main thread does not wait for a large text: while one version is being written, only the latest
// version asked for waits, and it is written next. Versions are written in the order asked for.
class BackgroundWrite {
public:
    // Runs on the writer's thread and returns the file's whole text; it must own what it reads.
    using Text = std::function<QByteArray()>;

    // `failureLine` starts the log line of a failed write; the file's own reason follows it.
    BackgroundWrite(const JsonFile& file, QString failureLine);
    // Waits until what was asked for is written.
    ~BackgroundWrite();
    BackgroundWrite(const BackgroundWrite&) = delete;
    BackgroundWrite& operator=(const BackgroundWrite&) = delete;

    // Asks for a version; the call returns at once. The file must already be safe to replace (a file
    // that could not be read is moved aside first, on the caller's thread).
    void write(Text text);
    // Whether a version is being written or waits: a write made on the caller's thread now would be
    // overtaken by it.
    bool isBusy() const;
    // Returns once every version asked for is written.
    void finish();

private:
    struct Queue;
    QString m_path;
    QString m_failureLine;
    std::shared_ptr<Queue> m_queue;
    QThreadPool m_thread;
};

} // namespace tavik
