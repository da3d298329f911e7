#pragma once

#include "Tavik/Features/Sites/PaletteItem.h"

#include <QFrame>
#include <QList>

#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QScrollArea;

namespace tavik {

class SessionManager;
class SiteStore;
struct Site;

// The go-to panel: a query field over a ranked list of catalogue sites and the active session's
// remote roots. It changes no model itself; choosing an entry goes through the actions.
class CommandPalette : public QFrame {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(const Site&)> open;                // open(site:force: false)
        std::function<void(const QString&)> jumpToRemotePath; // jumpToRemotePath(_:)
        std::function<void()> close;                          // isPaletteVisible = false
    };

    CommandPalette(const SiteStore& store, const SessionManager& sessions, Actions actions,
                   QWidget* parent = nullptr);

    // The ranked entries for a query, computed afresh on every call.
    static QList<PaletteItem> results(const SiteStore& store, const SessionManager& sessions,
                                      const QString& query);
    QList<PaletteItem> results() const;

    QString query() const;
    void setQuery(const QString& query);
    int selection() const { return m_selection; }
    // The body's message when nothing is listed; empty while entries are shown.
    QString emptyMessage() const;
    QLineEdit* field() const { return m_field; }
    QListWidget* list() const { return m_list; }

    // Acts on the selected entry and closes; does nothing when the selection indexes no entry.
    void run();
    void moveSelection(int delta);
    // A click on a row: select it, then run.
    void choose(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void follow();
    void applyFonts();
    void showSelection();

    const SiteStore& m_store;
    const SessionManager& m_sessions;
    Actions m_actions;
    QLineEdit* m_field = nullptr;
    QLabel* m_message = nullptr;
    QListWidget* m_list = nullptr;
    QList<PaletteItem> m_shown;
    int m_selection = 0;
    QList<QMetaObject::Connection> m_treeConnections;
};

} // namespace tavik
