#include "Tavik/UI/Window/TavikApp.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/InstanceLock.h"
#include "Tavik/Core/Memos/MemoStore.h"
#include "Tavik/Features/Hotkey/AppSummoner.h"
#include "Tavik/UI/Extras/AboutMenuItem.h"
#include "Tavik/UI/Extras/AboutView.h"
#include "Tavik/UI/Extras/BuildNumber.h"
#include "Tavik/UI/Extras/LanguageSettingsView.h"
#include "Tavik/UI/Snapshot/WindowSnapshot.h"
#include "Tavik/UI/Widgets/DestructiveStyle.h"
#include "Tavik/UI/Window/LaunchRefusal.h"
#include "Tavik/UI/Window/TavikCommands.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>

using namespace tavik;

namespace {

TEST(TavikAppTest, WindowsOpenByIdentifierAndStayOne)
{
    TavikApp app;
    EXPECT_NE(qobject_cast<DestructiveStyle*>(QApplication::style()), nullptr)
        << "destructive buttons and menu items are drawn red";
    EXPECT_EQ(app.mainWindow(), nullptr);
    EXPECT_EQ(app.delegate().connectedSessionCount(), 0) << "harmless before the main window appears";
    EXPECT_FALSE(app.focusExistingMain());

    app.openWindow("main");
    QMainWindow* main = app.mainWindow();
    ASSERT_NE(main, nullptr);
    // The default size where the screen holds it; within the screen where it does not (this
    // screen of 800 by 600 points is what a 1600 by 1200 one is at a scale of 2).
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize frame(TavikApp::windowFrameAllowance, TavikApp::windowFrameAllowance);
    EXPECT_EQ(main->size(), TavikApp::mainWindowSize.boundedTo(room.size() - frame));
    EXPECT_LE(main->height() + TavikApp::windowFrameAllowance, room.height());
    EXPECT_LE(main->width() + TavikApp::windowFrameAllowance, room.width()) << "room for the frame's sides";
    EXPECT_EQ(TavikApp::openingSize(nullptr), TavikApp::mainWindowSize);
    EXPECT_EQ(main->menuBar()->actions().size(), 9);
    app.openWindow("main");
    EXPECT_EQ(app.mainWindow(), main) << "an existing main window is brought forward";
    EXPECT_TRUE(app.focusExistingMain());

    app.openWindow("about");
    QWidget* about = app.aboutWindow();
    ASSERT_NE(about, nullptr);
    EXPECT_NE(qobject_cast<AboutView*>(about), nullptr);
    EXPECT_EQ(about->windowTitle(), QStringLiteral("Tavik에 관하여"));
    app.openWindow("about");
    EXPECT_EQ(app.aboutWindow(), about);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(std::abs(about->frameGeometry().center().x() - screen.center().x()), 2);

    app.openWindow("settings");
    QWidget* settings = app.settingsWindow();
    ASSERT_NE(qobject_cast<LanguageSettingsView*>(settings), nullptr);
    app.openWindow("settings");
    EXPECT_EQ(app.settingsWindow(), settings);

    about->close();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(app.aboutWindow(), nullptr) << "closed windows open anew next time";
}

// The about and settings windows belong to the main window (transient for it, so stacked above it
// also without a window manager); settings opens as a form with room for its restart note, and
// Escape closes the about window.
TEST(TavikAppTest, AboutAndSettingsStayOverTheMainWindow)
{
    TavikApp app;
    app.openWindow("main");
    QMainWindow* main = app.mainWindow();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    for (const char* id : {"about", "settings"}) {
        SCOPED_TRACE(id);
        app.openWindow(QString::fromLatin1(id));
        QWidget* window =
            QString::fromLatin1(id) == QLatin1String("about") ? app.aboutWindow() : app.settingsWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_TRUE(window->isWindow());
        ASSERT_NE(window->windowHandle(), nullptr);
        EXPECT_EQ(window->windowHandle()->transientParent(), main->windowHandle());
    }

    auto* settings = qobject_cast<LanguageSettingsView*>(app.settingsWindow());
    ASSERT_NE(settings, nullptr);
    const QSize first = settings->size();
    EXPECT_EQ(first.width(), 420);
    EXPECT_GE(first.height(), 80) << "a form, not a strip";
    // The restart note appears inside the window as it is.
    const int other = settings->picker()->currentIndex() == 0 ? 2 : 0;
    settings->picker()->setCurrentIndex(other);
    ASSERT_TRUE(settings->needsRestart());
    QApplication::processEvents();
    EXPECT_EQ(settings->size(), first);
    QPushButton* restart = settings->restartButton();
    ASSERT_TRUE(restart->isVisible());
    EXPECT_TRUE(settings->rect().contains(QRect(restart->mapTo(settings, QPoint(0, 0)), restart->size())));
    LanguageSetting(LanguageSetting::system).apply();

    // Keys reach the window that has the keyboard.
    QWidget* about = app.aboutWindow();
    about->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == about; }, 5000));
    QTest::keyClick(about, Qt::Key_Escape);
    EXPECT_FALSE(about->isVisible());
}

// The about and settings windows close by Escape, Ctrl+W, Command-W (Ctrl+Shift+W) and the window's
// own close; they open whole on the screen; and when they have gone the main window has the keyboard
// again, in the widget that held it, though no window manager hands it back.
TEST(TavikAppTest, AboutAndSettingsCloseByTheirKeysAndGiveTheKeyboardBack)
{
    TavikApp app;
    app.openWindow("main");
    QMainWindow* main = app.mainWindow();
    ASSERT_NE(main, nullptr);
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main));
    auto* holder = main->findChild<QLineEdit*>();
    ASSERT_NE(holder, nullptr);
    struct Close {
        const char* name;
        std::function<void(QWidget&)> close;
    };
    const Close closes[] = {
        {"escape", [](QWidget& window) { QTest::keyClick(&window, Qt::Key_Escape); }},
        {"ctrl+w", [](QWidget& window) { QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier); }},
        {"command-w",
         [](QWidget& window) {
             QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
         }},
        // The window manager's close button; the keyboard is nowhere meanwhile, and Qt hands it
        // back to no one (an X server without a manager that does leaves it so).
        {"the window's close",
         [](QWidget& window) {
             QApplication::setActiveWindow(nullptr);
             window.close();
         }},
    };
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const char* id : {"about", "settings"}) {
        for (const Close& way : closes) {
            SCOPED_TRACE(std::string(id) + " by " + way.name);
            ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == main; }, 5000));
            holder->setFocus();
            ASSERT_TRUE(QTest::qWaitFor([&] { return holder->hasFocus(); }, 5000));
            app.openWindow(QString::fromLatin1(id));
            QPointer<QWidget> window =
                QString::fromLatin1(id) == QLatin1String("about") ? app.aboutWindow() : app.settingsWindow();
            ASSERT_TRUE(window);
            // (A window counts as active while its main window is; the keyboard is wanted here.)
            ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }, 5000));
            EXPECT_TRUE(screen.contains(window->frameGeometry())) << "in view whole";
            EXPECT_LE((window->frameGeometry().center() - screen.center()).manhattanLength(), 4);
            way.close(*window);
            EXPECT_TRUE(!window || !window->isVisible()) << "still open";
            if (window && window->isVisible())
                window->close();
            // The user types at once: the keys go where the keyboard was.
            EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == main; }, 5000))
                << "no window has the keyboard";
            EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == holder; }, 5000))
                << "the keyboard is with "
                << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                                : "none");
        }
    }
}

// A question that stands over the main window keeps the keyboard when the window is called forward
// (a second launch, the window menu, the hot key): the window behind it is not activated over it.
TEST(TavikAppTest, AQuestionKeepsTheKeyboardWhenTheWindowIsCalledForward)
{
    TavikApp app;
    app.openWindow("main");
    QMainWindow* main = app.mainWindow();
    ASSERT_NE(main, nullptr);
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == main; }, 5000));
    QFuture<bool> trust = app.state().askHostKey(HostKeyQuestion{});
    QDialog* sheet = main->findChild<QDialog*>(QStringLiteral("sheet"));
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == sheet; }, 5000));

    ASSERT_FALSE(AppSummoner::mainCapableWindows().isEmpty());
    EXPECT_EQ(AppSummoner::mainCapableWindows().last(), sheet->windowHandle())
        << "the hot key activates it last";
    app.openWindow("main");
    QApplication::processEvents();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == sheet; }, 5000))
        << "the keyboard is with "
        << (QApplication::activeWindow() ? qPrintable(QApplication::activeWindow()->objectName()) : "none");
    app.state().dismissSheet();
    ASSERT_TRUE(trust.isFinished());
}

// Which window was raised last: the main window or the about window.
class RaiseWatch : public QObject {
public:
    RaiseWatch() { QApplication::instance()->installEventFilter(this); }
    ~RaiseWatch() override { QApplication::instance()->removeEventFilter(this); }
    QObject* last() const { return m_last; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ZOrderChange && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow() &&
            (watched->objectName() == QLatin1String("main") ||
             watched->objectName() == QLatin1String(AboutMenuItem::windowID)))
            m_last = watched;
        return false;
    }

private:
    QObject* m_last = nullptr;
};

// Choosing the about item while the main window is the active one leaves the about window above it
// and active, the first time and when it is already open.
TEST(TavikAppTest, TheAboutItemBringsTheAboutWindowAboveTheActiveMainWindow)
{
    TavikApp app;
    app.openWindow("main");
    QMainWindow* main = app.mainWindow();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    AboutMenuItem* item = nullptr;
    for (const QAction* menu : main->menuBar()->actions())
        for (QAction* action : menu->menu() ? menu->menu()->actions() : QList<QAction*>())
            if (auto* about = qobject_cast<AboutMenuItem*>(action))
                item = about;
    ASSERT_NE(item, nullptr);
    for (const char* when : {"first opening", "already open"}) {
        SCOPED_TRACE(when);
        // The user clicks the main window.
        main->raise();
        main->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(main));
        RaiseWatch watch;
        item->trigger();
        QWidget* about = app.aboutWindow();
        ASSERT_NE(about, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
        // Every activation asked for has arrived once the main window has left the active state.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !main->isActiveWindow(); }, 5000));
        QApplication::processEvents();
        EXPECT_EQ(QApplication::activeWindow(), about);
        EXPECT_TRUE(about->isActiveWindow());
        EXPECT_EQ(watch.last(), about) << "raised last";
    }
    int abouts = 0;
    for (const QWidget* window : QApplication::topLevelWidgets())
        abouts += qobject_cast<const AboutView*>(window) != nullptr;
    EXPECT_EQ(abouts, 1);
}

// The desktop entry: launchers match the running window to it by its class, which Qt takes from
// the application name ("Tavik" for both parts), and it sits in exactly one main menu category.
TEST(TavikAppTest, TheDesktopEntryNamesTheWindowClassAndOneMainCategory)
{
    QFile entry(QStringLiteral(TAVIK_SOURCE_DIR "/src/Tavik/TavikApp/io.tavik.Tavik.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    QHash<QString, QString> keys;
    for (const QString& line : QString::fromUtf8(entry.readAll()).split(u'\n', Qt::SkipEmptyParts))
        if (const qsizetype equals = line.indexOf(u'='); equals > 0)
            keys.insert(line.left(equals), line.mid(equals + 1));
    {
        TavikApp app;
        EXPECT_EQ(QGuiApplication::desktopFileName() + QStringLiteral(".desktop"),
                  QFileInfo(entry.fileName()).fileName());
    }
    EXPECT_EQ(keys.value(QStringLiteral("StartupWMClass")), QStringLiteral("Tavik"));
    EXPECT_EQ(keys.value(QStringLiteral("Exec")), QStringLiteral("Tavik"));
    const QSet<QString> mainCategories{"AudioVideo", "Audio",    "Video",   "Development", "Education",
                                       "Game",       "Graphics", "Network", "Office",      "Science",
                                       "Settings",   "System",   "Utility"};
    const QStringList categories = keys.value(QStringLiteral("Categories")).split(u';', Qt::SkipEmptyParts);
    QStringList main;
    for (const QString& category : categories)
        if (mainCategories.contains(category))
            main.append(category);
    EXPECT_EQ(main, QStringList{QStringLiteral("Network")}) << categories.join(u';').toStdString();
    EXPECT_TRUE(categories.contains(QStringLiteral("RemoteAccess")));
}

// A screenshot run ends the application by itself, asking nothing even with a connected session,
// and captures the window it was asked for.
TEST(TavikAppTest, AScreenshotRunQuitsUnaskedAndCapturesTheAskedWindow)
{
    AboutView probe;
    probe.adjustSize();
    struct Case {
        const char* option;
        QSize image;
    };
    for (const Case& c : {Case{"--shot-serial", TavikApp::openingSize(QGuiApplication::primaryScreen())},
                          Case{"--shot-about", probe.size()}}) {
        SCOPED_TRACE(c.option);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        WindowSnapshot::resetForTesting();
        WindowSnapshot::setArgumentsForTesting(QStringList{QStringLiteral("tavik"), QStringLiteral("--shot"),
                                                           folder.path(), QString::fromLatin1(c.option)});
        int asked = 0;
        {
            TavikApp app;
            app.delegate().confirmQuit = [&](int) {
                ++asked;
                return false;
            };
            app.openWindow("main");
            // The run ends through the application's own quit; the guard only ends a run that hangs.
            bool hung = false;
            QTimer guard;
            guard.setSingleShot(true);
            QObject::connect(&guard, &QTimer::timeout, [&] {
                hung = true;
                QCoreApplication::exit(1);
            });
            guard.start(30000);
            EXPECT_EQ(QApplication::exec(), 0);
            EXPECT_FALSE(hung);
        }
        EXPECT_EQ(asked, 0);
        const QImage image(folder.path() + QStringLiteral("/window.png"));
        EXPECT_EQ(image.size(), c.image);
        WindowSnapshot::resetForTesting();
        WindowSnapshot::setArgumentsForTesting(std::nullopt);
    }
}

// Qt's own texts (standard buttons, the file and folder choosers) speak Korean like the window.
TEST(TavikAppTest, QtsOwnTextsSpeakKorean)
{
    {
        TavikApp app;
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("취소"));
        EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));
    }
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

// The dialog of a launch that nobody answered comes before the application has set anything up;
// it speaks Korean all the same, and shows the sentence as it stands.
TEST(TavikAppTest, TheDialogOfALaunchNobodyAnsweredSpeaksKorean)
{
    ASSERT_EQ(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("OK"))
        << "this test starts with nothing translated";
    const QString sentence =
        InstanceLock::unansweredSentence(QStringLiteral("/home/<b>ops</b>/instance.lock"));
    {
        LaunchRefusal refusal(sentence);
        QMessageBox& dialog = refusal.dialog();
        const auto buttons = dialog.buttons();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons.first()->text(), QStringLiteral("확인"));
        EXPECT_EQ(dialog.text(), sentence);
        EXPECT_EQ(dialog.textFormat(), Qt::PlainText);
        EXPECT_EQ(dialog.icon(), QMessageBox::Warning);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Tavik"));
    }
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("OK"))
        << "the translations go with the dialog";
}

TEST(TavikAppTest, TheAboutPanelShowsTheProjectsVersionAndItsIcon)
{
    TavikApp app;
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    app.openWindow("about");
    QWidget* about = app.aboutWindow();
    ASSERT_NE(about, nullptr);
    const auto* version = about->findChild<QLabel*>(QStringLiteral("version"));
    ASSERT_NE(version, nullptr);
    const QString number = BuildNumber::text().isEmpty() ? QStringLiteral("1") : BuildNumber::text();
    EXPECT_EQ(version->text(), QStringLiteral("버전 %1 (%2)").arg(QStringLiteral(TAVIK_VERSION), number));
    QImage icon;
    for (const QLabel* label : about->findChildren<QLabel*>())
        if (!label->pixmap().isNull())
            icon = label->pixmap().toImage();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(qAlpha(icon.pixel(icon.width() / 2, icon.height() / 2)), 255) << "the middle is painted";
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << "the corners are round";
    about->close();
}

// The delegate's answers, counted: how often the state was flushed and the user asked.
struct QuitWatch {
    int flushes = 0;
    int asks = 0;

    void attach(AppDelegate& delegate, int connected, bool answer)
    {
        delegate.connectedSessionCount = [connected] { return connected; };
        delegate.onWillTerminate = [this] { ++flushes; };
        delegate.confirmQuit = [this, answer](int) {
            ++asks;
            return answer;
        };
    }
};

// Runs the application's event loop with `start` as its first step, until the application quits
// (0) or the guard gives up (1).
int runUntilQuit(std::function<void()> start)
{
    QTimer::singleShot(0, qApp, std::move(start));
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    guard.start(10000);
    return QApplication::exec();
}

TEST(TavikAppTest, AQuitWithConnectedSessionsAsksOnce)
{
    TavikApp app;
    app.openWindow("main");
    QuitWatch watch;
    watch.attach(app.delegate(), 2, true);
    // The quit closes the windows on its way out; closing the main window is no second question.
    EXPECT_EQ(runUntilQuit([&] { app.delegate().requestTermination(); }), 0);
    EXPECT_EQ(app.mainWindow(), nullptr);
    EXPECT_EQ(watch.asks, 1);
    EXPECT_EQ(watch.flushes, 1);
}

TEST(TavikAppTest, TerminationSignalsTakeTheQuitPathWithoutAsking)
{
    for (const int number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(number);
        TavikApp app;
        app.openWindow("main");
        const QUuid site = QUuid::createUuid();
        QuitWatch watch;
        watch.attach(app.delegate(), 1, false);
        // An edit still inside the memo store's delay when the signal comes.
        app.state().memoStore().set(QStringLiteral("fresh note"), site);
        EXPECT_EQ(runUntilQuit([number] { ::raise(number); }), 0) << "the application quits";
        EXPECT_EQ(watch.asks, 0) << "a signal cannot wait for an answer";
        MemoStore reread;
        EXPECT_EQ(reread.memo(site), QStringLiteral("fresh note"));
        app.state().memoStore().set(QString(), site);
        app.state().memoStore().flush();
    }
}

constexpr char nextInstanceVariable[] = "TAVIK_TEST_NEXT_INSTANCE_FOLDER";

// Waits (30 s at most) for `marker` on the process's standard output.
bool waitForOutput(QProcess& process, const QByteArray& marker, QByteArray& seen)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!seen.contains(marker)) {
        if (std::chrono::steady_clock::now() > deadline || process.state() == QProcess::NotRunning) {
            seen += process.readAllStandardOutput();
            return seen.contains(marker);
        }
        process.waitForReadyRead(200);
        seen += process.readAllStandardOutput();
    }
    return true;
}

// The next instance is a second process started the way a restart starts it. It waits for the
// lock, which the quitting instance keeps until it has saved and been torn down.
TEST(TavikAppTest, ARestartQuitsFirstAndOnlyThenStartsTheNextInstance)
{
    if (const QString folder = qEnvironmentVariable(nextInstanceVariable); !folder.isEmpty()) {
        std::printf("waiting\n");
        std::fflush(stdout);
        const auto lock = InstanceLock::acquire(folder, InstanceLock::launchOptions());
        std::printf(lock ? "locked\n" : "refused\n");
        std::fflush(stdout);
        return;
    }

    QTemporaryDir folder;
    for (const bool quitAllowed : {false, true}) {
        SCOPED_TRACE(quitAllowed);
        std::unique_ptr<QProcess> next;
        QByteArray heard;
        {
            TavikApp app;
            auto lock = InstanceLock::acquire(folder.path());
            ASSERT_TRUE(lock);
            app.setInstanceLock(std::move(lock));
            app.openWindow("main");
            QuitWatch watch;
            watch.attach(app.delegate(), 1, quitAllowed);
            app.openWindow("settings");
            auto* view = qobject_cast<LanguageSettingsView*>(app.settingsWindow());
            ASSERT_NE(view, nullptr);
            int starts = 0;
            bool nextCouldLock = false;
            view->startNewInstance = [&] {
                ++starts;
                nextCouldLock = InstanceLock::acquire(folder.path()) != nullptr;
                next = std::make_unique<QProcess>();
                auto environment = QProcessEnvironment::systemEnvironment();
                environment.insert(QString::fromLatin1(nextInstanceVariable), folder.path());
                environment.insert(QString::fromLatin1(InstanceLock::restartVariable), QStringLiteral("1"));
                next->setProcessEnvironment(environment);
                next->start(QCoreApplication::applicationFilePath(),
                            {QStringLiteral("--gtest_filter=TavikAppTest.") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name()});
                return next->waitForStarted();
            };
            if (quitAllowed) {
                EXPECT_EQ(runUntilQuit([view] { view->relaunch(); }), 0);
                EXPECT_EQ(app.mainWindow(), nullptr);
                ASSERT_TRUE(next);
                ASSERT_TRUE(waitForOutput(*next, "waiting", heard));
                // The quit has run, the teardown not yet: the lock is still this instance's.
                EXPECT_EQ(InstanceLock::acquire(folder.path()), nullptr);
                EXPECT_FALSE(heard.contains("locked"));
            } else {
                view->relaunch();
                EXPECT_TRUE(QTest::qWaitFor([&] { return watch.asks == 1; }, 5000));
                QApplication::processEvents();
                EXPECT_NE(app.mainWindow(), nullptr);
            }
            EXPECT_EQ(watch.asks, 1);
            EXPECT_EQ(starts, quitAllowed ? 1 : 0) << "a cancelled quit starts nothing";
            EXPECT_FALSE(nextCouldLock) << "the quitting instance keeps the lock while it saves";
        }
        if (next) {
            // The old instance is gone: the waiting one takes over.
            EXPECT_TRUE(waitForOutput(*next, "locked", heard)) << heard.toStdString();
            EXPECT_TRUE(next->waitForFinished(30'000));
        }
    }
}

TEST(TavikAppTest, ASecondLaunchBringsTheMainWindowBack)
{
    QTemporaryDir folder;
    TavikApp app;
    app.setInstanceLock(InstanceLock::acquire(folder.path()));
    ASSERT_EQ(app.mainWindow(), nullptr);
    // The launch knocks from another thread while this one's event loop answers.
    auto launch = std::async(std::launch::async, [path = folder.path()] {
        QString unanswered;
        const bool refused = InstanceLock::acquire(path, {}, &unanswered) == nullptr;
        return refused && unanswered.isEmpty();
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.mainWindow() != nullptr; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return launch.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30'000));
    EXPECT_TRUE(launch.get()) << "refused, and answered";
}

} // namespace
