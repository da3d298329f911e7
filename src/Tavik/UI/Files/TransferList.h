#pragma once

#include <QSet>
#include <QTimer>
#include <QWidget>

#include <memory>

class QLabel;
class QListView;
class QPushButton;

namespace tavik {

class TransferItem;
class TransferListModel;
class TransferQueue;
class TransferRowDelegate;

// One session's transfers in queue order, each with its direction, name, destination and state,
// and the one command that drops the finished ones. Follows the queue and its items, row by row.
class TransferList : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 360;
    static constexpr int maximumRowsHeight = 220;

    explicit TransferList(std::shared_ptr<TransferQueue> queue, QWidget* parent = nullptr);
    ~TransferList() override;

    const std::shared_ptr<TransferQueue>& queue() const { return m_queue; }
    TransferListModel* model() const { return m_model; }
    TransferRowDelegate* delegate() const { return m_delegate; }
    QLabel* emptyLabel() const { return m_empty; }
    // The scrolling rows.
    QListView* rowsView() const { return m_rows; }
    QPushButton* clearButton() const { return m_clear; }

private:
    // Notes which of the rows from `first` to `last` show the turning indicator.
    void noteIndicators(int first, int last);
    void followRows();
    void turnIndicators();

    std::shared_ptr<TransferQueue> m_queue;
    TransferListModel* m_model = nullptr;
    TransferRowDelegate* m_delegate = nullptr;
    QLabel* m_empty = nullptr;
    QListView* m_rows = nullptr;
    QPushButton* m_clear = nullptr;
    QTimer m_indicatorTimer;
    int m_angle = 0;
    // The items whose rows show the indicator: kept up to date row by row, so that a change of
    // one row never looks at all the others.
    QSet<const TransferItem*> m_turning;
};

} // namespace tavik
