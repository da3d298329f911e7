#pragma once

#include <QStyledItemDelegate>

namespace tavik {

class ConsolePane;

// Paints the console pane's rows: a command's head line (chevron, command, time) or a scrap's
// (chevron, time, first line), the selection behind it, and room below for an opened text, which
// the pane shows in a widget of its own at openViewRect().
class ConsoleRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int chevronWidth = 14;

    explicit ConsoleRowDelegate(const ConsolePane& pane, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    // Geometry within a row's rectangle.
    int headHeight() const;
    QRect headRect(const QRect& row) const;
    QRect chevronRect(const QRect& row) const;
    QRect openViewRect(const QRect& row, const QModelIndex& index) const;

private:
    int openViewHeight(const QModelIndex& index, int width) const;
    bool isScrapList() const;

    const ConsolePane& m_pane;
};

} // namespace tavik
