#pragma once

#include "Tavik/Core/Site.h"
#include "Tavik/UI/Sites/SelectedSiteCard.h"

#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tavik {

class AppState;
class SidebarListView;
class SidebarModel;

// The catalogue column of the main window: a searchable, tag-filtered tree of folders and sites,
// a top-level drop zone, the selected site's card and a footer to add and exchange sites. It
// changes the catalogue only through the application state.
class SitesSidebar : public QWidget {
    Q_OBJECT
public:
    explicit SitesSidebar(AppState& state, QWidget* parent = nullptr);

    // The site filter: the query in the name or else the host (case-insensitive, as typed, both
    // in canonical composition), and the selected tag exactly.
    static bool includes(const Site& site, const QString& query, const std::optional<QString>& selectedTag);

    QString query() const { return m_query; }
    void setQuery(const QString& query);
    const std::optional<QString>& selectedTag() const { return m_selectedTag; }
    // A chip click: the chip's tag, or none when it is the selected one.
    void toggleTag(const QString& tag);
    bool isRootTargeted() const { return m_rootTargeted; }

    QLineEdit* searchField() const { return m_search; }
    // The tree's rows and the list that paints them.
    SidebarModel* model() const { return m_model; }
    SidebarListView* list() const { return m_list; }
    // The tag chips, in order; empty while the bar is hidden.
    QList<QToolButton*> tagChips() const { return m_chips; }
    SelectedSiteCard* card() const { return m_card; }
    QLabel* countLabel() const { return m_count; }
    QToolButton* addButton() const { return m_addButton; }

    // A drop on the top-level zone; true when the node moved to the top level.
    bool dropOnRoot(const QStringList& items);
    void setRootTargeted(bool targeted);
    std::unique_ptr<QMenu> makeRootMenu();
    void importSSHConfig();
    void importFileZilla();

    // Derives everything from the catalogue again; catalogue changes arrive here a turn later, so
    // a burst of them costs one pass and nothing goes away inside its own handler.
    void rebuild();

private:
    void scheduleRebuild();
    void refreshCatalogue();
    // Makes the chips for the tags that came and drops those of the tags that went.
    void rebuildTags();
    void applyChipFont();
    // The chip of the selected tag checked, every other one not.
    void checkSelectedChip();
    void rebuildCard();
    void refreshSelection();
    void fillAddMenu(QMenu& menu);

    AppState& m_state;
    QString m_query;
    std::optional<QString> m_selectedTag;
    bool m_rootTargeted = false;

    QLineEdit* m_search = nullptr;
    SidebarModel* m_model = nullptr;
    SidebarListView* m_list = nullptr;
    QWidget* m_tagArea = nullptr;
    QWidget* m_tagDivider = nullptr;
    QScrollArea* m_tagScroll = nullptr;
    QWidget* m_tagStrip = nullptr;
    QHBoxLayout* m_tagLine = nullptr;
    QList<QToolButton*> m_chips;
    // What the chips were made for, so an unchanged tag list keeps them.
    QStringList m_chipTags;
    // The scale the chips' font was set for.
    double m_chipScale = 0;
    // The sites, or their tags, changed since the count or the tag bar were made.
    bool m_sitesChanged = true;
    bool m_tagsChanged = true;
    QWidget* m_cardDivider = nullptr;
    QVBoxLayout* m_cardHolder = nullptr;
    QPointer<SelectedSiteCard> m_card;
    QToolButton* m_addButton = nullptr;
    QLabel* m_count = nullptr;
    QTimer m_rebuildTimer;
};

} // namespace tavik
