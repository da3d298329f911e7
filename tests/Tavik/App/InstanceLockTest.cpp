// One instance per user: the lock in the configuration folder and the knock of a later launch.
#include "Tavik/App/InstanceLock.h"
#include "Tavik/App/TerminationSignals.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace tavik;

namespace {

TEST(InstanceLock, ASecondLaunchKnocksAndEndsUntilTheFirstLetsGo)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString config = folder.filePath(QStringLiteral("Tavik"));

    auto first = InstanceLock::acquire(config);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isHeld());
    QSignalSpy knocks(first.get(), &InstanceLock::activationRequested);

    EXPECT_EQ(InstanceLock::acquire(config), nullptr) << "a second instance must not start";
    EXPECT_TRUE(QTest::qWaitFor([&] { return knocks.size() == 1; }, 5000)) << "the running one comes forward";
    EXPECT_EQ(InstanceLock::acquire(config), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return knocks.size() == 2; }, 5000));

    // Another folder is another user's configuration.
    QTemporaryDir otherFolder;
    EXPECT_TRUE(InstanceLock::acquire(otherFolder.path()));

    first->release();
    EXPECT_FALSE(first->isHeld());
    auto next = InstanceLock::acquire(config);
    ASSERT_TRUE(next) << "a restart's next instance takes over";
    EXPECT_EQ(InstanceLock::acquire(config), nullptr);
    next.reset();
    EXPECT_TRUE(InstanceLock::acquire(config)) << "an ended instance leaves no lock behind";
}

TEST(TerminationSignals, TermAndHangUpReachTheMainThreadInsteadOfKillingTheProcess)
{
    for (const int number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(number);
        TerminationSignals watcher;
        QSignalSpy received(&watcher, &TerminationSignals::received);
        ASSERT_EQ(::raise(number), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty(); }, 5000));
        EXPECT_EQ(received.size(), 1);
        EXPECT_EQ(received.first().first().toInt(), number);
    }
}

} // namespace
