#include <QCoreApplication>
#include <QFutureWatcher>
#include <QProcess>
#include <QPromise>
#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr char childSwitch[] = "TAVIK_QUEUED_ANSWER_CHILD";

// Outlives the application object, as a watcher does whose deferred deletion never ran.
std::unique_ptr<QFutureWatcher<int>> lateWatcher;

} // namespace

// The run of this test binary that the test below starts ends with an answer still queued: a call
// that owns an unfinished, watched promise. Such a run used to hang for good in the application
// object's destructor.
TEST(QueuedEventsAtExit, ARunThatEndsWithAnAnswerStillQueuedEnds)
{
    if (qEnvironmentVariableIsSet(childSwitch)) {
        auto promise = std::make_shared<QPromise<int>>();
        promise->start();
        lateWatcher = std::make_unique<QFutureWatcher<int>>();
        lateWatcher->setFuture(promise->future());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [promise]() { promise->finish(); }, Qt::QueuedConnection);
        return;
    }

    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childSwitch), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=QueuedEventsAtExit.ARunThatEndsWithAnAnswerStillQueuedEnds")});
    ASSERT_TRUE(child.waitForStarted());
    const bool ended = child.waitForFinished(30'000);
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the run hung on its way out";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
}
