#pragma once

#include "Tavik/UI/Window/EditTarget.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <utility>

class QAction;
class QMenu;
class QMenuBar;

namespace tavik {

class AppState;
class CheckForUpdatesViewModel;
class Session;

// The menu bar: every workbench command with its platform chord. The commands only choose what to
// call on the application state; titles and enabled states follow the state they show.
class TavikCommands : public QObject {
    Q_OBJECT

public:
    // What the commands ask of the windows around them.
    struct Windows {
        std::function<void(const QString& identifier)> openWindow;
        // Brings an existing main window forward; false when there is none.
        std::function<bool()> focusExistingMain;
        std::function<void()> openSettings;
        std::function<void()> quit;
        // False when no browser took the page.
        std::function<bool(const QUrl&)> openUrl;
    };

    TavikCommands(AppState& state, Windows windows, QObject* parent = nullptr);
    ~TavikCommands() override;

    // The menus in menu-bar order; owned by this object until installed.
    const QList<QMenu*>& menus() const { return m_menus; }
    void install(QMenuBar* bar);
    // Every action by its stable name (its object name), e.g. "newSite" or "session3".
    QAction* action(const QString& name) const;
    QMenu* manifestsMenu() const { return m_manifests; }

    // Titles and enabled states from the state of the moment.
    void refresh();
    void rebuildManifests();

private:
    QAction* add(QMenu* menu, const QString& name, const QString& title, int key, unsigned modifiers,
                 std::function<void()> action);
    void switchToSession(int number);
    void followActiveSession();
    std::shared_ptr<Session> active() const;

    AppState& m_state;
    Windows m_windows;
    QList<QMenu*> m_menus;
    QMenu* m_manifests = nullptr;
    std::unique_ptr<CheckForUpdatesViewModel> m_updates;
    QList<QMetaObject::Connection> m_sessionConnections;
    QList<std::pair<QAction*, EditTarget::Action>> m_editItems;
};

} // namespace tavik
