#pragma once

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>
#include <QUuid>
#include <QVector>

#include <memory>

namespace tavik {

class ConsoleRecorder;
struct ConsoleEntry;
struct ConsoleScrap;

// One of a console recorder's two lists as rows of a view: the commands with their output, or the
// scraps. It follows the recorder lazily: a change marks the list, and at most once a frame the
// rows are brought up to date by inserting and removing only what came and went (an entry added
// at the end, the oldest dropped at the front, a scrap added at the top) and by telling the newest
// entry's row that its output grew. Rows are identified by the record's id; a row reads its record
// from the recorder, so nothing of the output is copied.
class ConsoleListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum class List { commands, scraps };
    enum Role {
        IdRole = Qt::UserRole + 1,
        // An entry whose command is not shown (hidden or recalled): its label is a placeholder.
        PlaceholderRole,
        // The row's time as the rows show it.
        TimeRole,
        // An entry with output, a scrap that can be opened.
        OpensRole,
    };
    static constexpr int defaultFrameInterval = 16;

    ConsoleListModel(std::shared_ptr<ConsoleRecorder> recorder, List list, QObject* parent = nullptr);

    // A row's time: hours, minutes and seconds in the current locale.
    static QString rowTime(const QDateTime& date);

    List list() const { return m_list; }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    QUuid idAt(int row) const { return row >= 0 && row < m_ids.size() ? m_ids[row] : QUuid(); }
    int rowOf(const QUuid& id) const;
    // The record a row stands for; none when it left the recorder since the last update.
    const ConsoleEntry* entryAt(int row) const;
    const ConsoleScrap* scrapAt(int row) const;

    // Brings the rows up to date now (the frame timer does it otherwise).
    void update();
    bool hasPendingUpdate() const { return m_frameTimer.isActive(); }
    void setFrameInterval(int milliseconds);

signals:
    // After an update that changed the number of rows.
    void countChanged(int count);

private:
    void scheduleUpdate();
    QVector<QUuid> currentIds() const;
    // The recorder's index of a record, checked against the id (the recorder may have moved on).
    int recorderIndex(int row) const;

    std::shared_ptr<ConsoleRecorder> m_recorder;
    List m_list;
    QVector<QUuid> m_ids;
    // Where each id stood in the recorder's list at the last update.
    QHash<QUuid, int> m_recorderIndex;
    QTimer m_frameTimer;
    QElapsedTimer m_sinceUpdate;
    int m_frameInterval = defaultFrameInterval;
};

} // namespace tavik
