#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

namespace tavik {

// One JSON file of the application, read whole and written atomically. A file that exists but
// cannot be read or decoded is never overwritten: it is moved aside under a time-stamped name
// ("<name>.unreadable-YYYYMMDD-HHMMSS") with a log line, at once by a store that gives up on it
// and at the latest before the next write, so the user's data survives for repair.
class JsonFile {
public:
    explicit JsonFile(QString path);

    const QString& path() const { return path_; }

    // The whole file, or nullopt when it does not exist or cannot be read (the latter marks it
    // unreadable). What a save cut short (the process killed between its write and its rename) left
    // beside the file is removed first.
    std::optional<QByteArray> read();

    // The caller could not decode what read() returned.
    void markUnreadable() { unreadable_ = true; }
    // The caller gives up on the file: it is moved aside now. False when it could not be moved; it
    // then stays where it is, still never overwritten.
    bool setAside();
    bool isMarkedUnreadable() const { return unreadable_; }

    // Moves an unreadable file aside first, then replaces the file atomically. On failure returns
    // false and sets `error` to a description for the log; the old file is left as it was.
    bool write(const QByteArray& data, QString* error = nullptr);

    // Replaces the file at `path` atomically, as write() does once nothing is left to move aside; it
    // touches no JsonFile, so another thread may call it.
    static bool replace(const QString& path, const QByteArray& data, QString* error = nullptr);
    // Moves a file that could not be read aside, so that the next write may replace the path. False
    // when it is still there.
    bool prepareWrite(QString* error = nullptr);

    // Where the unreadable file went, once it was moved.
    const std::optional<QString>& movedAsidePath() const { return movedAside_; }

    // The clock used for the time stamp; tests fix it.
    void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

private:
    bool moveAside(QString* error);
    void removeInterruptedSaves() const;

    QString path_;
    bool unreadable_ = false;
    std::optional<QString> movedAside_;
    std::function<QDateTime()> clock_;
};

} // namespace tavik
