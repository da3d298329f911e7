#include "Tavik/UI/Widgets/FixedRowsView.h"

namespace tavik {

FixedRowsView::FixedRowsView(QWidget* parent) : QListView(parent)
{
    setUniformItemSizes(true);
}

void FixedRowsView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                const QList<int>& roles)
{
    // The item view's own handling repaints the changed rows; the list's would schedule a layout
    // of all of them, which a change of data cannot alter here.
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

} // namespace tavik
