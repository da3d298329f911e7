#pragma once

#include <QListView>

namespace tavik {

// A list whose rows are all one height, whatever they show: a row whose data changed is drawn again
// and nothing is laid out. A plain list lays out every row again after any change of data, which
// makes each change cost as much as all the rows shown.
class FixedRowsView : public QListView {
    Q_OBJECT

public:
    explicit FixedRowsView(QWidget* parent = nullptr);

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
};

} // namespace tavik
