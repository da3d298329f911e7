#include "Tavik/UI/Window/TavikApp.h"

#include "Tavik/App/AppState.h"
#include "Tavik/UI/Extras/AboutView.h"
#include "Tavik/UI/Extras/LanguageSettingsView.h"
#include "Tavik/UI/Snapshot/WindowSnapshot.h"
#include "Tavik/UI/Window/TavikCommands.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

using namespace tavik;

namespace {

TEST(TavikAppTest, WindowsOpenByIdentifierAndStayOne)
{
    TavikApp app;
    EXPECT_EQ(app.mainWindow(), nullptr);
    EXPECT_EQ(app.delegate().connectedSessionCount(), 0) << "harmless before the main window appears";
    EXPECT_FALSE(app.focusExistingMain());

    app.openWindow("main");
    QMainWindow* main = app.mainWindow();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->size(), TavikApp::mainWindowSize);
    EXPECT_EQ(main->menuBar()->actions().size(), 8);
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
    for (const Case& c :
         {Case{"--shot-serial", TavikApp::mainWindowSize}, Case{"--shot-about", probe.size()}}) {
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

TEST(TavikAppTest, TheAboutPanelShowsTheProjectsVersionAndItsIcon)
{
    TavikApp app;
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    app.openWindow("about");
    QWidget* about = app.aboutWindow();
    ASSERT_NE(about, nullptr);
    const auto* version = about->findChild<QLabel*>(QStringLiteral("version"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), QStringLiteral("버전 %1 (1)").arg(QStringLiteral(TAVIK_VERSION)));
    QImage icon;
    for (const QLabel* label : about->findChildren<QLabel*>())
        if (!label->pixmap().isNull())
            icon = label->pixmap().toImage();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(qAlpha(icon.pixel(icon.width() / 2, icon.height() / 2)), 255) << "the middle is painted";
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << "the corners are round";
    about->close();
}

} // namespace
