/*
 * Presents one of a recorder's lists as view rows. A signal from the recorder starts a single-shot
 * timer, and when it fires, update() compares the recorder's ids with the ids the rows stand for
 * and reports the difference as removals and insertions. The rows hold ids alone, so data()
 * reaches the record through recorderIndex() whenever a view asks. Code that has just changed the
 * recorder and needs matching rows at once calls update() itself.
 */
#include "Tavik/UI/Console/ConsoleListModel.h"

#include "Tavik/App/Localized.h"
#include "Tavik/Features/Console/ConsoleRecorder.h"

#include <QLocale>
#include <QSet>

#include <algorithm>

namespace tavik {

QString ConsoleListModel::rowTime(const QDateTime& date)
{
    // A short time format often has no seconds, so they are put right behind the minutes: "HH:mm"
    // becomes "HH:mm:ss" and "h:mm AP" becomes "h:mm:ss AP". A format without "mm" is used as it
    // is.
    const QLocale locale;
    QString format = locale.timeFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("ss"))) {
        const qsizetype minutes = format.indexOf(QLatin1String("mm"));
        if (minutes >= 0)
            format.insert(minutes + 2, QStringLiteral(":ss"));
    }
    return locale.toString(date.toLocalTime().time(), format);
}

ConsoleListModel::ConsoleListModel(std::shared_ptr<ConsoleRecorder> recorder, List list, QObject* parent)
    : QAbstractListModel(parent), m_recorder(std::move(recorder)), m_list(list)
{
    m_frameTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, &ConsoleListModel::update);
    connect(m_recorder.get(),
            list == List::commands ? &ConsoleRecorder::entriesChanged : &ConsoleRecorder::scrapsChanged, this,
            &ConsoleListModel::scheduleUpdate);
    // The first rows need no insert signals, as nothing can be connected to the model yet.
    m_ids = currentIds();
    for (int k = 0; k < m_ids.size(); ++k)
        m_recorderIndex.insert(m_ids[k], k);
}

void ConsoleListModel::scheduleUpdate()
{
    if (m_frameTimer.isActive())
        return;
    // The wait is what is left of the interval: at 16 ms, a change 5 ms after an update waits 11
    // ms, and one 40 ms after it waits 0. Before the first update the clock is invalid and counts
    // as a full interval, so that change waits 0 too.
    const qint64 since = m_sinceUpdate.isValid() ? m_sinceUpdate.elapsed() : m_frameInterval;
    m_frameTimer.start(int(std::max<qint64>(0, m_frameInterval - since)));
}

void ConsoleListModel::setFrameInterval(int milliseconds)
{
    m_frameInterval = std::max(0, milliseconds);
    // An update already due is timed again, so that it follows the new interval.
    if (m_frameTimer.isActive()) {
        m_frameTimer.stop();
        scheduleUpdate();
    }
}

QVector<QUuid> ConsoleListModel::currentIds() const
{
    QVector<QUuid> ids;
    if (m_list == List::commands) {
        ids.reserve(m_recorder->entries().size());
        for (const ConsoleEntry& entry : m_recorder->entries())
            ids.append(entry.id);
    } else {
        ids.reserve(m_recorder->scraps().size());
        for (const ConsoleScrap& scrap : m_recorder->scraps())
            ids.append(scrap.id);
    }
    return ids;
}

void ConsoleListModel::update()
{
    m_frameTimer.stop();
    m_sinceUpdate.start();
    const QVector<QUuid> ids = currentIds();
    const int before = int(m_ids.size());
    if (ids != m_ids) {
        // Both lists keep the recorder's order, so the rows that stay are a common subsequence:
        // first the rows that went, from the bottom up, then the rows that came, top down.
        const QSet<QUuid> kept(ids.begin(), ids.end());
        // With rows A B C D where B and C went, end passes D, first walks back to 1, and rows 1 to
        // 2 go in one removal. Working upwards keeps the numbers of the rows still to be visited
        // valid.
        for (int end = int(m_ids.size()); end > 0;) {
            if (kept.contains(m_ids[end - 1])) {
                --end;
                continue;
            }
            int first = end - 1;
            while (first > 0 && !kept.contains(m_ids[first - 1]))
                --first;
            beginRemoveRows(QModelIndex(), first, end - 1);
            m_ids.remove(first, end - first);
            endRemoveRows();
            end = first;
        }
        // Now the rows before i match the recorder's first i; a row that differs starts a run of
        // new ones, which ends where the next row that stayed stands.
        for (int i = 0; i < ids.size();) {
            if (i < m_ids.size() && m_ids[i] == ids[i]) {
                ++i;
                continue;
            }
            // With rows A D and recorder A X Y D, i is 1 and last stops at 2, because D is the row
            // already standing at i. X and Y go in as rows 1 to 2, and i moves on to 3.
            int last = i;
            while (last + 1 < ids.size() && !(i < m_ids.size() && ids[last + 1] == m_ids[i]))
                ++last;
            beginInsertRows(QModelIndex(), i, last);
            for (int n = i; n <= last; ++n)
                m_ids.insert(n, ids[n]);
            endInsertRows();
            i = last + 1;
        }
    }
    // Slots that ran on the row signals above still met the old positions; recorderIndex() checks
    // the id and searches for it in that case.
    m_recorderIndex.clear();
    for (int k = 0; k < ids.size(); ++k)
        m_recorderIndex.insert(ids[k], k);
    // Only the newest entry's output grows.
    if (m_list == List::commands && !m_ids.isEmpty()) {
        const QModelIndex newest = index(int(m_ids.size()) - 1);
        emit dataChanged(newest, newest);
    }
    if (int(m_ids.size()) != before)
        emit countChanged(int(m_ids.size()));
}

int ConsoleListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_ids.size());
}

int ConsoleListModel::rowOf(const QUuid& id) const
{
    return int(m_ids.indexOf(id));
}

int ConsoleListModel::recorderIndex(int row) const
{
    if (row < 0 || row >= m_ids.size())
        return -1;
    const QUuid& id = m_ids[row];
    const int at = m_recorderIndex.value(id, -1);
    const auto matches = [&](int k) {
        return m_list == List::commands ? m_recorder->entries()[k].id == id
                                        : m_recorder->scraps()[k].id == id;
    };
    const int size =
        int(m_list == List::commands ? m_recorder->entries().size() : m_recorder->scraps().size());
    // The stored position is a hint. Once the oldest record is dropped, it is one too high for the
    // others, and the id check sends them to the search below.
    if (at >= 0 && at < size && matches(at))
        return at;
    // The recorder changed since the last update: look the id up.
    for (int k = 0; k < size; ++k)
        if (matches(k))
            return k;
    return -1;
}

const ConsoleEntry* ConsoleListModel::entryAt(int row) const
{
    if (m_list != List::commands)
        return nullptr;
    const int at = recorderIndex(row);
    // The pointer leads into the recorder's own list, so it is good only until that list changes.
    return at < 0 ? nullptr : &m_recorder->entries()[at];
}

const ConsoleScrap* ConsoleListModel::scrapAt(int row) const
{
    if (m_list != List::scraps)
        return nullptr;
    const int at = recorderIndex(row);
    return at < 0 ? nullptr : &m_recorder->scraps()[at];
}

QVariant ConsoleListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_ids.size())
        return {};
    // The id comes from m_ids and is there even when the record has left the recorder; the other
    // roles then give an empty value.
    if (role == IdRole)
        return m_ids[index.row()];
    if (const ConsoleEntry* entry = entryAt(index.row())) {
        switch (role) {
        case Qt::DisplayRole:
            return entry->isHidden     ? localized("(입력 숨김)")
                   : entry->isRecalled ? localized("(지난 명령)")
                                       : entry->command;
        case PlaceholderRole:
            return entry->isHidden || entry->isRecalled;
        case TimeRole:
            return rowTime(entry->sentAt);
        case OpensRole:
            return !entry->output.isEmpty();
        default:
            return {};
        }
    }
    if (const ConsoleScrap* scrap = scrapAt(index.row())) {
        switch (role) {
        case Qt::DisplayRole:
            return scrap->text;
        case PlaceholderRole:
            return false;
        case TimeRole:
            return rowTime(scrap->takenAt);
        default:
            return {};
        }
    }
    return {};
}

} // namespace tavik
