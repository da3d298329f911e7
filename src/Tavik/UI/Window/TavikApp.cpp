#include "Tavik/UI/Window/TavikApp.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/Extras/SystemHotkey.h"
#include "Tavik/App/Extras/UpdaterBridge.h"
#include "Tavik/App/FolderGrants/LocalFolderAccess.h"
#include "Tavik/App/FolderGrants/SSHFolderAccess.h"
#include "Tavik/App/InstanceLock.h"
#include "Tavik/App/MenuChord.h"
#include "Tavik/App/TerminationSignals.h"
#include "Tavik/Core/Memos/MemoStore.h"
#include "Tavik/Core/Secrets/SecretServiceVault.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Embedded/EmbeddedTransportFactory.h"
#include "Tavik/Features/Hotkey/AppSummoner.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/UI/Extras/AboutMenuItem.h"
#include "Tavik/UI/Extras/AboutView.h"
#include "Tavik/UI/Extras/AppIcon.h"
#include "Tavik/UI/Extras/LanguageSettingsView.h"
#include "Tavik/UI/Snapshot/WindowSnapshot.h"
#include "Tavik/UI/Widgets/DestructiveStyle.h"
#include "Tavik/UI/Widgets/KeyboardHandBack.h"
#include "Tavik/UI/Widgets/OnScreenPlacement.h"
#include "Tavik/UI/Widgets/PopupFocusGuard.h"
#include "Tavik/UI/Window/RootView.h"
#include "Tavik/UI/Window/TavikCommands.h"
#include "Tavik/UI/Window/WindowAccessor.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>

#include <algorithm>

namespace tavik {

TavikApp::TavikApp(QObject* parent) : QObject(parent)
{
    // The application's identity: its version (the about panel shows it), icon and desktop entry.
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVIK_VERSION));
    QApplication::setWindowIcon(AppIcon::icon());
    QGuiApplication::setDesktopFileName(QStringLiteral("io.tavik.Tavik"));
    // Destructive buttons and menu items look destructive everywhere.
    if (!qobject_cast<DestructiveStyle*>(QApplication::style()))
        QApplication::setStyle(new DestructiveStyle);
    // A popup stays open when a window manager moves the focus under it.
    m_popupFocusGuard = std::make_unique<PopupFocusGuard>();
    // 1–2: the catalogue over its default file, then the state over it (which starts the manifests,
    // sessions, memos, hooks and the hot key).
    const auto vault = std::make_shared<SecretServiceVault>();
    m_store = std::make_shared<SiteStore>(vault);
    AppStateEnvironment environment = AppStateEnvironment::system();
    m_hotkey = std::make_shared<SystemHotkey>();
    environment.hotkey = m_hotkey;
    environment.summon = [this] { summon(); };
    m_state = std::make_unique<AppState>(m_store, std::move(environment));
    if (const QString reason = m_hotkey->failureText(); !reason.isEmpty()) {
        qInfo("%s", qPrintable(reason));
    }
    // 3: the delegate exists with this object; quitting goes through it from here on.
    // 4: windows here never merge into tabs, so there is nothing to switch off.
    // 5: sessions reach SSH servers through the embedded transport.
    EmbeddedTransportRegistry::factory = embeddedTransportFactory(vault);
    // 6: the remembered folder grants, before any session connects or any local tree is listed.
    SSHFolderAccess::restore();
    LocalFolderAccess::restore();
    // 7: the update checker runs from launch on.
    UpdaterBridge::shared();
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        m_state->memoStore().flush();
        // What the transfers under way began on the servers goes before the connections do.
        m_state->endSessionsForQuit(quitCleanupBound);
    });
    // A logout and a termination signal take the same way out as a quit, so nothing pending is lost.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { m_state->memoStore().flush(); });
    m_terminationSignals = std::make_unique<TerminationSignals>();
    connect(m_terminationSignals.get(), &TerminationSignals::received, this, [this] {
        m_state->memoStore().flush();
        m_delegate.terminate();
    });
}

TavikApp::~TavikApp()
{
    // A window being torn down still sends events through the filter; it must not see them.
    if (m_main)
        m_main->removeEventFilter(this);
    delete m_main.data();
    delete m_about.data();
    delete m_settings.data();
}

void TavikApp::openWindow(const QString& identifier)
{
    if (identifier == QLatin1String("main")) {
        openMainWindow();
    } else if (identifier == QLatin1String("about")) {
        if (!m_about) {
            auto* about = new AboutView;
            keepOver(*about);
            // The identifier by which the screenshot mode finds the about window.
            about->setObjectName(QString::fromLatin1(AboutMenuItem::windowID));
            about->setAttribute(Qt::WA_DeleteOnClose);
            about->setWindowTitle(QCoreApplication::translate("Tavik", "Tavik에 관하여"));
            m_about = about;
        }
        showOver(*m_about);
    } else if (identifier == QLatin1String("settings")) {
        if (!m_settings) {
            auto* settings =
                new LanguageSettingsView(LanguageSetting::current(), [this] { return quitForRestart(); });
            keepOver(*settings);
            settings->setAttribute(Qt::WA_DeleteOnClose);
            m_settings = settings;
        }
        showOver(*m_settings);
    }
}

void TavikApp::keepOver(QWidget& window) const
{
    // A window of the main window's, transient for it: it stays above it and is stacked with it
    // also where no window manager does the stacking.
    window.setParent(m_main, Qt::Dialog);
    // Escape, Ctrl+W and Command-W close it: a window manager may leave a transient window without
    // a title bar to close it by.
    const QList<QKeySequence> keys{QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W),
                                   MenuChord{Qt::Key_W}.sequence()};
    auto* close = new QAction(&window);
    close->setShortcuts(keys);
    close->setShortcutContext(Qt::WindowShortcut);
    close->setProperty(MenuChord::actionProperty, QVariant::fromValue(MenuChord{Qt::Key_W}));
    connect(close, &QAction::triggered, &window, &QWidget::close);
    window.addAction(close);
    // Whole in view: where no window manager places a transient window it would open at the
    // screen's corner, over the main window's title bar.
    window.adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect frame = window.frameGeometry();
        window.move(screen->availableGeometry().center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
}

void TavikApp::showOver(QWidget& window)
{
    if (m_main && window.parentWidget() == m_main) {
        KeyboardHandBack::of(*m_main).show(window);
        return;
    }
    window.show();
    window.raise();
    window.activateWindow();
}

bool TavikApp::focusExistingMain()
{
    if (!m_main) {
        return false;
    }
    m_main->setWindowState(m_main->windowState() & ~Qt::WindowMinimized);
    m_main->show();
    m_main->raise();
    // A question standing over it keeps the keyboard.
    KeyboardHandBack::of(*m_main).activate();
    return true;
}

void TavikApp::setInstanceLock(std::unique_ptr<InstanceLock> lock)
{
    m_instanceLock = std::move(lock);
    if (m_instanceLock)
        connect(m_instanceLock.get(), &InstanceLock::activationRequested, this,
                [this] { openWindow(QStringLiteral("main")); });
}

bool TavikApp::quitForRestart()
{
    if (!m_delegate.requestTermination())
        return false;
    // The lock itself goes only with this object, after the state has saved and been torn down;
    // the next instance waits for it.
    if (m_instanceLock)
        m_instanceLock->stopAnswering();
    return true;
}

QSize TavikApp::openingSize(const QScreen* screen)
{
    if (!screen)
        return mainWindowSize;
    const QSize room = screen->availableGeometry().size() - QSize(windowFrameAllowance, windowFrameAllowance);
    return mainWindowSize.boundedTo(room.expandedTo(QSize(1, 1)));
}

void TavikApp::openMainWindow()
{
    if (focusExistingMain()) {
        return;
    }
    auto* window = new QMainWindow;
    window->setObjectName(QStringLiteral("main"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Tavik"));
    // The default size, but within the screen: at a scale of 2 a 1920×1080 screen holds 960×540
    // points, and the foot of a window that large would lie below it.
    window->resize(openingSize(QGuiApplication::primaryScreen()));

    TavikCommands::Windows windows;
    windows.openWindow = [this](const QString& id) { openWindow(id); };
    windows.focusExistingMain = [this] { return focusExistingMain(); };
    windows.openSettings = [this] { openWindow(QStringLiteral("settings")); };
    windows.quit = [this] { m_delegate.requestTermination(); };
    auto* commands = new TavikCommands(*m_state, std::move(windows), window);
    commands->install(window->menuBar());

    window->setCentralWidget(new RootView(
        *m_state, [this](const QString& id) { openWindow(id); }, window));

    window->installEventFilter(this);
    new OnScreenPlacement(window);
    m_main = window;
    m_delegate.reopenMainWindow = [this] { openWindow(QStringLiteral("main")); };
    window->show();
    // The keyboard comes with the window: where the window manager's focus follows the pointer,
    // a window that opens away from it would take no chord until it was clicked.
    window->activateWindow();
    mainWindowAppeared();
}

void TavikApp::mainWindowAppeared()
{
    WindowSnapshot::runIfRequested(*m_state, [this] { m_delegate.terminate(); });
    // Both callbacks read the state when they are called.
    m_delegate.connectedSessionCount = [this] {
        const auto& sessions = m_state->sessions().sessions();
        return int(std::count_if(sessions.begin(), sessions.end(), [](const auto& session) {
            return session->state() == ConnectionState::connected();
        }));
    };
    m_delegate.transfersUnderWay = [this] { return int(m_state->transfersUnderWay()); };
    m_delegate.onWillTerminate = [this] { m_state->memoStore().flush(); };
}

bool TavikApp::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: during the window's own destruction it is no longer a main window.
    if (event->type() == QEvent::Close && watched == m_main.get()) {
        // Without a dock to bring it back, closing the one main window is quitting: ask first, and
        // keep the window when the answer is no.
        if (!m_delegate.requestTermination()) {
            event->ignore();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void TavikApp::summon()
{
    if (QGuiApplication::applicationState() != Qt::ApplicationActive && !m_main) {
        openWindow(QStringLiteral("main"));
        return;
    }
    AppSummoner::toggle(m_hotkey->pressTime());
}

} // namespace tavik
