// A list of rows of one height: a change of one row's data costs the list that row, not all rows.
#include "Tavik/UI/Widgets/FixedRowsView.h"

#include <gtest/gtest.h>

#include <QAbstractListModel>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace tavik {
namespace {

// Rows of text that count how often the view asks for an index: laying the list out asks for
// every row's.
class CountingRows : public QAbstractListModel {
public:
    explicit CountingRows(int count) : m_texts(std::size_t(count), QStringLiteral("row")) {}

    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : int(m_texts.size());
    }
    QModelIndex index(int row, int column, const QModelIndex& parent) const override
    {
        ++indexCalls;
        return QAbstractListModel::index(row, column, parent);
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        return m_texts[std::size_t(index.row())];
    }
    void change(int row, const QString& text)
    {
        m_texts[std::size_t(row)] = text;
        const QModelIndex at = QAbstractListModel::index(row, 0);
        emit dataChanged(at, at);
    }

    mutable long indexCalls = 0;

private:
    std::vector<QString> m_texts;
};

// Rows of one height that count which rows were drawn.
class CountingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {100, 20}; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painted.push_back(index.row());
        painter->drawText(option.rect, index.data().toString());
    }
    mutable std::vector<int> painted;
};

// Runs the loop until `done` holds; the bound only stops a hang.
bool processUntil(const std::function<bool()>& done)
{
    QElapsedTimer bound;
    bound.start();
    while (!done() && bound.elapsed() < 20'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Until what the last change put off to the loop's next turn (a layout) has run: a timer started
// after it, of the same interval, fires after it.
bool settle()
{
    bool turned = false;
    QTimer::singleShot(0, [&] { turned = true; });
    return processUntil([&] { return turned; });
}

TEST(FixedRowsView, AChangedRowIsDrawnAgainWithoutLayingOutTheOthers)
{
    struct Case {
        const char* view;
        std::function<std::unique_ptr<QListView>()> make;
        bool laysOutAll;
    };
    const Case cases[] = {
        {"a plain list",
         [] {
             auto list = std::make_unique<QListView>();
             list->setUniformItemSizes(true);
             return list;
         },
         true},
        {"a list of fixed rows", [] { return std::make_unique<FixedRowsView>(); }, false},
    };
    for (const auto& c : cases) {
        for (const int rows : {1, 100, 3000}) {
            SCOPED_TRACE(std::string(c.view) + ", " + std::to_string(rows) + " rows");
            CountingRows model(rows);
            const auto view = c.make();
            CountingDelegate delegate;
            view->setItemDelegate(&delegate);
            view->setModel(&model);
            view->resize(200, 200);
            view->show();
            ASSERT_TRUE(settle());
            ASSERT_TRUE(processUntil([&] { return !delegate.painted.empty(); })) << "the list was drawn";

            const int changed = std::min(rows - 1, 3);
            model.indexCalls = 0;
            delegate.painted.clear();
            model.change(changed, QStringLiteral("changed"));
            ASSERT_TRUE(settle());
            ASSERT_TRUE(processUntil([&] { return !delegate.painted.empty(); }));
            if (c.laysOutAll) {
                // What the fixed rows avoid: the list lays out every row after a change of one.
                EXPECT_GE(model.indexCalls, rows);
                continue;
            }
            EXPECT_LE(model.indexCalls, 8) << "the work does not grow with the rows shown";
            for (const int row : delegate.painted)
                EXPECT_EQ(row, changed) << "only the changed row is drawn again";
        }
    }
}

// Rows added or taken away are still laid out: only a change of data is spared the layout.
TEST(FixedRowsView, RowsThatComeAndGoAreLaidOut)
{
    class Rows : public QAbstractListModel {
    public:
        int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : count; }
        QVariant data(const QModelIndex& index, int role) const override
        {
            return role == Qt::DisplayRole ? QVariant(QString::number(index.row())) : QVariant();
        }
        void grow(int more)
        {
            beginInsertRows({}, count, count + more - 1);
            count += more;
            endInsertRows();
        }
        void shrink(int fewer)
        {
            beginRemoveRows({}, count - fewer, count - 1);
            count -= fewer;
            endRemoveRows();
        }
        int count = 2;
    } model;
    FixedRowsView view;
    CountingDelegate delegate;
    view.setItemDelegate(&delegate);
    view.setModel(&model);
    view.resize(200, 100);
    view.show();
    ASSERT_TRUE(settle());
    model.grow(48);
    ASSERT_TRUE(settle());
    EXPECT_EQ(view.visualRect(model.index(49)).top(), 49 * 20);
    EXPECT_GT(view.verticalScrollBar()->maximum(), 0) << "fifty rows of 20 do not fit in 100";
    model.shrink(46);
    ASSERT_TRUE(settle());
    EXPECT_EQ(view.verticalScrollBar()->maximum(), 0) << "four rows fit";
    EXPECT_EQ(view.visualRect(model.index(3)).top(), 3 * 20);
}

} // namespace
} // namespace tavik
