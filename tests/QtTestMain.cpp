// Test entry for everything that touches Qt: one offscreen QApplication for the whole run, so
// models, timers and widgets behave as in the application without a display. A test that needs a
// real window system runs itself again on an X server of its own, naming the platform in
// TAVIK_TEST_PLATFORM.
#include "Tavik/Core/Threads/QueuedEvents.h"

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const QByteArray platform = qgetenv("TAVIK_TEST_PLATFORM");
    qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setOrganizationName("TavikTests");
    QApplication::setApplicationName("TavikTests");
    // Keep every test away from the user's real data and settings folders.
    QStandardPaths::setTestModeEnabled(true);
    // Tests run as parallel processes: each gets a settings file of its own, so one test clearing
    // or writing settings never changes what another reads.
    QTemporaryDir settingsFolder;
    if (!settingsFolder.isValid())
        return 1;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
    const int status = RUN_ALL_TESTS();
    // A test may end with answers still queued.
    tavik::dropQueuedEventsBeforeExit();
    return status;
}
