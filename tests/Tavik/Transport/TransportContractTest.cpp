// The contract's records, sentences and question hooks, and the shell channel's delivery rules.
#include "Support/AwaitFuture.h"
#include "Support/FakeTerminalChannel.h"

#include "Tavik/Transport/EmbeddedTransportRegistry.h"
#include "Tavik/Transport/HostKeyQuestion.h"
#include "Tavik/Transport/Listing/RemoteEntry.h"
#include "Tavik/Transport/TransportError.h"

#include <QPromise>
#include <QSet>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>

using namespace tavik;
using tavik::test::awaitResult;
using tavik::test::FakeTerminalChannel;

// The sentence is checked through two ways out, localizedDescription() and what(), and both must
// give the same text for each kind.
TEST(TransportError, DescribesEachCaseAsOneSentence)
{
    struct Case {
        TransportError error;
        TransportError::Kind kind;
        QString description;
    };
    // An empty detail still leaves the prefix with its colon and blank, so the sentence is never
    // built differently for it. The "%1 %2" row would change if the detail were put in first and
    // the result then taken for a pattern again.
    const Case cases[] = {
        {TransportError::commandFailed(QStringLiteral("ls: 권한 없음")), TransportError::Kind::commandFailed,
         QStringLiteral("명령이 실패했다: ls: 권한 없음")},
        {TransportError::commandFailed(QString()), TransportError::Kind::commandFailed,
         QStringLiteral("명령이 실패했다: ")},
        // A payload that looks like a placeholder stays literal.
        {TransportError::commandFailed(QStringLiteral("%1 %2")), TransportError::Kind::commandFailed,
         QStringLiteral("명령이 실패했다: %1 %2")},
        {TransportError::launchFailed(QStringLiteral("sh")), TransportError::Kind::launchFailed,
         QStringLiteral("실행하지 못했다: sh")},
        {TransportError::notConnected(), TransportError::Kind::notConnected,
         QStringLiteral("서버에 연결되어 있지 않다.")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.localizedDescription(), c.description);
        // what() hands out plain bytes. Reading them as UTF-8 must give the Korean sentence back,
        // so an encoding that depends on the locale would fail here.
        EXPECT_EQ(QString::fromUtf8(c.error.what()), c.description);
    }
}

TEST(TransportError, TravelsThroughAFutureWithItsType)
{
    QPromise<int> promise;
    promise.start();
    // make_exception_ptr stores a copy by static type, here TransportError itself. The exception
    // is in place before result() is called, so nothing in this test waits for another thread.
    promise.setException(std::make_exception_ptr(TransportError::notConnected()));
    promise.finish();
    try {
        promise.future().result();
        // Reached only when result() returns normally. An exception of another type passes the
        // catch below and fails the test as uncaught, so losing the type on the way shows too.
        FAIL() << "no exception";
    } catch (const TransportError& e) {
        EXPECT_EQ(e.kind(), TransportError::Kind::notConnected);
    }
}

TEST(HostKeyQuestion, VerifyCommandNamesTheMatchingHostKeyFile)
{
    // The rows fix how a type is matched. ssh-ed25519 must match as a whole: "x-ssh-ed25519" and
    // the certificate type both fall back to the wildcard. For RSA a part of the text is enough,
    // as "x-rsa-cert" shows, and the three ECDSA curves share one file. Case counts, so "SSH-RSA"
    // falls back, as do an unknown and an empty type. The wildcard leaves it to the shell to find
    // the key files.
    const std::pair<const char*, const char*> cases[] = {
        {"ssh-ed25519", "ssh_host_ed25519_key.pub"},
        {"ecdsa-sha2-nistp256", "ssh_host_ecdsa_key.pub"},
        {"ecdsa-sha2-nistp384", "ssh_host_ecdsa_key.pub"},
        {"ecdsa-sha2-nistp521", "ssh_host_ecdsa_key.pub"},
        {"ssh-rsa", "ssh_host_rsa_key.pub"},
        {"rsa-sha2-512", "ssh_host_rsa_key.pub"},
        {"x-rsa-cert", "ssh_host_rsa_key.pub"},
        {"SSH-RSA", "ssh_host_*_key.pub"},
        {"SSH-ED25519", "ssh_host_*_key.pub"},
        {"ssh-dss", "ssh_host_*_key.pub"},
        {"x-ssh-ed25519", "ssh_host_*_key.pub"},
        {"ssh-ed25519-cert-v01@openssh.com", "ssh_host_*_key.pub"},
        {"", "ssh_host_*_key.pub"},
    };
    for (const auto& [type, file] : cases) {
        HostKeyQuestion question;
        question.keyType = QString::fromLatin1(type);
        EXPECT_EQ(question.verifyCommand(), QStringLiteral("ssh-keygen -lf /etc/ssh/") + QLatin1String(file))
            << type;
    }
}

TEST(HostKeyQuestion, EveryQuestionAndFieldHasItsOwnIdentity)
{
    HostKeyQuestion a;
    HostKeyQuestion b;
    // Nobody assigns these ids: default construction alone has to make a fresh one. With a fixed
    // default, two questions of equal content could not be told apart.
    EXPECT_NE(a.id, b.id);
    InteractivePrompt prompt;
    prompt.fields = {InteractivePrompt::Field{}, InteractivePrompt::Field{}};
    EXPECT_NE(prompt.fields[0].id, prompt.fields[1].id);
    EXPECT_NE(prompt.id, InteractivePrompt{}.id);
}

TEST(RemoteEntry, EqualityAndHashCoverEveryFieldAndTheLinkTarget)
{
    RemoteEntry base{QStringLiteral("bin"), RemoteEntry::Kind::symlink(QStringLiteral("usr/bin")), 7,
                     QDateTime::fromSecsSinceEpoch(100, Qt::UTC), QStringLiteral("lrwxrwxrwx")};
    // Each variant changes one thing in base: where the link points, whether a target is known,
    // whether there is a date, or the kind itself. A comparison that skipped one of these would
    // make that variant equal to base.
    RemoteEntry otherTarget = base;
    otherTarget.kind = RemoteEntry::Kind::symlink(QStringLiteral("usr/sbin"));
    RemoteEntry noTarget = base;
    noTarget.kind = RemoteEntry::Kind::symlink(std::nullopt);
    RemoteEntry noDate = base;
    noDate.modified.reset();
    RemoteEntry file = base;
    file.kind = RemoteEntry::Kind::file();

    const QList<RemoteEntry> all{base, otherTarget, noTarget, noDate, file};
    QSet<RemoteEntry> set(all.begin(), all.end());
    // A set merges entries only when they compare equal, so five entries stay five even if two
    // hashes happen to collide.
    EXPECT_EQ(set.size(), all.size());
    for (int i = 0; i < all.size(); ++i) {
        // Each pair is compared in both orders and each entry with itself, so equality must hold
        // on the diagonal, nowhere else, and the same way round from either side.
        for (int j = 0; j < all.size(); ++j)
            EXPECT_EQ(all[i] == all[j], i == j) << i << " " << j;
    }
    RemoteEntry copy = base;
    EXPECT_EQ(copy, base);
    // Equal entries must hash alike, or a set would look for a copy in the wrong bucket and miss
    // it.
    EXPECT_EQ(qHash(copy), qHash(base));
    EXPECT_EQ(base.id(), QStringLiteral("bin"));
    EXPECT_FALSE(RemoteEntry::Kind::file().target().has_value());
}

// ---- TerminalChannel delivery ----------------------------------------------------------------

TEST(TerminalChannel, OutputBeforeTheHandlerIsSetIsReplayedInOrder)
{
    auto channel = FakeTerminalChannel::create();
    channel->outputNow("Last login\r\n");
    channel->outputNow("$ ");
    QByteArray seen;
    // The bar after each chunk makes the chunk borders visible: held output comes back as the two
    // pieces it arrived in, not joined into one. The next line checks without running the event
    // loop, so the replay has to happen inside setOnOutput.
    channel->setOnOutput([&](const QByteArray& bytes) { seen += bytes + '|'; });
    EXPECT_EQ(seen, QByteArray("Last login\r\n|$ |"));
    channel->outputNow("ls");
    EXPECT_EQ(seen, QByteArray("Last login\r\n|$ |ls|"));
}

TEST(TerminalChannel, QueuedOutputThatArrivesBeforeBindingIsKept)
{
    auto channel = FakeTerminalChannel::create();
    channel->emitOutput("a");
    channel->emitOutput("b");
    // Running the event loop here delivers "a" and "b" while no handler is set. The channel itself
    // must then hold them; they are no longer just waiting in the event queue.
    QCoreApplication::processEvents();
    QByteArray seen;
    channel->setOnOutput([&](const QByteArray& bytes) { seen += bytes; });
    channel->emitOutput("c");
    // "c" comes through the event loop, so the test has to wait for it. The length is awaited
    // first and the order compared afterwards.
    ASSERT_TRUE(tavik::test::processEventsUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, QByteArray("abc"));
}

TEST(TerminalChannel, ClosingMessageComesOnceAndAfterHeldOutput)
{
    auto channel = FakeTerminalChannel::create();
    QStringList events;
    channel->setOnClose([&](const QString& message) { events << QStringLiteral("close:") + message; });
    channel->outputNow("early");
    // The close handler is already set, but "early" still waits for an output handler, so the
    // message has to wait behind it. The second call changes nothing: the first message is the one
    // that gets delivered.
    channel->closeNow(QStringLiteral("연결이 닫혔습니다."));
    channel->closeNow(QStringLiteral("두 번째"));
    EXPECT_TRUE(events.isEmpty()) << "close must not overtake output nobody has seen yet";
    // The channel counts as ended at once, even though its closing message has not been handed
    // over yet.
    EXPECT_TRUE(channel->hasEnded());
    // Setting the output handler releases both in one go: first the held bytes, then the closing
    // message.
    channel->setOnOutput([&](const QByteArray& bytes) { events << QString::fromUtf8(bytes); });
    EXPECT_EQ(events, (QStringList{QStringLiteral("early"), QStringLiteral("close:연결이 닫혔습니다.")}));
    // After the closing message has gone out, neither output nor another close gets through, so
    // the list stays at its two events.
    channel->outputNow("late");
    channel->closeNow(QStringLiteral("세 번째"));
    EXPECT_EQ(events.size(), 2);
}

TEST(TerminalChannel, CloseBeforeItsHandlerIsHeldUntilSet)
{
    auto channel = FakeTerminalChannel::create();
    // With an output handler in place there is no held output to wait for, so only the missing
    // close handler delays the message.
    channel->setOnOutput([](const QByteArray&) {});
    channel->closeNow(QStringLiteral("셸이 종료되었습니다. (종료 코드: 0)"));
    QStringList closes;
    channel->setOnClose([&](const QString& message) { closes << message; });
    EXPECT_EQ(closes, QStringList{QStringLiteral("셸이 종료되었습니다. (종료 코드: 0)")});
    // The message is handed over once per channel, not once per handler: a second handler set
    // afterwards hears nothing.
    channel->setOnClose([&](const QString& message) { closes << message; });
    EXPECT_EQ(closes.size(), 1);
}

TEST(TerminalChannel, OutputAfterTheHolderUnbindsIsDropped)
{
    auto channel = FakeTerminalChannel::create();
    QByteArray seen;
    channel->setOnOutput([&](const QByteArray& bytes) { seen += bytes; });
    // Setting nullptr is not the same as never having set a handler. Before the first handler
    // output is held; after unbinding it is dropped, so "lost" must not be replayed to the handler
    // set next.
    channel->setOnOutput(nullptr);
    channel->outputNow("lost");
    channel->setOnOutput([&](const QByteArray& bytes) { seen += bytes; });
    channel->outputNow("kept");
    EXPECT_EQ(seen, QByteArray("kept"));
}

TEST(TerminalChannel, FakeCloseReportsOnceAndIgnoresLaterWrites)
{
    auto channel = FakeTerminalChannel::create();
    QStringList closes;
    channel->setOnOutput([](const QByteArray&) {});
    channel->setOnClose([&](const QString& message) { closes << message; });
    channel->write("before");
    channel->resize(100, 30);
    channel->close();
    channel->close();
    channel->write("after");
    ASSERT_TRUE(tavik::test::processEventsUntil([&] { return !closes.isEmpty(); }));
    // One more turn of the event loop gives a second closing message, from the second close(), the
    // chance to show up before the list is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(closes, QStringList{QStringLiteral("연결이 닫혔습니다.")});
    EXPECT_EQ(channel->written(), QByteArray("before"));
    EXPECT_EQ(channel->resizes(), (QList<QPair<int, int>>{{100, 30}}));
    // Both calls are counted although only one message came, so a test can tell how often its
    // subject called close().
    EXPECT_EQ(channel->closeCalls(), 2);
}

// ---- registry questions ----------------------------------------------------------------------

class RegistryQuestions : public ::testing::Test {
protected:
    // The hooks are static and outlive a test, while the lambdas below capture the test's locals
    // by reference. Left in place, a hook would be called with references to a stack frame that is
    // gone, and the test of the unset hooks would depend on the order of the tests.
    void TearDown() override
    {
        EmbeddedTransportRegistry::hostKeyDecision = nullptr;
        EmbeddedTransportRegistry::interactivePrompt = nullptr;
    }
};

TEST_F(RegistryQuestions, UnsetHooksRefuseAndCancel)
{
    // With nobody to ask, the future must still finish, and with the answer that does not go
    // ahead: false for the host key, nullopt for the prompt. nullopt differs from an empty list,
    // which would be an answer.
    EXPECT_FALSE(awaitResult(EmbeddedTransportRegistry::askHostKeyDecision(HostKeyQuestion{})));
    EXPECT_EQ(awaitResult(EmbeddedTransportRegistry::askInteractivePrompt(InteractivePrompt{})),
              std::nullopt);
}

TEST_F(RegistryQuestions, AnswerGivenLaterOnTheMainThreadIsForwardedOnce)
{
    // Kept outside the hook so that the answer can be given long after the hook has returned, as
    // when a user takes time to decide.
    std::shared_ptr<QPromise<bool>> sheet;
    HostKeyQuestion seen;
    int asked = 0;
    EmbeddedTransportRegistry::hostKeyDecision = [&](const HostKeyQuestion& question) {
        ++asked;
        seen = question;
        // The question is asked from another thread below, so this holds only if the registry
        // moves the call to the main thread.
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        sheet = std::make_shared<QPromise<bool>>();
        sheet->start();
        return sheet->future();
    };
    HostKeyQuestion question;
    question.host = QStringLiteral("db1");
    question.kind = HostKeyQuestion::Kind::changed;

    // Asked from a connecting thread, as the transport does.
    QFuture<bool> answer;
    std::thread connecting([&] { answer = EmbeddedTransportRegistry::askHostKeyDecision(question); });
    // The main thread is blocked here and runs no events, so the join returns only because asking
    // does not wait for the hook or its answer. The hook gets its turn in the event loop on the
    // next line.
    connecting.join();
    ASSERT_TRUE(tavik::test::processEventsUntil([&] { return sheet != nullptr; }));
    EXPECT_EQ(seen, question);
    // The hook has returned its future, but that future has no result yet, so the asker's must
    // still be open.
    EXPECT_FALSE(answer.isFinished());
    sheet->addResult(true);
    sheet->finish();
    EXPECT_TRUE(awaitResult(answer));
    EXPECT_EQ(answer.resultCount(), 1);
    EXPECT_EQ(asked, 1);
}

TEST_F(RegistryQuestions, DismissedFailedOrThrowingHooksCountAsRefusal)
{
    // A sheet dropped without an answer cancels its promise.
    EmbeddedTransportRegistry::hostKeyDecision = [](const HostKeyQuestion&) {
        QPromise<bool> dropped;
        dropped.start();
        return dropped.future();
    };
    // The hook's future ends without a result, so the false has to come from the registry.
    EXPECT_FALSE(awaitResult(EmbeddedTransportRegistry::askHostKeyDecision(HostKeyQuestion{})));

    // The return type is spelled out because the body only throws: it would be deduced as void,
    // which does not fit the hook. Here the failure comes before there is any future to watch.
    EmbeddedTransportRegistry::hostKeyDecision = [](const HostKeyQuestion&) -> QFuture<bool> {
        throw std::runtime_error("sheet host gone");
    };
    EXPECT_FALSE(awaitResult(EmbeddedTransportRegistry::askHostKeyDecision(HostKeyQuestion{})));

    EmbeddedTransportRegistry::interactivePrompt = [](const InteractivePrompt&) {
        QPromise<std::optional<QStringList>> failing;
        failing.start();
        // The failure sits inside the hook's future this time. It must reach the asker as nullopt
        // and not be thrown again when the answer is read.
        failing.setException(std::make_exception_ptr(std::runtime_error("boom")));
        failing.finish();
        return failing.future();
    };
    EXPECT_EQ(awaitResult(EmbeddedTransportRegistry::askInteractivePrompt(InteractivePrompt{})),
              std::nullopt);
}

TEST_F(RegistryQuestions, AQuestionTheAskerTakesBackIsTakenBackFromTheHook)
{
    // A connection that ends while its question waits cancels the future it holds: the sheet's
    // future is cancelled too, or, taken back before it reached the main thread, never asked.
    QList<std::shared_ptr<QPromise<std::optional<QStringList>>>> sheets;
    EmbeddedTransportRegistry::interactivePrompt = [&](const InteractivePrompt&) {
        auto sheet = std::make_shared<QPromise<std::optional<QStringList>>>();
        sheet->start();
        // The list keeps the promise alive. A promise destroyed unfinished cancels its own future,
        // and the check for a cancelled sheet would then prove nothing.
        sheets.append(sheet);
        return sheet->future();
    };
    enum class When { beforeAsked, whileShown };
    for (const When when : {When::beforeAsked, When::whileShown}) {
        SCOPED_TRACE(when == When::beforeAsked ? "before it was asked" : "while it is shown");
        sheets.clear();
        QFuture<std::optional<QStringList>> answer;
        std::thread connecting(
            [&] { answer = EmbeddedTransportRegistry::askInteractivePrompt(InteractivePrompt{}); });
        // No events have run on the main thread by now, so the hook has not been called yet. The
        // case "beforeAsked" goes straight on to cancel from here; the other first lets the hook
        // run.
        connecting.join();
        if (when == When::whileShown) {
            ASSERT_TRUE(tavik::test::processEventsUntil([&] { return !sheets.isEmpty(); }));
        }
        answer.cancel();
        // cancel() only marks the future; finishing it is left to the registry. Waiting also runs
        // the event loop, so a question still on its way to the hook would arrive now and show up
        // in the list.
        ASSERT_TRUE(tavik::test::processEventsUntil([&] { return answer.isFinished(); }));
        if (when == When::beforeAsked) {
            EXPECT_TRUE(sheets.isEmpty());
        } else {
            ASSERT_EQ(sheets.size(), 1);
            EXPECT_TRUE(sheets.front()->isCanceled());
        }
        // The answer stays cancelled for the asker instead of turning into an ordinary nullopt
        // result.
        EXPECT_TRUE(answer.isCanceled());
        for (const auto& sheet : sheets)
            sheet->finish();
    }
}

TEST_F(RegistryQuestions, PromptAnswersArriveInFieldOrder)
{
    EmbeddedTransportRegistry::interactivePrompt = [](const InteractivePrompt& prompt) {
        QStringList answers;
        for (const auto& field : prompt.fields)
            answers << field.label.toUpper();
        // The answers carry no field ids, so their place in the list is all that ties them to the
        // fields. The future is already finished when the hook returns it, so an answer given at
        // once must be forwarded as well.
        return QtFuture::makeReadyFuture(std::optional<QStringList>(answers));
    };
    InteractivePrompt prompt;
    prompt.fields = {{QUuid::createUuid(), QStringLiteral("otp"), true},
                     {QUuid::createUuid(), QStringLiteral("pin"), true}};
    EXPECT_EQ(awaitResult(EmbeddedTransportRegistry::askInteractivePrompt(prompt)),
              std::optional<QStringList>(QStringList{QStringLiteral("OTP"), QStringLiteral("PIN")}));
}
