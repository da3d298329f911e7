/*
 * Lays out the sidebar column and keeps its tag bar, site count and card in step with the
 * catalogue. The search text and the selected tag go to the model as one filter, while catalogue
 * changes come back through the model's signal, which raises dirty flags and runs a refresh that
 * redoes only the flagged parts. Selection changes touch the card alone, and a font scale change
 * goes through a zero-delay timer into the same refresh. Chips and card are reused where possible
 * and otherwise dropped with deleteLater, because a refresh can start inside one of their own
 * handlers.
 */
#include "Tavik/UI/Sites/SitesSidebar.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/MenuChord.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/UI/Sites/SelectedSiteCard.h"
#include "Tavik/UI/Sites/SidebarListView.h"
#include "Tavik/UI/Sites/SidebarModel.h"
#include "Tavik/UI/Sites/SiteViewStyle.h"
#include "Tavik/UI/Sites/TagChip.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tavik {

namespace {

using Tone = SiteViewStyle::Tone;

} // namespace

bool SitesSidebar::includes(const Site& site, const QString& query, const std::optional<QString>& selectedTag)
{
    return SidebarModel::includes(site, query, selectedTag);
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
    // Adding a half before truncating rounds to the nearest pixel: 13.6 becomes 14, 13.4 becomes
    // 13.
    const int glassSize = int(Typography::shared().fontSize(11) + 0.5);
    glass->setPixmap(SystemSymbol::icon(QStringLiteral("magnifyingglass")).pixmap(glassSize, glassSize));
    searchRow->addWidget(glass);
    m_search = new QLineEdit;
    m_search->setFrame(false);
    m_search->setPlaceholderText(SiteViewStyle::text("검색"));
    m_search->setFont(SiteViewStyle::font(13));
    searchRow->addWidget(m_search, 1);
    column->addLayout(searchRow);
    column->addWidget(SiteViewStyle::divider());

    // The model has to exist before the list, which is handed a reference to it.
    m_model = new SidebarModel(m_state, this);
    m_list = new SidebarListView(m_state, *this, *m_model);
    column->addWidget(m_list, 1);

    m_tagArea = new QWidget;
    auto* tagColumn = new QVBoxLayout(m_tagArea);
    tagColumn->setContentsMargins(0, 0, 0, 0);
    tagColumn->setSpacing(0);
    tagColumn->addWidget(SiteViewStyle::divider());
    m_tagScroll = new QScrollArea;
    m_tagScroll->setFrameShape(QFrame::NoFrame);
    m_tagScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tagScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tagScroll->setWidgetResizable(true);
    // One strip for the life of the sidebar: its chips follow the tags, the font and the selected tag
    // in place.
    m_tagStrip = new QWidget;
    m_tagLine = new QHBoxLayout(m_tagStrip);
    m_tagLine->setContentsMargins(8, 6, 8, 6);
    m_tagLine->setSpacing(5);
    m_tagLine->addStretch(1);
    m_tagScroll->setWidget(m_tagStrip);
    tagColumn->addWidget(m_tagScroll);
    column->addWidget(m_tagArea);

    m_cardDivider = SiteViewStyle::divider();
    column->addWidget(m_cardDivider);
    // An empty layout holds the card's place above the footer, so a card made later lands there
    // without any index arithmetic.
    m_cardHolder = new QVBoxLayout;
    m_cardHolder->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_cardHolder);

    column->addWidget(SiteViewStyle::divider());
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
    // QToolButton::setMenu() does not take ownership, so the menu gets the button as its parent to
    // be deleted with it.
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
    // A zero interval fires on the next turn of the event loop, and each further start() restarts
    // the same timer, so several scale changes in one turn lead to one refresh.
    m_rebuildTimer.setInterval(0);
    connect(&m_rebuildTimer, &QTimer::timeout, this, &SitesSidebar::refreshCatalogue);
    // The tag bar, the card and the count follow the catalogue with the rows, in the same pass.
    connect(m_model, &SidebarModel::catalogueFollowed, this, [this](bool sitesChanged, bool tagsChanged) {
        // The flags are added to, not overwritten, so a change still waiting for its refresh is
        // not lost when the next signal reports false.
        m_sitesChanged = m_sitesChanged || sitesChanged;
        m_tagsChanged = m_tagsChanged || tagsChanged;
        refreshCatalogue();
    });
    connect(&m_state, &AppState::selectedSiteIDChanged, this, &SitesSidebar::refreshSelection);
    connect(&m_state, &AppState::selectedFolderIDChanged, this, &SitesSidebar::refreshSelection);
    connect(&Typography::shared(), &Typography::scaleChanged, this, &SitesSidebar::scheduleRebuild);
    // The dirty flags start out true, so this first pass fills the tag bar and the count as well
    // as the card.
    refreshCatalogue();
}

// Serves both typing and calls from code. With an empty field, setQuery("web") sets the field,
// whose textChanged re-enters here with "web"; that inner call stores the query and filters, and
// the outer one then finds m_query equal and returns. The model is filtered once.
void SitesSidebar::setQuery(const QString& query)
{
    if (m_search->text() != query)
        m_search->setText(query);
    if (m_query == query)
        return;
    m_query = query;
    m_model->setFilter(m_query, m_selectedTag);
}

void SitesSidebar::toggleTag(const QString& tag)
{
    if (m_selectedTag == tag)
        m_selectedTag.reset();
    else
        m_selectedTag = tag;
    // The new selection must be stored before this point, as both the filter and rebuildTags()
    // read m_selectedTag.
    m_model->setFilter(m_query, m_selectedTag);
    // A tag kept on only as the selected one goes with its selection.
    rebuildTags();
    // Still needed after rebuildTags(), which returns early when the tag list is unchanged and
    // then leaves the previously selected chip checked.
    checkSelectedChip();
}

void SitesSidebar::setRootTargeted(bool targeted)
{
    if (m_rootTargeted == targeted)
        return;
    m_rootTargeted = targeted;
    m_list->viewport()->update();
}

// Returns false when the dropped items carry no node ID, and otherwise whatever the move itself
// reports.
bool SitesSidebar::dropOnRoot(const QStringList& items)
{
    const auto id = SidebarRow::droppedID(items);
    if (!id)
        return false;
    return m_state.moveNode(*id, std::nullopt);
}

void SitesSidebar::importSSHConfig()
{
    m_state.showBanner(m_state.importSSHConfig().sentence());
}

void SitesSidebar::importFileZilla()
{
    m_state.showBanner(m_state.importFileZilla().sentence());
}

// The caller owns the menu, which may therefore outlive the sidebar: the import action checks a
// QPointer before using it. The other actions hold only the application state, which must outlive
// the menu.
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

// No guard on the sidebar is needed here, because the menu belongs to the add button and goes away
// with it.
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

// Raises both flags itself, so the next refreshCatalogue() redoes the tags and the count even if
// the model reports no change.
void SitesSidebar::rebuild()
{
    m_sitesChanged = true;
    m_tagsChanged = true;
    m_model->refresh();
}

void SitesSidebar::refreshCatalogue()
{
    // This pass covers whatever a pending timer was started for, so the timer is stopped to avoid
    // a second one.
    m_rebuildTimer.stop();
    if (m_tagsChanged) {
        m_tagsChanged = false;
        rebuildTags();
    }
    // A scale change alone raises no flag, so it is caught here. After a rebuild that reached
    // applyChipFont() the scales already match and the work is not repeated.
    if (m_chipScale != Typography::shared().scale())
        applyChipFont();
    if (m_sitesChanged) {
        m_sitesChanged = false;
        // Counts the store's sites, not the model's rows, so the number does not shrink while a
        // filter is on.
        m_count->setText(SiteViewStyle::text("%1개").arg(m_state.store().sites().size()));
    }
    rebuildCard();
}

void SitesSidebar::rebuildTags()
{
    QStringList tags = m_state.store().allTags();
    // The selected tag keeps its chip after its last site lost it: the list may show no site at all,
    // and the checked chip says why and clears it.
    if (m_selectedTag && !tags.contains(*m_selectedTag))
        tags.insert(std::lower_bound(tags.begin(), tags.end(), *m_selectedTag) - tags.begin(),
                    *m_selectedTag);
    // An empty bar never takes this shortcut: m_chipTags starts out empty too, and a first pass
    // without tags must still hide the area.
    if (tags == m_chipTags && !m_chips.isEmpty())
        return;
    m_chipTags = tags;
    m_tagArea->setVisible(!tags.isEmpty());
    // Chips whose tag stays are kept; only the tags that came or went make or drop one.
    QHash<QString, QToolButton*> kept;
    for (QToolButton* chip : std::as_const(m_chips))
        kept.insert(chip->property("tag").toString(), chip);
    QList<QToolButton*> chips;
    chips.reserve(tags.size());
    for (const QString& tag : tags) {
        // take() also removes the chip from kept, so what remains there afterwards is what has to
        // go. With chips a, b, c and tags a, c, d, the chips a and c are reused, d is made and b
        // is left over.
        QToolButton* chip = kept.take(tag);
        if (!chip) {
            chip = new TagChip(tag, m_tagStrip);
            connect(chip, &QToolButton::clicked, this, [this, tag] { toggleTag(tag); });
        }
        chips.append(chip);
    }
    // A catalogue change may reach here inside a chip's own click: the chips that go, go a turn later.
    for (QToolButton* gone : std::as_const(kept)) {
        gone->hide();
        gone->deleteLater();
    }
    // The strip's line in the new order, the stretch last.
    while (m_tagLine->count() > 0)
        delete m_tagLine->takeAt(0);
    for (QToolButton* chip : std::as_const(chips)) {
        m_tagLine->addWidget(chip);
        // Counted by the strip's height at once, not only once the event loop shows it.
        chip->show();
    }
    m_tagLine->addStretch(1);
    // Must be replaced before the two calls below, since checkSelectedChip() walks m_chips and
    // must not reach chips already on their way out.
    m_chips = chips;
    checkSelectedChip();
    applyChipFont();
}

void SitesSidebar::applyChipFont()
{
    // The chips take the strip's font; one change reaches them all.
    m_chipScale = Typography::shared().scale();
    m_tagStrip->setFont(SiteViewStyle::font(11));
    // A strip one chip high: the list above takes the rest of the height.
    m_tagScroll->setFixedHeight(m_tagStrip->sizeHint().height());
}

void SitesSidebar::checkSelectedChip()
{
    for (QToolButton* chip : std::as_const(m_chips)) {
        const bool selected = m_selectedTag == chip->property("tag").toString();
        if (chip->isChecked() != selected)
            chip->setChecked(selected);
    }
}

void SitesSidebar::rebuildCard()
{
    const auto site = m_state.selectedSite();
    m_cardDivider->setVisible(site.has_value());
    if (!site) {
        if (m_card) {
            m_card->hide();
            m_card->deleteLater();
            // Cleared at once although the card lives on until the event loop deletes it, so that
            // a site selected in between gets a new card instead of the dying one.
            m_card = nullptr;
        }
        return;
    }
    // One card serves every selected site in turn.
    if (m_card) {
        m_card->setSite(*site);
        return;
    }
    m_card = new SelectedSiteCard(m_state, *site, this);
    m_cardHolder->addWidget(m_card);
}

void SitesSidebar::refreshSelection()
{
    rebuildCard();
}

} // namespace tavik
