#pragma once

#include <QFont>
#include <QStyledItemDelegate>

namespace tavik {

// Paints a manifest suggestion's rows: the file's name, an arrow and the server folder, cut at its
// start so its end stays visible. Every row is one height, so a view lays out only the rows it shows.
class ManifestSuggestionRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The height of every row at the current font scale.
    int rowHeight() const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const QFont& font() const;

    mutable double m_scale = 0;
    mutable QFont m_font;
};

} // namespace tavik
