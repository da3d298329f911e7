/*
 * Shows the rows of a file tree as a flat list, with a notice below them when a listing failed,
 * access was denied or there is nothing to show. The tree owns rows and selection; a thin model
 * passes its row changes on to Qt, and the delegate builds a row from the node whenever it paints.
 * Tree and session signals lead to followLoading(), which runs the spinner, and updateNotice(),
 * which rebuilds the notice. Mouse presses are only remembered; the release or a double click acts
 * on the tree. The scroll range covers rows plus notice, so whatever changes either has to end in
 * fitScrollRange().
 */
#include "Tavik/UI/Files/FileList.h"

#include "Tavik/App/Localized.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Features/Files/FileTreeModel.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Transport/DisplayName.h"
#include "Tavik/UI/Files/DiffDot.h"
#include "Tavik/UI/Files/FileRow.h"
#include "Tavik/UI/Widgets/PlainToolTip.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"
#include "Tavik/UI/Widgets/ViewStyle.h"

#include <QAbstractListModel>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace tavik {

namespace {

QFont scaledFont(double base, QFont::Weight weight = QFont::Normal)
{
    QFont font = Typography::shared().font(base);
    font.setWeight(weight);
    return font;
}

// A line of a notice: plain text in the notice's small size and the given colour.
QLabel* noticeLabel(const QString& text, const QColor& colour, bool wraps, QWidget* box)
{
    auto* label = new QLabel(text, box);
    // Paths and server messages end up in these labels; as plain text, markup characters in them
    // are shown and not interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wraps);
    label->setFont(scaledFont(11));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

} // namespace

// The tree's shown rows as one column; each item stands for the node at its row. Rows come and go
// as the tree says, range by range.
class FileList::Model : public QAbstractListModel {
public:
    Model(FileList& list, FileTreeModel& tree) : QAbstractListModel(&list), m_tree(tree)
    {
        // Qt needs the begin call before the rows change and the end call after, so this relies on
        // the tree sending its two signals around the change. Both ends of the range are
        // inclusive.
        connect(&tree, &FileTreeModel::rowsAboutToBeInserted, this,
                [this](qsizetype first, qsizetype last) { beginInsertRows({}, int(first), int(last)); });
        connect(&tree, &FileTreeModel::rowsInserted, this, [this] { endInsertRows(); });
        connect(&tree, &FileTreeModel::rowsAboutToBeRemoved, this,
                [this](qsizetype first, qsizetype last) { beginRemoveRows({}, int(first), int(last)); });
        connect(&tree, &FileTreeModel::rowsRemoved, this, [this] { endRemoveRows(); });
    }

    int rowCount(const QModelIndex& parent) const override
    {
        // A valid parent is a row, and rows have no children here; indentation is not expressed
        // through the model.
        return parent.isValid() ? 0 : int(m_tree.rows().size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::DisplayRole && index.isValid() && index.row() < m_tree.rows().size())
            return m_tree.rows().at(index.row())->shownName();
        return {};
    }
    void beginReset() { beginResetModel(); }
    void endReset() { endResetModel(); }
    void changed(int row) { emit dataChanged(index(row), index(row)); }

private:
    FileTreeModel& m_tree;
};

class FileList::Delegate : public QStyledItemDelegate {
public:
    explicit Delegate(FileList& list) : QStyledItemDelegate(&list), m_list(list) {}

    // The node an index stands for; none for an invalid index (a place below the last row) or
    // one the rows no longer reach.
    FileNodePtr nodeOf(const QModelIndex& index) const
    {
        const auto& rows = m_list.rows();
        if (!index.isValid() || index.row() < 0 || index.row() >= rows.size())
            return nullptr;
        return rows.at(index.row());
    }

    // Built afresh for each paint and each tooltip, so selection and comparison are read at that
    // moment and cannot go stale. Without a diffStatus callback the status is unknown, which has
    // no mark.
    FileRow rowFor(const FileNodePtr& node) const
    {
        const bool selected = m_list.m_tree->selectedIDs().contains(node->id());
        const DiffStatus diff = m_list.diffStatus ? m_list.diffStatus(*node) : DiffStatus::unknown;
        return FileRow(node, selected, diff);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const FileNodePtr node = nodeOf(index);
        if (!node)
            return;
        rowFor(node).paint(*painter, QRectF(option.rect), option.palette, Typography::shared().scale(),
                           m_list.m_spinnerTurn);
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // The height has to be the same FileRow::height() that visibleRows() and the notice's
        // placement calculate with; a row of another height would put both off.
        return QSize(100, FileRow::height(Typography::shared().scale()));
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override
    {
        if (!event)
            return false;
        const FileNodePtr node = nodeOf(index);
        if (!node) {
            QToolTip::hideText();
            return true;
        }
        const FileRow row = rowFor(node);
        const QRectF rect(option.rect);
        QString help;
        QRectF area;
        // Only the comparison mark and the error mark have help; elsewhere on the row the text
        // stays empty and a tooltip still showing is hidden.
        if (row.diffRect(rect).contains(event->pos())) {
            help = DiffDot::description(row.diff());
            area = row.diffRect(rect);
        } else if (row.trailing() == FileRow::Trailing::error &&
                   row.trailingRect(rect, Typography::shared().scale()).contains(event->pos())) {
            // The listing's failure is the server's or the disk's sentence: shown as it stands.
            help = row.node()->warning().value_or(QString());
            area = row.trailingRect(rect, Typography::shared().scale());
        }
        if (help.isEmpty()) {
            QToolTip::hideText();
            return true;
        }
        PlainToolTip::show(event->globalPos(), help, view->viewport(), area.toAlignedRect());
        return true;
    }

private:
    FileList& m_list;
};

FileList::FileList(std::shared_ptr<FileTreeModel> tree, std::shared_ptr<Session> session, PaneID paneID,
                   QWidget* parent)
    : FixedRowsView(parent), m_tree(std::move(tree)), m_session(std::move(session)), m_paneID(paneID)
{
    m_model = new Model(*this, *m_tree);
    setModel(m_model);
    setItemDelegate(new Delegate(*this));
    // Qt's own selection is off because the tree holds the selected nodes and the delegate asks it
    // while painting.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setAcceptDrops(false);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setMouseTracking(false);
    setContextMenuPolicy(Qt::CustomContextMenu);
    m_spin.setInterval(80);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        // Wraps at a full turn; with a step of 30, for example, 330 goes to 0.
        m_spinnerTurn = (m_spinnerTurn + spinnerStep) % 360;
        viewport()->update();
    });
    m_scroll = new QPropertyAnimation(verticalScrollBar(), "value", this);
    m_scroll->setDuration(80);
    m_scroll->setEasingCurve(QEasingCurve::Linear);

    // A row's menu and the empty area's menu go to separate callbacks, either of which may be
    // unset. The selection is not touched here.
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        const QPoint global = viewport()->mapToGlobal(position);
        if (const auto node = nodeAt(position)) {
            if (onRowMenu)
                onRowMenu(node, global);
        } else if (onPaneMenu) {
            onPaneMenu(global);
        }
    });

    FileTreeModel* model = m_tree.get();
    for (auto signal :
         {&FileTreeModel::rootsChanged, &FileTreeModel::viewModeChanged, &FileTreeModel::flatBaseChanged})
        connect(model, signal, this, &FileList::rowsMoved);
    // Taken from the model's end calls, so the rows are already in place when the spinner and the
    // notice are worked out.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &FileList::rowsMoved);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &FileList::rowsMoved);
    connect(model, &FileTreeModel::nodeChanged, this, &FileList::nodeChanged);
    // Selection is not part of the model's data, so a repaint is enough; a move of the focused row
    // below also scrolls to it.
    connect(model, &FileTreeModel::selectedIDsChanged, viewport(), qOverload<>(&QWidget::update));
    connect(model, &FileTreeModel::selectedIDChanged, this, [this] {
        viewport()->update();
        scrollToFocused();
    });
    connect(m_session.get(), &Session::stateChanged, this, &FileList::updateNotice);
    connect(&Typography::shared(), &Typography::scaleChanged, this, &FileList::refresh);
    // Nothing has been signalled yet, so the first spinner state and notice are worked out here.
    rowsMoved();
}

FileList::~FileList() = default;

const QList<FileNodePtr>& FileList::rows() const
{
    return m_tree->rows();
}

void FileList::refresh()
{
    // The reset makes the view lay its rows out again for the new scale but may lose the scroll
    // position, so it is kept and put back. The value is a pixel offset, and the scroll bar limits
    // it to its range.
    const int position = verticalScrollBar()->value();
    m_model->beginReset();
    m_model->endReset();
    verticalScrollBar()->setValue(position);
    rowsMoved();
}

void FileList::rowsMoved()
{
    followLoading();
    updateNotice();
}

// A row that changed is drawn again when it is in view; the rest are drawn as they come into view.
// A root's listing decides the notice.
void FileList::nodeChanged(const FileNode* node, FileNode::Change change)
{
    if (change == FileNode::Change::loading)
        followLoading();
    // Comes before the early return below because a root's didLoad helps decide the notice even
    // though its row is not redrawn for it.
    if (node->isRoot() && change != FileNode::Change::size && change != FileNode::Change::modified)
        updateNotice();
    if (change == FileNode::Change::children || change == FileNode::Change::didLoad)
        return;
    const auto& rows = this->rows();
    const auto [first, last] = visibleRows();
    // Looks through the rows in view only, so a change costs the same in a long list as in a short
    // one.
    for (qsizetype i = first; i <= last; ++i)
        if (rows.at(i).get() == node)
            m_model->changed(int(i));
}

// Both ends are inclusive. With rows 20 high, scrolled to 50 in a viewport of 100, the result is 2
// to 7, cut at the last row. An empty list gives 0 to -1, and a list scrolled past its rows into
// the notice gives first > last, so the callers' loops do nothing. The lower limit of 1 on the
// height prevents a division by zero.
std::pair<qsizetype, qsizetype> FileList::visibleRows() const
{
    const qsizetype count = rows().size();
    const int height = std::max(1, FileRow::height(Typography::shared().scale()));
    const int top = verticalScrollBar()->value();
    const qsizetype first = std::min<qsizetype>(top / height, count);
    const qsizetype last = std::min<qsizetype>((top + viewport()->height()) / height, count - 1);
    return {first, last};
}

// The arcs turn while a row in view is being listed.
void FileList::followLoading()
{
    const auto& rows = this->rows();
    const auto [first, last] = visibleRows();
    bool loading = false;
    for (qsizetype i = first; !loading && i <= last; ++i)
        loading = rows.at(i)->isLoading();
    // Started only when idle: starting a running timer begins its interval again, and this runs on
    // every vertical scroll, so the arcs would stand still while scrolling.
    if (loading && !m_spin.isActive())
        m_spin.start();
    else if (!loading)
        m_spin.stop();
    viewport()->update();
}

FileNodePtr FileList::failedRoot() const
{
    // The first failed root in order. One that is being listed again does not count, even if its
    // earlier error is still set.
    for (const auto& root : m_tree->roots())
        if (root->loadError() && !root->isLoading())
            return root;
    return nullptr;
}

QString FileList::noticeText() const
{
    if (m_notice == Notice::listingFailed) {
        // Looked up at the time of the call, so a root that has begun loading since gives an empty
        // text.
        const FileNodePtr root = failedRoot();
        return root ? localized("%1 폴더의 목록을 읽지 못했습니다").arg(DisplayName::of(root->path()))
                    : QString();
    }
    if (m_notice == Notice::notConnected)
        return localized("서버에 접속하지 못해 목록을 읽지 못했습니다");
    // The access notice has its own title and detail, built in updateNotice(), so it gets no text
    // here.
    if (m_notice != Notice::empty)
        return {};
    const bool waiting =
        m_tree->source() == FileTreeModel::Source::remote && !m_session->state().isConnected();
    return waiting ? localized("접속을 기다리는 중") : localized("비어 있음");
}

void FileList::updateNotice()
{
    // The first match wins, from the most specific reason to the plain "empty". A remote root's
    // own error therefore comes before the failed session, and a failed session counts only while
    // no root was listed or is loading. With no roots at all neverListed is true, so a failed
    // session is reported rather than an empty folder.
    Notice notice = Notice::none;
    const auto& roots = m_tree->roots();
    // A session that never reached its server shows its roots unread: say why, under them.
    const bool neverListed = std::none_of(roots.cbegin(), roots.cend(), [](const FileNodePtr& root) {
        return root->didLoad() || root->isLoading();
    });
    if (m_tree->source() == FileTreeModel::Source::local && !roots.isEmpty() && roots.first()->loadError())
        notice = Notice::accessDenied;
    else if (m_tree->source() == FileTreeModel::Source::remote && failedRoot())
        notice = Notice::listingFailed;
    else if (m_tree->source() == FileTreeModel::Source::remote && m_session->state().isFailed() &&
             neverListed)
        notice = Notice::notConnected;
    else if (rows().isEmpty())
        notice = Notice::empty;

    // Deleted later, not at once: if the callback behind the folder button changes the roots, this
    // runs inside that button's own click signal.
    if (m_noticeWidget)
        m_noticeWidget->deleteLater();
    m_noticeWidget = nullptr;
    // Set before the labels are built, because noticeText() reads it.
    m_notice = notice;
    if (notice == Notice::none) {
        // Also needed without a notice, so that the range shrinks back to the rows alone.
        fitScrollRange();
        return;
    }

    auto* box = new QWidget(viewport());
    m_noticeWidget = box;
    box->setObjectName(QStringLiteral("notice"));
    auto* layout = new QVBoxLayout(box);
    if (notice == Notice::notConnected || notice == Notice::listingFailed) {
        layout->setContentsMargins(10, 10, 10, 10);
        layout->setSpacing(4);
        layout->addWidget(noticeLabel(noticeText(), ViewStyle::secondary(palette()), true, box));
        // Either failure is a sentence from the connection or the listing, server text included:
        // the one the root's mark shows as its help.
        const bool listing = notice == Notice::listingFailed;
        // failedRoot() cannot be null in the listing case: the same call chose this notice because
        // it found one, and nothing in between changes the roots.
        auto* reason = noticeLabel(listing ? failedRoot()->loadError().value_or(QString())
                                           : m_session->state().message(),
                                   ViewStyle::tertiary(palette()), true, box);
        reason->setObjectName(listing ? QStringLiteral("listingFailedReason")
                                      : QStringLiteral("notConnectedReason"));
        layout->addWidget(reason);
    } else if (notice == Notice::empty) {
        layout->setContentsMargins(10, 10, 10, 10);
        layout->addWidget(noticeLabel(noticeText(), ViewStyle::tertiary(palette()), false, box), 0,
                          Qt::AlignLeft);
    } else {
        layout->setContentsMargins(20, 20, 20, 20);
        layout->setSpacing(8);
        auto* symbol = new QLabel(box);
        const double size = Typography::shared().fontSize(15);
        // Drawn for the screen's pixel ratio so that the symbol stays sharp on a scaled display.
        symbol->setPixmap(SystemSymbol::pixmap(QStringLiteral("lock.slash"), ViewStyle::orange(), size,
                                               devicePixelRatioF()));
        layout->addWidget(symbol, 0, Qt::AlignHCenter);
        auto* title = new QLabel(localized("이 폴더는 열 권한이 없습니다"), box);
        title->setTextFormat(Qt::PlainText);
        title->setFont(scaledFont(13, QFont::DemiBold));
        layout->addWidget(title, 0, Qt::AlignHCenter);
        auto* detail = noticeLabel(
            localized("샌드박스 앱이라 허용한 폴더 밖은 읽을 수 없습니다. ‘폴더 열기’로 볼 폴더를 고르세요."),
            ViewStyle::secondary(palette()), true, box);
        detail->setAlignment(Qt::AlignHCenter);
        layout->addWidget(detail);
        auto* button = new QPushButton(localized("폴더 열기…"), box);
        button->setObjectName(QStringLiteral("chooseLocalFolder"));
        button->setFont(scaledFont(11));
        connect(button, &QPushButton::clicked, this, [this] {
            // Tested at the click, so the callback may be set after the notice was built.
            if (onChooseLocalFolder)
                onChooseLocalFolder();
        });
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    // Also places the box, so it first appears in its final position.
    fitScrollRange();
    box->show();
}

int FileList::noticeHeight() const
{
    if (!m_noticeWidget)
        return 0;
    // Qt gives -1 when nothing in the layout wraps, as with the one-line "empty" notice; the size
    // hint then supplies the height.
    const int forWidth = m_noticeWidget->heightForWidth(viewport()->width());
    return forWidth > 0 ? forWidth : m_noticeWidget->sizeHint().height();
}

void FileList::placeNotice()
{
    if (!m_noticeWidget)
        return;
    // The notice sits directly under the last row and scrolls with it: 3 rows of 20, scrolled by
    // 10, put it at 50.
    const int rowsHeight = int(rows().size()) * FileRow::height(Typography::shared().scale());
    m_noticeWidget->setGeometry(0, rowsHeight - verticalScrollBar()->value(), viewport()->width(),
                                noticeHeight());
}

void FileList::fitScrollRange()
{
    const int rowsHeight = int(rows().size()) * FileRow::height(Typography::shared().scale());
    const int visible = viewport()->height();
    verticalScrollBar()->setPageStep(visible);
    // The maximum is what does not fit: 10 rows of 20 and a notice of 60 in a viewport of 150 give
    // 200 + 60 - 150 = 110. Content that fits gives 0.
    verticalScrollBar()->setRange(0, std::max(0, rowsHeight + noticeHeight() - visible));
    placeNotice();
}

// The base class knows nothing of the notice, so its range is replaced afterwards; the other way
// round, the end of a long notice could not be reached.
void FileList::updateGeometries()
{
    FixedRowsView::updateGeometries();
    fitScrollRange();
}

QRect FileList::rowRect(int row) const
{
    return visualRect(m_model->index(row));
}

void FileList::scrollToFocused()
{
    const auto id = m_tree->selectedID();
    if (!id)
        return;
    const FileNodePtr focused = m_tree->selectedNode();
    // The focused node may have no row at present, for example inside a closed folder; then the
    // list stays where it is.
    const int row = focused ? int(rows().indexOf(focused)) : -1;
    if (row < 0)
        return;
    const QRect rect = rowRect(row);
    const int visible = viewport()->height();
    int target = verticalScrollBar()->value();
    // Moves by the least that brings the row fully into view. A row from 90 to 109 in a viewport
    // of 100 needs 109 - 100 + 1 = 10, the 1 because QRect's bottom is the last pixel inside. A
    // row already in view causes no scroll.
    if (rect.top() < 0)
        target += rect.top();
    else if (rect.bottom() >= visible)
        target += rect.bottom() - visible + 1;
    else
        return;
    m_scrollTarget = std::clamp(target, verticalScrollBar()->minimum(), verticalScrollBar()->maximum());
    // A scroll may still be running from the previous move; it is stopped and the new one starts
    // from where the bar is now, so there is no jump.
    m_scroll->stop();
    m_scroll->setStartValue(verticalScrollBar()->value());
    m_scroll->setEndValue(m_scrollTarget);
    m_scroll->start();
}

FileNodePtr FileList::nodeAt(const QPoint& position) const
{
    const QModelIndex index = indexAt(position);
    if (!index.isValid() || index.row() >= rows().size())
        return nullptr;
    return rows().at(index.row());
}

void FileList::select(const FileNodePtr& node, Qt::KeyboardModifiers modifiers)
{
    // Ctrl is this platform's multi-selection key; Command (Ctrl+Shift) holds it too.
    if (modifiers.testFlag(Qt::ControlModifier)) {
        m_tree->toggleInSelection(node);
        return;
    }
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        m_tree->extendSelection(node);
        return;
    }
    // A plain click replaces the selection and is the one case here that gives this pane the
    // session's focus; the two branches above return before that.
    m_tree->setSelectedID(node->id());
    m_session->setFocus(m_paneID);
}

void FileList::toggle(const FileNodePtr& node)
{
    m_tree->toggle(node);
}

void FileList::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        FixedRowsView::mousePressEvent(event);
        return;
    }
    // Just remembers the row and whether its chevron was hit; the release acts on them.
    m_pressed = nodeAt(event->position().toPoint());
    m_pressedOnChevron = false;
    if (m_pressed && m_pressed->isDirectory()) {
        const int row = int(rows().indexOf(m_pressed));
        // A temporary row, made for its disclosureRect() alone, so selection and status are filled
        // with neutral values.
        const FileRow fileRow(m_pressed, false, DiffStatus::unknown);
        m_pressedOnChevron = fileRow.disclosureRect(QRectF(rowRect(row))).contains(event->position());
    }
    event->accept();
}

void FileList::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        FixedRowsView::mouseDoubleClickEvent(event);
        return;
    }
    // The first click of the two already selected the row; the second toggles it.
    m_pressed = nullptr;
    // With the press cleared, the release that ends the double click finds no node and neither
    // toggles nor selects a second time.
    m_pressedOnChevron = false;
    event->accept();
    if (const auto node = nodeAt(event->position().toPoint()))
        toggle(node);
}

void FileList::mouseMoveEvent(QMouseEvent* event)
{
    // Rows cannot be dragged.
    event->accept();
}

void FileList::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        FixedRowsView::mouseReleaseEvent(event);
        return;
    }
    // Taken out of the field before anything is called, so no press is pending while the tree
    // changes its rows. The action goes to the node that was pressed, not to the one under the
    // pointer now.
    const FileNodePtr node = std::exchange(m_pressed, nullptr);
    event->accept();
    if (!node)
        return;
    // A click on the chevron opens or closes the folder and then selects it as well.
    if (m_pressedOnChevron)
        toggle(node);
    select(node, event->modifiers());
}

void FileList::resizeEvent(QResizeEvent* event)
{
    FixedRowsView::resizeEvent(event);
    // A new width can wrap the notice's text differently, so its height is measured again.
    placeNotice();
}

void FileList::scrollContentsBy(int dx, int dy)
{
    FixedRowsView::scrollContentsBy(dx, dy);
    // The position is worked out from the scroll value and not shifted by dy, so it comes out
    // right whether or not the base class has moved the box already.
    placeNotice();
    // Scrolling can bring a loading row into view or take the last one out, which starts or stops
    // the arcs.
    if (dy != 0)
        followLoading();
}

} // namespace tavik
