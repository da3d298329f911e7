/*
 * Builds a file pane: a header, the scrolling list and an overlay for dimming and the focus
 * border, with keys and clicks turned into operations on the tree. The tree holds selection, view
 * mode and roots, the session holds which pane has the focus, and the pane keeps neither; signals
 * from both make it read them again and refresh its look. Commands sent to the application state
 * mostly carry no node, so handlers first set the selection and the focus and then issue the
 * command. That order matters throughout the menus.
 */
#include "Tavik/UI/Files/FileTreePane.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/Localized.h"
#include "Tavik/App/MenuChord.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Core/CatalogueEnum.h"
#include "Tavik/Core/SiteColor.h"
#include "Tavik/Features/Files/DiffIndex.h"
#include "Tavik/Features/Files/FileTreeModel.h"
#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/PathWords.h"
#include "Tavik/UI/Files/FileList.h"
#include "Tavik/UI/Widgets/ElidedLabel.h"
#include "Tavik/UI/Widgets/PaneKeyboard.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"
#include "Tavik/UI/Widgets/TreeKeyCatcher.h"
#include "Tavik/UI/Widgets/ViewStyle.h"

#include <QApplication>
#include <QChildEvent>
#include <QClipboard>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavik {

namespace {

QFont scaled(double base, QFont::Weight weight = QFont::Normal, bool monospaced = false)
{
    QFont font = Typography::shared().font(base, monospaced);
    font.setWeight(weight);
    return font;
}

// Labels draw their text with WindowText and buttons with ButtonText, so setting both lets one
// helper serve either kind of widget.
void setForeground(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

QKeySequence chord(int key, unsigned modifiers)
{
    return MenuChord{key, modifiers}.sequence();
}

// Menu items show the chord of the main menu's command beside their title; the main menu owns the
// shortcut itself.
QAction* addItem(QMenu* menu, const QString& title, std::function<void()> action, QKeySequence keys = {})
{
    QAction* item = menu->addAction(title);
    if (!keys.isEmpty()) {
        item->setShortcut(keys);
        // Restricts the chord to the menu widget itself, so that it does not compete with the main
        // menu's shortcut of the same keys.
        item->setShortcutContext(Qt::WidgetShortcut);
    }
    // The menu is the connection's context, so the stored action, with whatever it captured, goes
    // away with the menu.
    QObject::connect(item, &QAction::triggered, menu, [action = std::move(action)] { action(); });
    return item;
}

} // namespace

// Drawn over the content: the veil that dims an unfocused pane, and the focus border, which is
// never dimmed itself; takes no clicks. The veil is the pane's background at the inverse of the
// content's opacity, which looks the same as fading the content, without an effect that caches
// the content's picture (a cached picture stays stale while the list re-lists and scrolls).
class FileTreePane::Border : public QWidget {
public:
    explicit Border(FileTreePane& pane) : QWidget(&pane), m_pane(pane)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    // The veil is painted first so that the border stays at full strength on top of it. An
    // embedded pane gets neither, since its content opacity is always 1.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (const double opacity = m_pane.contentOpacity(); opacity < 1.0) {
            QColor veil = m_pane.palette().color(QPalette::Window);
            // An opacity of 0.7, for instance, becomes a veil of alpha 0.3.
            veil.setAlphaF(float(1.0 - opacity));
            painter.fillRect(rect(), veil);
        }
        if (m_pane.isEmbedded())
            return;
        const double width = m_pane.borderWidth();
        painter.setPen(QPen(m_pane.borderColor(), width));
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on the line it draws, so the rectangle is inset by half the width, 0.9
        // for a border of 1.8. Without the inset the outer half of the stroke would be clipped at
        // the widget's edge.
        painter.drawRect(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2));
    }

private:
    FileTreePane& m_pane;
};

FileTreePane::FileTreePane(AppState& state, std::shared_ptr<Session> session,
                           std::shared_ptr<FileTreeModel> tree, PaneID paneID, QString title, bool embedded,
                           QWidget* parent)
    : QWidget(parent), m_state(state), m_session(std::move(session)), m_tree(std::move(tree)),
      m_paneID(paneID), m_title(std::move(title)), m_embedded(embedded)
{
    // Held as a replaceable function, so that selectionStep can be given modifiers other than
    // those of the real keyboard.
    currentModifiers = [] { return QGuiApplication::keyboardModifiers(); };
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    // The veil later reads this same Window colour, so changing it here also changes what an
    // unfocused pane fades toward.
    palette.setColor(QPalette::Window, ViewStyle::textBackground(palette));
    setPalette(palette);

    // The content is a plain child with no layout on the pane itself, because the border must
    // cover the same area; resizeEvent sizes both by hand.
    m_content = new QWidget(this);
    auto* stack = new QVBoxLayout(m_content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    buildHeader();
    stack->addWidget(m_header);
    auto* divider = new QFrame(m_content);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    stack->addWidget(divider);
    m_list = new FileList(m_tree, m_session, m_paneID, m_content);
    m_list->diffStatus = [this](const FileNode& node) { return diffStatus(node); };
    m_list->onRowMenu = [this](const FileNodePtr& node, const QPoint& at) {
        // The menu is built anew for each request, so titles and enabled states match the moment
        // of opening. exec blocks until the menu closes, after which the pointer frees it.
        std::unique_ptr<QMenu> menu(rowMenu(node, this));
        menu->exec(at);
    };
    m_list->onPaneMenu = [this](const QPoint& at) {
        std::unique_ptr<QMenu> menu(paneMenu(this));
        menu->exec(at);
    };
    m_list->onChooseLocalFolder = [this] { m_state.chooseLocalFolder(); };
    stack->addWidget(m_list, 1);

    m_border = new Border(*this);
    m_catcher = new TreeKeyCatcher(this);
    m_catcher->onKey = [this](const TreeKey& key) { handle(key); };
    new PaneKeyboard(this, *m_session, m_paneID);

    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        std::unique_ptr<QMenu> menu(paneMenu(this));
        menu->exec(mapToGlobal(position));
    });

    FileTreeModel* model = m_tree.get();
    // These cover what the header derives from the tree: the path, the list badge and whether the
    // transfer button has a selection to act on.
    for (auto signal :
         {&FileTreeModel::rootsChanged, &FileTreeModel::selectedIDChanged, &FileTreeModel::selectedIDsChanged,
          &FileTreeModel::viewModeChanged, &FileTreeModel::flatBaseChanged})
        connect(model, signal, this, &FileTreePane::updateHeader);
    connect(m_list->model(), &QAbstractItemModel::modelReset, this, &FileTreePane::updateHeader);
    connect(m_list->model(), &QAbstractItemModel::rowsInserted, this, &FileTreePane::updateHeader);
    connect(m_list->model(), &QAbstractItemModel::rowsRemoved, this, &FileTreePane::updateHeader);
    connect(&Typography::shared(), &Typography::scaleChanged, this, &FileTreePane::updateHeader);
    // The focus decides both the border and dimming, which need a repaint, and whether the pane
    // may take keys.
    connect(m_session.get(), &Session::focusChanged, this, [this] {
        updateFocusLook();
        updateCatcher();
    });
    // A new risk level: the header, the border and the rows take its look.
    connect(m_session.get(), &Session::siteChanged, this, [this] {
        updateHeader();
        updateFocusLook();
        m_list->viewport()->update();
    });
    // diffStatus reads the index at each call and the pane stores no result, so a repaint is all a
    // change needs. The viewport is the receiver, which ends the connection when the list goes
    // away.
    connect(m_session->diff().get(), &DiffIndex::isEnabledChanged, m_list->viewport(),
            qOverload<>(&QWidget::update));
    connect(m_session->diff().get(), &DiffIndex::statusesChanged, m_list->viewport(),
            qOverload<>(&QWidget::update));
    // updateCatcher depends on the palette and on activeSheet(), so the states that can open or
    // close a sheet have to trigger it. A new kind of sheet needs its signal here too, or the
    // catcher could stay active while that sheet is up.
    for (auto signal : {&AppState::isPaletteVisibleChanged, &AppState::pendingPasteChanged,
                        &AppState::pendingDeleteChanged, &AppState::pendingTransferChanged,
                        &AppState::pendingBatchTransferChanged, &AppState::pendingManifestChanged,
                        &AppState::pendingHostKeyQuestionChanged, &AppState::pendingInteractiveChanged,
                        &AppState::manifestSuggestionChanged, &AppState::remoteSearchSessionChanged,
                        &AppState::inspectorTargetChanged, &AppState::keyInstallSiteIDChanged,
                        &AppState::pendingNewFolderChanged, &AppState::pendingRenameChanged})
        connect(&m_state, signal, this, &FileTreePane::updateCatcher);

    // Runs once the header, list and overlay exist, so one walk reaches them all; widgets added
    // later are picked up by eventFilter. The three updates after it set the initial look, as no
    // signal has fired yet.
    watchClicks(this);
    updateHeader();
    updateFocusLook();
    updateCatcher();
}

FileTreePane::~FileTreePane() = default;

// Creates the header's widgets and their fixed properties only. Fonts, colours, icons, visibility
// and the path come from updateHeader, which therefore has to run afterwards.
void FileTreePane::buildHeader()
{
    m_header = new QWidget(m_content);
    m_header->setFixedHeight(headerHeight);
    m_header->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(6);

    m_titleLabel = new QLabel(m_title, m_header);
    // A QLabel otherwise guesses the format, and a title that looks like markup would be rendered
    // instead of shown literally.
    m_titleLabel->setTextFormat(Qt::PlainText);
    row->addWidget(m_titleLabel);

    // Eliding on the left keeps the end of a long path readable, where the current folder's name
    // stands. The stretch factor gives this label the spare width.
    m_pathLabel = new ElidedLabel(Qt::ElideLeft, m_header);
    m_pathLabel->setObjectName(QStringLiteral("path"));
    row->addWidget(m_pathLabel, 1);

    m_flatBadge = new QLabel(localized("목록"), m_header);
    m_flatBadge->setTextFormat(Qt::PlainText);
    m_flatBadge->setContentsMargins(4, 0, 4, 0);
    row->addWidget(m_flatBadge);

    row->addSpacing(4);
    row->addStretch(0);

    m_riskLabel = new QLabel(m_header);
    m_riskLabel->setTextFormat(Qt::PlainText);
    row->addWidget(m_riskLabel);

    // Built for a local tree only; in a remote pane the pointer stays null, which updateHeader
    // tests before touching the button.
    if (m_tree->source() == FileTreeModel::Source::local) {
        m_localFolderButton = new QToolButton(m_header);
        m_localFolderButton->setObjectName(QStringLiteral("localFolder"));
        m_localFolderButton->setAutoRaise(true);
        m_localFolderButton->setToolTip(localized("로컬 폴더 열기…"));
        connect(m_localFolderButton, &QToolButton::clicked, this, [this] { m_state.chooseLocalFolder(); });
        row->addWidget(m_localFolderButton);
    }

    m_transferButton = new QToolButton(m_header);
    m_transferButton->setObjectName(QStringLiteral("transfer"));
    m_transferButton->setAutoRaise(true);
    m_transferButton->setFocusPolicy(Qt::NoFocus);
    const bool local = m_tree->source() == FileTreeModel::Source::local;
    // The chord of the transfer menu's command, as this platform writes it.
    const QString chordText =
        MenuChord{local ? Qt::Key_Right : Qt::Key_Left, MenuChord::command | MenuChord::option}.text();
    m_transferButton->setToolTip(
        (local ? localized("고른 것을 서버로 보낸다 (%1)") : localized("고른 것을 로컬로 가져온다 (%1)"))
            .arg(chordText));
    connect(m_transferButton, &QToolButton::clicked, this, [this, local] {
        // transfer is told only a direction, so this pane has to be the focused one before the
        // call.
        m_session->setFocus(m_paneID);
        m_state.transfer(local ? TransferDirection::upload : TransferDirection::download);
    });
    row->addWidget(m_transferButton);
}

// Means the session's focus, not Qt's keyboard focus, and hides the QWidget function of the same
// name. A pane can have this focus while another widget holds the keyboard.
bool FileTreePane::hasFocus() const
{
    return m_session->focus() == m_paneID;
}

// Only the remote side counts: the local pane of a production session keeps the ordinary header.
bool FileTreePane::isProduction() const
{
    return m_tree->source() == FileTreeModel::Source::remote &&
           m_session->settings().risk == RiskLevel::production;
}

QColor FileTreePane::siteColor() const
{
    return color(m_session->settings().color);
}

double FileTreePane::contentOpacity() const
{
    return (!m_embedded && !hasFocus()) ? dimmedOpacity : 1.0;
}

// Without the focus the border is a neutral separator line. With it, a remote pane shows the
// site's colour and a local one the accent.
QColor FileTreePane::borderColor() const
{
    if (!hasFocus())
        return ViewStyle::separator(palette());
    return m_tree->source() == FileTreeModel::Source::remote ? siteColor() : ViewStyle::accent(palette());
}

double FileTreePane::borderWidth() const
{
    return hasFocus() ? 1.8 : 1.0;
}

// The folder the pane works in: in the list view, the one it lists.
QString FileTreePane::shownPath() const
{
    return m_tree->currentPath();
}

// Sets every changeable part of the header from the current state, so it may be called at any time
// and in any order with other updates. Colours derive from the pane's palette, not from the
// header's own, which this function overwrites; repeated calls therefore do not build on each
// other.
void FileTreePane::updateHeader()
{
    const bool production = isProduction();
    const double scale = Typography::shared().scale();
    const QPalette base = palette();

    QPalette headerPalette = m_header->palette();
    headerPalette.setColor(QPalette::Window, production ? ViewStyle::withAlpha(siteColor(), 0.13)
                                                        : ViewStyle::windowBackground(base));
    m_header->setPalette(headerPalette);

    m_titleLabel->setFont(scaled(11, QFont::DemiBold));
    setForeground(m_titleLabel, production ? siteColor() : ViewStyle::secondary(base));

    m_pathLabel->setFont(scaled(11, QFont::Normal, true));
    setForeground(m_pathLabel, ViewStyle::secondary(base));
    // Only the label gets the display form; the menu's copy command puts the unaltered path on the
    // clipboard.
    m_pathLabel->setText(DisplayName::of(shownPath()));

    m_flatBadge->setVisible(m_tree->viewMode() == FileTreeModel::ViewMode::flat);
    m_flatBadge->setFont(scaled(9, QFont::DemiBold));
    // HexArgb writes the alpha into the colour string, which keeps the badge translucent; the
    // default name format would drop it and give a solid background.
    m_flatBadge->setStyleSheet(
        QStringLiteral("QLabel { border-radius: 3px; background: %1; }")
            .arg(ViewStyle::withAlpha(ViewStyle::secondary(base), 0.18).name(QColor::HexArgb)));

    m_riskLabel->setVisible(production);
    m_riskLabel->setText(production ? title(m_session->settings().risk) : QString());
    m_riskLabel->setFont(scaled(9, QFont::Bold));
    setForeground(m_riskLabel, siteColor());

    if (m_localFolderButton) {
        const double size = Typography::fontSize(11, scale);
        // The pixmap is drawn for one size, colour and pixel ratio, so it has to be made again
        // when any of them changes. The icon size is rounded up, 13.75 to 14 for example, so that
        // the picture is not scaled down to fit.
        m_localFolderButton->setIcon(SystemSymbol::pixmap(
            QStringLiteral("folder.badge.plus"), ViewStyle::secondary(base), size, devicePixelRatioF()));
        m_localFolderButton->setIconSize(QSize(int(std::ceil(size)), int(std::ceil(size))));
    }
    const bool local = m_tree->source() == FileTreeModel::Source::local;
    const double size = Typography::fontSize(10, scale);
    m_transferButton->setIcon(SystemSymbol::pixmap(local ? QStringLiteral("arrow.right.circle")
                                                         : QStringLiteral("arrow.left.circle"),
                                                   ViewStyle::secondary(base), size, devicePixelRatioF()));
    m_transferButton->setIconSize(QSize(int(std::ceil(size)), int(std::ceil(size))));
    m_transferButton->setEnabled(m_tree->selectedNode() != nullptr);
}

void FileTreePane::updateFocusLook()
{
    m_border->update();
}

// Keys are taken only while the pane has the focus and neither the palette nor a sheet is open, so
// that typing there does not move the tree's selection.
void FileTreePane::updateCatcher()
{
    m_catcher->setActive(hasFocus() && !m_state.isPaletteVisible() && !m_state.activeSheet());
}

void FileTreePane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_content->setGeometry(rect());
    m_border->setGeometry(rect());
    // Children added since the last resize would stack above the overlay; raising it puts the
    // border and veil back on top.
    m_border->raise();
}

// Every click that begins in the pane gives it the focus, alongside whatever the click does.
void FileTreePane::watchClicks(QWidget* widget)
{
    // Menus and other windows opened from the pane are not part of it.
    if (widget != this && widget->isWindow())
        return;
    // Installing the same filter again only moves it to the front of the queue, so a widget
    // visited twice does not report a click twice.
    widget->installEventFilter(this);
    for (QObject* child : widget->children())
        if (auto* childWidget = qobject_cast<QWidget*>(child))
            watchClicks(childWidget);
}

// Watches and never consumes: the base call lets the event continue to its widget. Filters run
// before the widget's own handler, so on a left release the session's focus is already here when a
// button or the list reacts.
bool FileTreePane::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ChildAdded) {
        // A new child usually arrives before it has children of its own. Those are caught in turn,
        // because watchClicks puts this filter on the child as well.
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
            watchClicks(child);
    } else if (event->type() == QEvent::MouseButtonRelease) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            m_session->setFocus(m_paneID);
    }
    return QWidget::eventFilter(watched, event);
}

// Unknown covers three cases: comparison is off, the node's path has no counterpart relative to
// the compared base, or it is the base itself, whose relative path is empty.
DiffStatus FileTreePane::diffStatus(const FileNode& node) const
{
    const DiffIndex& diff = *m_session->diff();
    if (!diff.isEnabled())
        return DiffStatus::unknown;
    const auto relative = diff.relativePath(node.path(), m_tree->source());
    if (!relative || relative->isEmpty())
        return DiffStatus::unknown;
    return diff.status(*relative);
}

// Carries out one key on the tree. The selected node may be null, so each branch that needs a
// folder tests it first; the others leave an absent selection to the tree.
void FileTreePane::handle(const TreeKey& key)
{
    FileTreeModel& tree = *m_tree;
    const FileNodePtr selected = tree.selectedNode();
    const bool flat = tree.viewMode() == FileTreeModel::ViewMode::flat;
    switch (key.kind()) {
    case TreeKey::Kind::up:
        tree.moveSelection(-1);
        break;
    case TreeKey::Kind::down:
        tree.moveSelection(1);
        break;
    case TreeKey::Kind::pageUp:
        // A page is a fixed 15 rows, whatever the height of the pane.
        tree.moveSelection(-15);
        break;
    case TreeKey::Kind::pageDown:
        tree.moveSelection(15);
        break;
    case TreeKey::Kind::home: {
        const auto rows = tree.flattened();
        // With no rows there is no first one to take, and the selection is cleared.
        tree.setSelectedID(rows.isEmpty() ? std::nullopt : std::optional<QUuid>(rows.first()->id()));
        break;
    }
    case TreeKey::Kind::end:
        tree.selectLast();
        break;
    case TreeKey::Kind::left:
        // The list view shows one folder, so left goes up to the parent listing there, while in
        // the tree it closes the folder or moves to its parent.
        if (flat)
            tree.ascendFlat();
        else
            tree.collapseOrAscend();
        break;
    case TreeKey::Kind::right:
        // Entering a folder's listing needs the list view and a selected folder. A file or an
        // empty selection goes to expandOrDescend even in the list view.
        if (flat && selected && selected->isDirectory())
            tree.descendFlat(selected);
        else
            tree.expandOrDescend();
        break;
    case TreeKey::Kind::expandDeep:
        // The depth is limited to 3, the same as in the row menu, which bounds how much one key
        // can cause to be listed.
        if (selected && selected->isDirectory())
            tree.expandRecursively(selected, 3);
        break;
    case TreeKey::Kind::activate:
        if (selected && selected->isDirectory())
            tree.toggle(selected);
        break;
    case TreeKey::Kind::character:
        tree.typeAhead(key.text());
        break;
    }
}

void FileTreePane::focusStep()
{
    m_session->setFocus(m_paneID);
}

// Applies the click rules to a node. Control toggles it in the selection and wins if Shift is held
// too; Shift extends the selection to it. Both return without taking the focus, which only a plain
// selection does. Menu handlers call this as well, so modifiers held while choosing an item count.
void FileTreePane::selectionStep(const FileNodePtr& node)
{
    const Qt::KeyboardModifiers modifiers = currentModifiers ? currentModifiers() : Qt::NoModifier;
    if (modifiers.testFlag(Qt::ControlModifier)) {
        m_tree->toggleInSelection(node);
        return;
    }
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        m_tree->extendSelection(node);
        return;
    }
    m_tree->setSelectedID(node->id());
    focusStep();
}

// Compares paths, not node identity, so a folder met deeper in the tree counts as pinned when some
// root has the same path.
bool FileTreePane::isPinned(const FileNode& node) const
{
    for (const auto& root : m_tree->roots())
        if (root->path() == node.path())
            return true;
    return false;
}

void FileTreePane::moveTerminal(const FileNodePtr& node)
{
    // Asked for a folder only, because a file's own name does not appear in the command.
    if (node->isDirectory() && m_state.refusesInexactNames({node}))
        return;
    const QString folder = node->isDirectory() ? node->path() : PathWords::parent(node->path());
    if (m_state.typePathIntoTerminal(m_session, QStringLiteral("cd "), folder, QStringLiteral("\n")))
        m_session->setFocus(PaneID::terminal);
}

// The menu belongs to the given parent, and callers here also delete it after use. Titles that
// depend on the view mode or the comparison are fixed when it is built, so a menu should not be
// kept and shown again.
QMenu* FileTreePane::paneMenu(QWidget* parent)
{
    using M = MenuChord;
    auto* menu = new QMenu(parent);
    menu->setSeparatorsCollapsible(false);
    const bool remote = m_tree->source() == FileTreeModel::Source::remote;
    addItem(
        menu, localized("여기에 새 폴더…"), [this] { m_state.requestNewFolder(m_tree, m_session); },
        chord(Qt::Key_N, M::command | M::option));
    addItem(
        menu, localized("새로 읽기"),
        [this] {
            // refreshFocusedTree receives no tree, so the pane must hold the focus first or
            // another pane would be read again. Toggling the comparison below also takes the focus
            // before its command.
            focusStep();
            m_state.refreshFocusedTree();
        },
        chord(Qt::Key_R, M::command));
    menu->addSeparator();
    addItem(
        menu, localized("한 단계 되돌리기"), [this] { m_tree->zoomOut(); }, chord(Qt::Key_Up, M::command));
    addItem(
        menu,
        m_tree->viewMode() == FileTreeModel::ViewMode::tree ? localized("목록 보기로")
                                                            : localized("트리 보기로"),
        [this] { m_tree->toggleViewMode(); }, chord(Qt::Key_T, M::command | M::option));
    if (remote) {
        menu->addSeparator();
        addItem(
            menu, localized("서버에서 찾기…"), [this] { m_state.setRemoteSearchSession(m_session); },
            chord(Qt::Key_F, M::command | M::shift));
        addItem(
            menu, m_session->diff()->isEnabled() ? localized("차이 표시 끄기") : localized("차이 표시 켜기"),
            [this] {
                focusStep();
                m_state.toggleDiff();
            },
            chord(Qt::Key_Y, M::command | M::shift));
    }
    addItem(menu, localized("현재 경로 복사"),
            [this] { QGuiApplication::clipboard()->setText(m_tree->currentPath()); });
    return menu;
}

// Builds the menu for one row; ownership is as in paneMenu. Handlers capture the node by value,
// since the reference passed in need not outlive this call. Most of them run selectionStep first,
// because the command that follows works on the selection and is not told which row was clicked.
QMenu* FileTreePane::rowMenu(const FileNodePtr& node, QWidget* parent)
{
    using M = MenuChord;
    auto* menu = new QMenu(parent);
    menu->setSeparatorsCollapsible(false);
    const bool remote = m_tree->source() == FileTreeModel::Source::remote;
    const bool folder = node->isDirectory();

    if (remote)
        addItem(
            menu, folder ? localized("이 폴더 내려받기") : localized("이 파일 내려받기"),
            [this, node] {
                selectionStep(node);
                m_state.transfer(TransferDirection::download);
            },
            chord(Qt::Key_Left, M::command | M::option));
    else
        addItem(
            menu, folder ? localized("이 폴더 올려보내기") : localized("이 파일 올려보내기"),
            [this, node] {
                selectionStep(node);
                m_state.transfer(TransferDirection::upload);
            },
            chord(Qt::Key_Right, M::command | M::option));
    menu->addSeparator();
    if (remote) {
        QAction* move =
            addItem(menu, localized("터미널에서 여기로 이동"), [this, node] { moveTerminal(node); });
        // The connection is checked once, on building; the item does not follow a change while the
        // menu is open.
        move->setEnabled(m_session->state().isConnected());
    }
    addItem(
        menu, localized("경로를 터미널에 넣기"),
        [this, node] {
            selectionStep(node);
            m_state.insertSelectedPathIntoTerminal();
        },
        chord(Qt::Key_V, M::command | M::shift));
    menu->addSeparator();
    if (folder) {
        addItem(
            menu, localized("이 폴더로 파고들기"),
            [this, node] {
                selectionStep(node);
                m_tree->zoomIntoSelection();
            },
            chord(Qt::Key_Down, M::command));
        addItem(
            menu, localized("하위 전체 펼치기"),
            [this, node] {
                selectionStep(node);
                // This call names its node, so what gets expanded does not depend on how the
                // modifiers changed the selection; zooming in above does depend on it.
                m_tree->expandRecursively(node, 3);
            },
            chord(Qt::Key_Right, M::option));
        addItem(
            menu, localized("새로 고침"),
            [this, node] {
                // Takes the focus but leaves the selection alone, as the folder to list again is
                // passed directly.
                focusStep();
                m_tree->refresh(node);
            },
            chord(Qt::Key_R, M::command));
        addItem(
            menu, isPinned(*node) ? localized("핀에서 빼기") : localized("핀에 꽂기"),
            [this, node] { m_tree->togglePin(node->path()); }, chord(Qt::Key_D, M::command));
        if (remote) {
            // Read once and captured, so the item does what its title said even if the remembered
            // state changes before it is chosen.
            const bool remembered = m_state.isPinRemembered(node->path(), m_session);
            addItem(menu,
                    remembered ? localized("이 서버의 기억에서 핀 빼기")
                               : localized("핀에 꽂고 이 서버에 기억"),
                    [this, node, remembered] {
                        // Forgetting removes only what is remembered for the server; the tree's
                        // own pin stays as it is.
                        if (remembered) {
                            m_state.forgetPin(node->path(), m_session);
                            return;
                        }
                        // togglePin would unpin a folder that is already a root, so it is called
                        // only when the pin is absent. The check runs when the item is chosen, not
                        // when the menu opens.
                        if (!isPinned(*node))
                            m_tree->togglePin(node->path());
                        m_state.rememberPin(node->path(), m_session);
                    });
        }
    }
    menu->addSeparator();
    addItem(
        menu, localized("여기에 새 폴더…"),
        [this, node] {
            selectionStep(node);
            m_state.requestNewFolder(m_tree, m_session);
        },
        chord(Qt::Key_N, M::command | M::option));
    QAction* rename =
        addItem(menu, folder ? localized("폴더 이름 바꾸기…") : localized("파일 이름 바꾸기…"), [this, node] {
            selectionStep(node);
            m_state.requestRename(m_tree, m_session);
        });
    // Roots can be neither renamed nor deleted from this menu; both items stay visible but
    // disabled.
    rename->setEnabled(!node->isRoot());
    addItem(menu, localized("경로 복사"), [node] { QGuiApplication::clipboard()->setText(node->path()); });
    menu->addSeparator();
    QAction* remove = addItem(
        menu, remote ? localized("원격에서 지우기…") : localized("휴지통으로 보내기…"),
        [this, node] {
            // requestDelete takes no node, so without this step it would not be tied to the
            // clicked row.
            selectionStep(node);
            m_state.requestDelete();
        },
        chord(Qt::Key_Backspace, M::command));
    remove->setEnabled(!node->isRoot());
    remove->setProperty("destructive", true);
    return menu;
}

} // namespace tavik
