// A promise whose answer is queued for the main thread: ended as usual while the application runs,
// and no hang when the answer is still queued as the application object goes.
#include "Tavik/Core/Threads/MainThreadPromise.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QProcess>
#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr char answerChildSwitch[] = "TAVIK_MAIN_THREAD_PROMISE_CHILD";

// Outlives the application object, as a watcher does whose deferred deletion never ran.
std::unique_ptr<QFutureWatcher<int>> answerWatcher;

// Runs where the application object goes, once the events still queued were let go of: an answer
// that arrives now is deleted with the application's event queue, unrun.
void answerWhileTheApplicationGoes()
{
    const auto promise = tavik::startedMainThreadPromise<int>();
    answerWatcher = std::make_unique<QFutureWatcher<int>>();
    answerWatcher->setFuture(promise->future());
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [promise] {
            promise->addResult(1);
            promise->finish();
        },
        Qt::QueuedConnection);
}

} // namespace

TEST(MainThreadPromise, OneLetGoUnfinishedWhileTheApplicationRunsIsCancelled)
{
    QFuture<int> future;
    {
        const auto promise = tavik::startedMainThreadPromise<int>();
        future = promise->future();
        EXPECT_TRUE(future.isStarted());
        EXPECT_FALSE(future.isFinished());
    }
    EXPECT_TRUE(future.isCanceled());
    EXPECT_TRUE(future.isFinished());
}

TEST(MainThreadPromise, AnAnswerStillQueuedWhenTheApplicationObjectGoesLetsTheProcessEnd)
{
    if (qEnvironmentVariableIsSet(answerChildSwitch)) {
        qAddPostRoutine(answerWhileTheApplicationGoes);
        return;
    }
    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(answerChildSwitch), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=MainThreadPromise."
                                "AnAnswerStillQueuedWhenTheApplicationObjectGoesLetsTheProcessEnd")});
    ASSERT_TRUE(child.waitForStarted());
    // Bounds only a hang: a run that hangs stays for good.
    const bool ended = child.waitForFinished(60'000);
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the run hung on its way out";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
}
