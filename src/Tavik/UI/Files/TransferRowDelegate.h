#pragma once

#include <QFont>
#include <QStyledItemDelegate>

namespace tavik {

class TransferItem;

// Paints the rows of the transfer list: the direction arrow, the name over the destination (cut
// at its start so its end stays visible) and the status element, text, symbol or the turning
// indicator. Only rows on screen are painted.
class TransferRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Where a row's parts lie inside its item rectangle.
    struct Layout {
        QRect arrow;
        QRect name;
        QRect destination;
        QRect status;
    };

    static constexpr int indicatorSide = 8;

    explicit TransferRowDelegate(QObject* parent = nullptr);

    Layout layout(const TransferItem& item, const QRect& itemRect, const QPalette& palette) const;
    // The destination as the row draws it at that width.
    QString shownDestination(const TransferItem& item, const QRect& itemRect, const QPalette& palette) const;
    // The height of every row at the current font scale.
    int rowHeight() const;
    QFont nameFont() const;

    // The turn of the indicator, in degrees.
    void setIndicatorAngle(int angle) { m_angle = angle; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    struct Fonts {
        double scale = 0;
        QFont name;
        QFont destination;
        QFont status;
        QFont percent;
    };
    const Fonts& fonts() const;
    QFont statusFont(const TransferItem& item) const;

    int m_angle = 0;
    mutable Fonts m_fonts;
};

} // namespace tavik
