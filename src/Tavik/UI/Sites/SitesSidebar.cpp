#include "Tavik/UI/Sites/SitesSidebar.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/MenuChord.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/UI/Sites/FolderRow.h"
#include "Tavik/UI/Sites/SelectedSiteCard.h"
#include "Tavik/UI/Sites/SiteRow.h"
#include "Tavik/UI/Sites/SiteViewStyle.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavik {

namespace {

using Tone = SiteViewStyle::Tone;

QFrame* divider()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    return line;
}

// The area below the last row: drops move a node to the top level; a secondary click opens the
// root menu.
class RootDropZone : public QWidget {
public:
    explicit RootDropZone(SitesSidebar& sidebar) : m_sidebar(sidebar)
    {
        setAcceptDrops(true);
        setMinimumHeight(40);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        m_label =
            SiteViewStyle::label(SiteViewStyle::text("최상위로"), 10, Tone::accent, QFont::Normal, this);
        m_label->setAlignment(Qt::AlignCenter);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(m_label, 0, Qt::AlignCenter);
        m_label->hide();
    }

    void showTargeted(bool targeted)
    {
        m_label->setVisible(targeted);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!m_sidebar.isRootTargeted())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(SiteViewStyle::color(Tone::accent), 1.5);
        pen.setDashPattern({4 / 1.5, 4 / 1.5});
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 5, 5);
    }
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (event->mimeData()->hasText()) {
            m_sidebar.setRootTargeted(true);
            event->acceptProposedAction();
        }
    }
    void dragLeaveEvent(QDragLeaveEvent*) override { m_sidebar.setRootTargeted(false); }
    void dropEvent(QDropEvent* event) override
    {
        m_sidebar.setRootTargeted(false);
        if (m_sidebar.dropOnRoot(SidebarRow::items(*event->mimeData())))
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        QMenu* menu = m_sidebar.makeRootMenu().release();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }

private:
    SitesSidebar& m_sidebar;
    QLabel* m_label = nullptr;
};

} // namespace

bool SitesSidebar::includes(const Site& site, const QString& query, const std::optional<QString>& selectedTag)
{
    if (!query.isEmpty() && !site.name.contains(query, Qt::CaseInsensitive) &&
        !site.host.contains(query, Qt::CaseInsensitive))
        return false;
    if (selectedTag && !site.tags.contains(*selectedTag))
        return false;
    return true;
}

SitesSidebar::SitesSidebar(AppState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(10, 8, 10, 8);
    searchRow->setSpacing(6);
    auto* glass = new QLabel;
    const int glassSize = int(Typography::shared().fontSize(11) + 0.5);
    glass->setPixmap(SystemSymbol::icon(QStringLiteral("magnifyingglass")).pixmap(glassSize, glassSize));
    searchRow->addWidget(glass);
    m_search = new QLineEdit;
    m_search->setFrame(false);
    m_search->setPlaceholderText(SiteViewStyle::text("검색"));
    m_search->setFont(SiteViewStyle::font(13));
    searchRow->addWidget(m_search, 1);
    column->addLayout(searchRow);
    column->addWidget(divider());

    m_scroll = new QScrollArea;
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_column = new QWidget;
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(6, 6, 6, 6);
    m_columnLayout->setSpacing(1);
    m_rootZone = new RootDropZone(*this);
    m_columnLayout->addWidget(m_rootZone, 1);
    m_scroll->setWidget(m_column);
    column->addWidget(m_scroll, 1);

    m_tagArea = new QWidget;
    auto* tagColumn = new QVBoxLayout(m_tagArea);
    tagColumn->setContentsMargins(0, 0, 0, 0);
    tagColumn->setSpacing(0);
    tagColumn->addWidget(divider());
    m_tagScroll = new QScrollArea;
    m_tagScroll->setFrameShape(QFrame::NoFrame);
    m_tagScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tagScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tagScroll->setWidgetResizable(true);
    tagColumn->addWidget(m_tagScroll);
    column->addWidget(m_tagArea);

    m_cardDivider = divider();
    column->addWidget(m_cardDivider);
    m_cardHolder = new QVBoxLayout;
    m_cardHolder->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_cardHolder);

    column->addWidget(divider());
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(10, 7, 10, 7 + 24);
    footer->setSpacing(10);
    m_addButton = new QToolButton;
    m_addButton->setAutoRaise(true);
    m_addButton->setIcon(SystemSymbol::icon(QStringLiteral("plus")));
    m_addButton->setPopupMode(QToolButton::InstantPopup);
    m_addButton->setFixedWidth(18);
    m_addButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    m_addButton->setToolTip(SiteViewStyle::text("서버나 폴더를 추가한다"));
    auto* addMenu = new QMenu(m_addButton);
    fillAddMenu(*addMenu);
    m_addButton->setMenu(addMenu);
    footer->addWidget(m_addButton);
    footer->addStretch(1);
    m_count = SiteViewStyle::label(QString(), 10, Tone::tertiary);
    footer->addWidget(m_count);
    column->addLayout(footer);

    connect(m_search, &QLineEdit::textChanged, this, &SitesSidebar::setQuery);
    m_rebuildTimer.setSingleShot(true);
    m_rebuildTimer.setInterval(0);
    connect(&m_rebuildTimer, &QTimer::timeout, this, &SitesSidebar::rebuild);
    connect(&m_state.store(), &SiteStore::foldersChanged, this, &SitesSidebar::scheduleRebuild);
    connect(&m_state.store(), &SiteStore::sitesChanged, this, &SitesSidebar::scheduleRebuild);
    connect(&m_state, &AppState::selectedSiteIDChanged, this, &SitesSidebar::refreshSelection);
    connect(&m_state, &AppState::selectedFolderIDChanged, this, &SitesSidebar::refreshSelection);
    connect(&Typography::shared(), &Typography::scaleChanged, this, &SitesSidebar::scheduleRebuild);
    rebuild();
}

void SitesSidebar::setQuery(const QString& query)
{
    if (m_search->text() != query)
        m_search->setText(query);
    if (m_query == query)
        return;
    m_query = query;
    rebuildRows();
}

void SitesSidebar::toggleTag(const QString& tag)
{
    if (m_selectedTag == tag)
        m_selectedTag.reset();
    else
        m_selectedTag = tag;
    rebuildRows();
    rebuildTags();
}

void SitesSidebar::setRootTargeted(bool targeted)
{
    if (m_rootTargeted == targeted)
        return;
    m_rootTargeted = targeted;
    static_cast<RootDropZone*>(m_rootZone)->showTargeted(targeted);
}

bool SitesSidebar::dropOnRoot(const QStringList& items)
{
    const auto id = SidebarRow::droppedID(items);
    if (!id)
        return false;
    return m_state.moveNode(*id, std::nullopt);
}

void SitesSidebar::importSSHConfig()
{
    const int added = m_state.importSSHConfig();
    m_state.showBanner(SiteViewStyle::text("사이트 %1개를 가져왔다").arg(added));
}

void SitesSidebar::importFileZilla()
{
    const int added = m_state.importFileZilla();
    if (added < 1)
        m_state.showBanner(SiteViewStyle::text("FileZilla 사이트 목록을 찾지 못했다"));
    else
        m_state.showBanner(SiteViewStyle::text("사이트 %1개를 가져왔다").arg(added));
}

std::unique_ptr<QMenu> SitesSidebar::makeRootMenu()
{
    auto menu = std::make_unique<QMenu>();
    AppState* state = &m_state;
    QPointer<SitesSidebar> self(this);
    menu->addAction(SiteViewStyle::text("서버 추가"), [state] { state->newSite(std::nullopt); })
        ->setShortcut(MenuChord{Qt::Key_N}.sequence());
    menu->addAction(SiteViewStyle::text("직렬 콘솔 추가"), [state] { state->newSerialSite(std::nullopt); })
        ->setShortcut(MenuChord{Qt::Key_N, MenuChord::command | MenuChord::control}.sequence());
    menu->addAction(SiteViewStyle::text("폴더 만들기"), [state] { state->newFolder(std::nullopt); })
        ->setShortcut(MenuChord{Qt::Key_N, MenuChord::command | MenuChord::shift}.sequence());
    menu->addSeparator();
    menu->addAction(SiteViewStyle::text("~/.ssh/config에서 가져오기"),
                    [self] {
                        if (self)
                            self->importSSHConfig();
                    })
        ->setShortcut(MenuChord{Qt::Key_I, MenuChord::command | MenuChord::shift}.sequence());
    return menu;
}

void SitesSidebar::fillAddMenu(QMenu& menu)
{
    AppState* state = &m_state;
    menu.addAction(SiteViewStyle::text("서버 추가"), [state] { state->newSite(std::nullopt); });
    menu.addAction(SiteViewStyle::text("직렬 콘솔 추가"), [state] { state->newSerialSite(std::nullopt); });
    menu.addAction(SiteViewStyle::text("폴더 만들기"), [state] { state->newFolder(std::nullopt); });
    menu.addSeparator();
    menu.addAction(SiteViewStyle::text("~/.ssh/config에서 가져오기"), this, &SitesSidebar::importSSHConfig);
    menu.addAction(SiteViewStyle::text("FileZilla에서 가져오기"), this, &SitesSidebar::importFileZilla);
    menu.addSeparator();
    menu.addAction(SiteViewStyle::text("사이트 목록 내보내기…"), [state] { state->exportSites(); });
    menu.addAction(SiteViewStyle::text("사이트 목록 들여오기…"), [state] { state->importBundle(); });
}

void SitesSidebar::scheduleRebuild()
{
    m_rebuildTimer.start();
}

void SitesSidebar::rebuild()
{
    m_rebuildTimer.stop();
    rebuildRows();
    rebuildTags();
    rebuildCard();
    m_count->setText(SiteViewStyle::text("%1개").arg(m_state.store().sites().size()));
}

void SitesSidebar::rebuildRows()
{
    for (SidebarRow* row : std::as_const(m_rows)) {
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
    const QString query = m_query;
    const auto tag = m_selectedTag;
    const auto tree = m_state.store().flattenedTree(
        std::nullopt, 0, [&](const Site& site) { return includes(site, query, tag); });
    int index = 0;
    for (const auto& row : tree) {
        SidebarRow* widget = nullptr;
        if (const SiteFolder* folder = row.folder())
            widget = new FolderRow(m_state, *folder, row.depth, m_column);
        else
            widget = new SiteRow(m_state, *row.site(), row.depth, m_column);
        widget->setObjectName(row.id);
        m_columnLayout->insertWidget(index++, widget);
        m_rows.append(widget);
    }
}

void SitesSidebar::rebuildTags()
{
    const QStringList tags = m_state.store().allTags();
    m_chips.clear();
    m_tagArea->setVisible(!tags.isEmpty());
    auto* strip = new QWidget;
    auto* line = new QHBoxLayout(strip);
    line->setContentsMargins(8, 6, 8, 6);
    line->setSpacing(5);
    for (const QString& tag : tags) {
        auto* chip = new QToolButton;
        // A tag is outside text: an ampersand in it is shown, not taken as a mnemonic.
        chip->setText(QLatin1Char('#') + QString(tag).replace(QLatin1Char('&'), QStringLiteral("&&")));
        chip->setProperty("tag", tag);
        chip->setFont(SiteViewStyle::font(11));
        chip->setAutoRaise(true);
        chip->setCheckable(true);
        const bool selected = m_selectedTag == tag;
        chip->setChecked(selected);
        QColor fill = SiteViewStyle::color(selected ? Tone::accent : Tone::primary);
        fill.setAlphaF(selected ? 0.25f : 0.12f * 0.55f);
        chip->setStyleSheet(
            QStringLiteral("QToolButton { border: none; padding: 2px 7px; border-radius: 9px; "
                           "background: rgba(%1,%2,%3,%4); }")
                .arg(fill.red())
                .arg(fill.green())
                .arg(fill.blue())
                .arg(fill.alphaF()));
        connect(chip, &QToolButton::clicked, this, [this, tag] { toggleTag(tag); });
        line->addWidget(chip);
        m_chips.append(chip);
    }
    line->addStretch(1);
    // A chip's own click rebuilds the strip, so the old one goes a turn later.
    if (QWidget* old = m_tagScroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    m_tagScroll->setWidget(strip);
}

void SitesSidebar::rebuildCard()
{
    const auto site = m_state.selectedSite();
    m_cardDivider->setVisible(site.has_value());
    if (!site) {
        if (m_card) {
            m_card->hide();
            m_card->deleteLater();
            m_card = nullptr;
        }
        return;
    }
    if (m_card && m_card->site().id == site->id) {
        m_card->setSite(*site);
        return;
    }
    if (m_card) {
        m_card->hide();
        m_card->deleteLater();
    }
    m_card = new SelectedSiteCard(m_state, *site, this);
    m_cardHolder->addWidget(m_card);
}

void SitesSidebar::refreshSelection()
{
    for (SidebarRow* row : std::as_const(m_rows))
        row->refreshSelection();
    rebuildCard();
}

} // namespace tavik
