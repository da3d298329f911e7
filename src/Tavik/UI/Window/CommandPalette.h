#pragma once

#include "Tavik/Features/Sites/PaletteItem.h"
#include "Tavik/Features/Sites/PaletteRanking.h"

#include <QFrame>
#include <QList>

#include <functional>

class QLabel;
class QLineEdit;
class QListView;

namespace tavik {

class SessionManager;
class SiteStore;
struct Site;

// The go-to panel: a query field over a ranked list of catalogue sites and the active session's
// remote roots. It changes no model itself; choosing an entry goes through the actions.
// The list is ranked once per query (and again only when the catalogue, the sessions or the remote
// roots change), and put in order only as far as it is read; the arrows and Return use that ranking. Its rows
// are a model the view reads as it draws, so a key costs the rows in view, whatever the size of the
// catalogue.
class CommandPalette : public QFrame {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(const Site&)> open;                // open(site:force: false)
        std::function<void(const QString&)> jumpToRemotePath; // jumpToRemotePath(_:)
        std::function<void()> close;                          // isPaletteVisible = false
    };

    // What the palette has done since it was made.
    struct Work {
        int scoringPasses = 0; // the whole catalogue and the remote roots scored and ranked
        int iconsMade = 0;     // row symbols drawn
        int rowsLaidOut = 0;   // rows measured or drawn
    };

    CommandPalette(const SiteStore& store, const SessionManager& sessions, Actions actions,
                   QWidget* parent = nullptr);
    ~CommandPalette() override;

    // The ranked entries for a query, computed afresh on every call.
    static QList<PaletteItem> results(const SiteStore& store, const SessionManager& sessions,
                                      const QString& query);
    // The entries listed now, in their order.
    QList<PaletteItem> shown() const;
    int count() const;
    const Work& work() const;

    QString query() const;
    void setQuery(const QString& query);
    int selection() const { return m_selection; }
    // The body's message when nothing is listed; empty while entries are shown.
    QString emptyMessage() const;
    QLineEdit* field() const { return m_field; }
    QListView* list() const { return m_list; }

    // Acts on the selected entry and closes; does nothing when the selection indexes no entry.
    void run();
    void moveSelection(int delta);
    // A click on a row: select it, then run.
    void choose(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class Rows;
    class RowDelegate;

    static PaletteRanking ranked(const SiteStore& store, const SessionManager& sessions,
                                 const QString& query);
    void rebuild();
    void follow();
    void applyFonts();
    void fitList();
    void showSelection();

    const SiteStore& m_store;
    const SessionManager& m_sessions;
    Actions m_actions;
    QLineEdit* m_field = nullptr;
    QLabel* m_message = nullptr;
    QListView* m_list = nullptr;
    Rows* m_rows = nullptr;
    int m_selection = 0;
    QList<QMetaObject::Connection> m_treeConnections;
};

} // namespace tavik
