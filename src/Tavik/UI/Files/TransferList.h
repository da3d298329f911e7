#pragma once

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tavik {

class TransferQueue;
class TransferRow;

// One session's transfers in queue order, each with its direction, name, destination and state,
// and the one command that drops the finished ones. Follows the queue and its items.
class TransferList : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 360;
    static constexpr int maximumRowsHeight = 220;

    explicit TransferList(std::shared_ptr<TransferQueue> queue, QWidget* parent = nullptr);

    const std::shared_ptr<TransferQueue>& queue() const { return m_queue; }
    QList<TransferRow*> rows() const;
    QLabel* emptyLabel() const { return m_empty; }
    QScrollArea* scrollArea() const { return m_scroll; }
    QPushButton* clearButton() const { return m_clear; }

private:
    void rebuild();

    std::shared_ptr<TransferQueue> m_queue;
    QLabel* m_empty = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_rowsBox = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QPushButton* m_clear = nullptr;
};

} // namespace tavik
