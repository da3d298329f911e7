#pragma once
#include "Tavik/Core/Json/JsonFile.h"
#include "Tavik/Core/Memos/MemoArray.h"
#include "Tavik/Core/Threads/BackgroundWrite.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <optional>

namespace tavik {

// One free-text work memo per site, kept in memos.json. Edits are saved once typing pauses
// (0.6 s after the last change, injectable for tests) and at quit through flush(). Main thread
// only.
class MemoStore : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultSaveDelay{600};

    explicit MemoStore(std::optional<QString> filePath = std::nullopt,
                       std::chrono::milliseconds saveDelay = defaultSaveDelay, QObject* parent = nullptr);

    // <application data>/Tavik/memos.json; creates the folder.
    static QString defaultFileURL();

    const QString& fileURL() const { return file_.path(); }
    // Where a memo file that could not be read was moved at start-up; none when it was read.
    const std::optional<QString>& movedAsidePath() const { return file_.movedAsidePath(); }

    QString memo(const QUuid& siteID) const;
    // An empty text removes the entry. Always schedules a save.
    void set(const QString& text, const QUuid& siteID);
    // Schedules a save only when there was an entry.
    void remove(const QUuid& siteID);
    // Pieces separated by line feeds; 0 without a memo.
    int lineCount(const QUuid& siteID) const;
    // The non-empty memos of the given sites.
    MemoMap exportMemos(const QList<QUuid>& siteIDs) const;
    // Adds imported memos where a site has none yet; an existing entry always wins.
    void merge(const MemoMap& imported);
    // Cancels the pending save and writes the current memos now; returns once they are on disk.
    void flush();
    // More memos than this are written off the main thread.
    static constexpr qsizetype backgroundSaveMemos = 10'000;

    bool hasPendingSave() const { return timer_.isActive(); }
    // Whether a save is pending or still being written.
    bool isSaving() const { return timer_.isActive() || writer_.isBusy(); }

signals:
    void memosChanged();

private:
    void scheduleSave();
    void write(const MemoMap& memos);

    MemoMap memos_;
    JsonFile file_;
    // Declared after the file: it is gone, its last write done, before the file is.
    BackgroundWrite writer_{file_, QStringLiteral("[Tavik] 메모 저장 실패: ")};
    QTimer timer_;
};

} // namespace tavik
