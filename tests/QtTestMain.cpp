// Test entry for everything that touches Qt: one offscreen QApplication for the whole run, so
// models, timers and widgets behave as in the application without a display.
#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setOrganizationName("TavikTests");
    QApplication::setApplicationName("TavikTests");
    // Keep every test away from the user's real data and settings folders.
    QStandardPaths::setTestModeEnabled(true);
    return RUN_ALL_TESTS();
}
