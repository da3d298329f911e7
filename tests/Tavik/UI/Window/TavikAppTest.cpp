#include "Tavik/UI/Window/TavikApp.h"

#include "Tavik/App/AppState.h"
#include "Tavik/UI/Extras/AboutView.h"
#include "Tavik/UI/Extras/LanguageSettingsView.h"
#include "Tavik/UI/Window/TavikCommands.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>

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

} // namespace
