#pragma once

#include "Tavik/UI/Window/AppDelegate.h"
#include "Tavik/UI/Window/QtTranslations.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <chrono>
#include <memory>

#include <QMainWindow>
class QWidget;

class QScreen;

namespace tavik {

class AppState;
class InstanceLock;
class PopupFocusGuard;
class SiteStore;
class SystemHotkey;
class TerminationSignals;

// The application: the catalogue and the one application state, the delegate, and three windows
// ("main", settings, "about") opened by identifier.
class TavikApp : public QObject {
    Q_OBJECT

public:
    static constexpr QSize mainWindowSize{1280, 820};
    // What a window manager's title bar takes above a window, at least, and its borders beside it.
    static constexpr int windowFrameAllowance = 32;
    // The main window's first size on the screen: the default, within the screen's free area with
    // room for a frame around it. Where the window manager then puts it, it is kept inside
    // (OnScreenPlacement).
    static QSize openingSize(const QScreen* screen);
    // How long a quit waits for the transfers under way to clean up after themselves: past the
    // transport's own bound for a close, so a server that answers is heard.
    static constexpr std::chrono::milliseconds quitCleanupBound{2500};

    // The start-up steps, in order: catalogue, state (with the hot key), delegate, folder grants,
    // update checker.
    explicit TavikApp(QObject* parent = nullptr);
    ~TavikApp() override;

    AppState& state() const { return *m_state; }
    AppDelegate& delegate() { return m_delegate; }

    // "main" opens a new main window, "about" opens or brings forward the one about window,
    // "settings" the one settings window.
    void openWindow(const QString& identifier);
    // Brings the existing main window forward; false when there is none.
    bool focusExistingMain();
    // The lock that keeps this the only instance: a later launch brings the main window forward;
    // it is held until this object has gone, so a restart's next instance waits for it.
    void setInstanceLock(std::unique_ptr<InstanceLock> lock);
    // The ordinary quit path, for a restart; true when this instance is on its way out and the
    // next one may start (it waits for this one's lock).
    bool quitForRestart();
    QMainWindow* mainWindow() const { return m_main.data(); }
    QWidget* aboutWindow() const { return m_about.data(); }
    QWidget* settingsWindow() const { return m_settings.data(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Makes the window the main window's own, when there is one, closed by its keys and placed in
    // view.
    void keepOver(QWidget& window) const;
    // Shows it with the keyboard, which the main window gets back when it closes.
    void showOver(QWidget& window);
    void openMainWindow();
    void mainWindowAppeared();
    void summon();

    // First, so that it goes last: the lock stays held until everything below has saved and gone.
    std::unique_ptr<InstanceLock> m_instanceLock;
    QtTranslations m_qtTranslations;
    std::shared_ptr<SiteStore> m_store;
    std::shared_ptr<SystemHotkey> m_hotkey;
    std::unique_ptr<AppState> m_state;
    AppDelegate m_delegate;
    std::unique_ptr<TerminationSignals> m_terminationSignals;
    std::unique_ptr<PopupFocusGuard> m_popupFocusGuard;
    QPointer<QMainWindow> m_main;
    QPointer<QWidget> m_about;
    QPointer<QWidget> m_settings;
};

} // namespace tavik
