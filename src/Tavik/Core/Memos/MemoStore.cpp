#include "Tavik/Core/Memos/MemoStore.h"

#include "Tavik/Core/SystemLog.h"

#include <QDir>
#include <QSet>
#include <QStandardPaths>

namespace tavik {

MemoStore::MemoStore(std::optional<QString> filePath, std::chrono::milliseconds saveDelay, QObject* parent)
    : QObject(parent), file_(filePath ? *filePath : defaultFileURL())
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(saveDelay);
    // The timer is owned by the store, so a store that is gone never writes.
    connect(&timer_, &QTimer::timeout, this, [this] { write(memos_); });

    if (const auto data = file_.read()) {
        if (auto memos = MemoArray::decode(*data))
            memos_ = std::move(*memos);
        else
            file_.setAside(); // kept for repair, never overwritten
    } else if (file_.isMarkedUnreadable()) {
        file_.setAside();
    }
}

QString MemoStore::defaultFileURL()
{
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tavik");
    QDir().mkpath(folder);
    return folder + QStringLiteral("/memos.json");
}

QString MemoStore::memo(const QUuid& siteID) const
{
    return memos_.value(siteID);
}

void MemoStore::set(const QString& text, const QUuid& siteID)
{
    if (text.isEmpty()) {
        if (memos_.remove(siteID) > 0)
            emit memosChanged();
    } else if (memos_.value(siteID) != text || !memos_.contains(siteID)) {
        memos_.insert(siteID, text);
        emit memosChanged();
    }
    scheduleSave();
}

void MemoStore::remove(const QUuid& siteID)
{
    if (memos_.remove(siteID) == 0)
        return;
    emit memosChanged();
    scheduleSave();
}

int MemoStore::lineCount(const QUuid& siteID) const
{
    const QString text = memos_.value(siteID);
    if (text.isEmpty())
        return 0;
    return static_cast<int>(text.count(QLatin1Char('\n'))) + 1;
}

MemoMap MemoStore::exportMemos(const QList<QUuid>& siteIDs) const
{
    MemoMap out;
    for (const QUuid& id : siteIDs) {
        const QString text = memos_.value(id);
        if (!text.isEmpty())
            out.insert(id, text);
    }
    return out;
}

void MemoStore::merge(const MemoMap& imported)
{
    bool added = false;
    for (auto it = imported.cbegin(); it != imported.cend(); ++it) {
        if (it.value().isEmpty() || memos_.contains(it.key()))
            continue;
        memos_.insert(it.key(), it.value());
        added = true;
    }
    if (!added)
        return;
    emit memosChanged();
    scheduleSave();
}

void MemoStore::flush()
{
    timer_.stop();
    write(memos_);
    writer_.finish();
}

void MemoStore::scheduleSave()
{
    // Every change schedules the save again, so the memos when it runs are those of the last change;
    // no copy is taken before, which a burst of changes (an import's batches) would each pay for.
    timer_.start(); // restarting cancels the earlier pending save
}

void MemoStore::write(const MemoMap& memos)
{
    QString error;
    // Many memos (a large import's) are encoded and written off the main thread; a write waiting
    // there keeps its turn, so this one follows it.
    if (memos.size() > backgroundSaveMemos || writer_.isBusy()) {
        if (file_.prepareWrite(&error))
            writer_.write([memos] { return MemoArray::encode(memos); });
        else
            SystemLog::write(QStringLiteral("[Tavik] 메모 저장 실패: ") + error);
        return;
    }
    if (!file_.write(MemoArray::encode(memos), &error))
        SystemLog::write(QStringLiteral("[Tavik] 메모 저장 실패: ") + error);
}

} // namespace tavik
