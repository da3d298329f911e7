// The application started with "--shot": its own run writes the window's files and ends; beside a
// running Tavik it says why it did nothing, fails, and leaves the running one alone.
#include "Common/TestSupport.h"

#include "Tavik/App/InstanceLock.h"
#include "Tavik/UI/Snapshot/WindowSnapshot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace tavik;

namespace {

// The application in folders of the test's own, offscreen.
class ScreenshotLaunch {
public:
    ScreenshotLaunch()
    {
        const QString root = QString::fromStdString(m_dir.path());
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    }

    QString path(const QString& name) const { return QString::fromStdString(m_dir.path()) + u'/' + name; }
    // The folder of the instance lock, as the application finds it.
    QString configFolder() const { return path(QStringLiteral("data/Tavik")); }

    struct Result {
        int exitCode = -1;
        QString errors;
    };
    // Runs the application to its end while this thread's event loop runs.
    Result run(const QStringList& arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.start(QStringLiteral(TAVIK_APPLICATION), arguments);
        EXPECT_TRUE(process.waitForStarted());
        EXPECT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 120'000));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromLocal8Bit(process.readAllStandardError())};
    }

private:
    test::TempDir m_dir;
    QProcessEnvironment m_environment;
};

} // namespace

TEST(ScreenshotLaunchIntegration, ARunBesideARunningTavikSaysWhyAndFails)
{
    ScreenshotLaunch launch;
    const QString alone = launch.path(QStringLiteral("alone"));
    const auto first = launch.run(
        {QStringLiteral("--shot"), alone, QStringLiteral("--shot-script"), QStringLiteral("wait:0.1")});
    EXPECT_EQ(first.exitCode, 0) << first.errors.toStdString();
    EXPECT_TRUE(QFile::exists(alone + QStringLiteral("/window.png"))) << first.errors.toStdString();
    EXPECT_TRUE(QFile::exists(alone + QStringLiteral("/window.txt")));

    auto running = InstanceLock::acquire(launch.configFolder());
    ASSERT_TRUE(running);
    QSignalSpy knocks(running.get(), &InstanceLock::activationRequested);
    const QString beside = launch.path(QStringLiteral("beside"));
    const auto second = launch.run({QStringLiteral("--shot"), beside});
    EXPECT_NE(second.exitCode, 0);
    EXPECT_TRUE(second.errors.contains(WindowSnapshot::alreadyRunningSentence()))
        << second.errors.toStdString();
    EXPECT_FALSE(QDir(beside).exists());
    EXPECT_EQ(knocks.size(), 0) << "the running window is not brought forward";
}
