#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/Transport/Serial/SerialLineConfig.h"

#include "Support/AwaitFuture.h"
#include "Support/FakeTerminalChannel.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace tavik {
namespace {

using test::FakeTerminalChannel;

// The model's engine must look exactly like an engine that was fed `bytes` alone: same cells
// (characters and colours) and same cursor.
void expectEngineFedExactly(const VTEngine& engine, const QByteArray& bytes)
{
    VTEngine reference(engine.rows(), engine.columns());
    reference.feed(bytes);
    EXPECT_EQ(engine.buffer(), reference.buffer());
    EXPECT_EQ(engine.scrollback().size(), reference.scrollback().size());
    EXPECT_EQ(engine.cursorRow(), reference.cursorRow());
    EXPECT_EQ(engine.cursorColumn(), reference.cursorColumn());
}

// Counts emissions of one signal (QtTest is not linked into these tests).
struct SignalCount {
    template <typename Signal> SignalCount(TerminalModel* model, Signal signal)
    {
        QObject::connect(model, signal, model, [this] { ++count; });
    }
    int count = 0;
};

struct Recorded {
    QList<QByteArray> outputs;
    QList<QPair<QByteArray, bool>> inputs;
    QStringList directories;
};

void record(TerminalModel& model, Recorded& into)
{
    model.onOutput = [&into](const QByteArray& bytes) { into.outputs.append(bytes); };
    model.onInput = [&into](const QByteArray& bytes, bool secret) { into.inputs.append({bytes, secret}); };
    model.onDirectoryChanged = [&into](const QString& path) { into.directories.append(path); };
}

TEST(TerminalModelLines, AreByteExact)
{
    const QByteArray reconnect =
        QByteArray::fromHex("0d0a1b5b39306d") +
        "\xe2\x94\x80\xe2\x94\x80 "
        "\xeb\x8b\xa4\xec\x8b\x9c \xec\xa0\x91\xec\x86\x8d \xe2\x94\x80\xe2\x94\x80" +
        QByteArray::fromHex("1b5b306d0d0a");
    EXPECT_EQ(TerminalModel::reconnectLine(), reconnect);
    EXPECT_EQ(TerminalModel::reconnectLine().size(), 40);

    const QByteArray closing = QByteArray::fromHex("0d0a1b5b39306d") + "\xe2\x94\x80\xe2\x94\x80 " +
                               QStringLiteral("연결이 닫혔습니다.").toUtf8() + " \xe2\x94\x80\xe2\x94\x80" +
                               QByteArray::fromHex("1b5b306d0d0a");
    EXPECT_EQ(TerminalModel::closingLine(QStringLiteral("연결이 닫혔습니다.")), closing);
    EXPECT_EQ(TerminalModel::closingLine(QString()),
              QByteArray("\r\n\x1b[90m\xe2\x94\x80\xe2\x94\x80  \xe2\x94\x80\xe2\x94\x80\x1b[0m\r\n"));
}

TEST(TerminalModel, FreshModelIsIdleWithTheStandardSize)
{
    TerminalModel model;
    EXPECT_EQ(model.engine().rows(), 24);
    EXPECT_EQ(model.engine().columns(), 80);
    EXPECT_FALSE(model.isRunning());
    EXPECT_FALSE(model.exitCode().has_value());
    EXPECT_TRUE(model.composing().isEmpty());
    EXPECT_EQ(model.inputRevision(), 0);
}

TEST(TerminalModel, ChannelLifecycleMarksEachStreamWithGreyLines)
{
    TerminalModel model;
    Recorded seen;
    record(model, seen);
    SignalCount running(&model, &TerminalModel::isRunningChanged);

    auto first = FakeTerminalChannel::create();
    model.startChannel(first);
    EXPECT_TRUE(model.isRunning());
    EXPECT_EQ(running.count, 1);

    // The engine has consumed a chunk before the observer sees it.
    QStringList screenAtCallback;
    model.onOutput = [&](const QByteArray& bytes) {
        seen.outputs.append(bytes);
        screenAtCallback.append(model.engine().currentLineText());
    };
    first->outputNow("$ ");
    first->outputNow("ls\r\n");
    EXPECT_EQ(seen.outputs, (QList<QByteArray>{"$ ", "ls\r\n"}));
    EXPECT_EQ(screenAtCallback.first(), QStringLiteral("$"));

    first->closeNow(QStringLiteral("셸이 종료되었습니다. (종료 코드: 3)"));
    EXPECT_FALSE(model.isRunning());
    ASSERT_TRUE(model.exitCode().has_value());
    EXPECT_EQ(*model.exitCode(), 1);
    EXPECT_EQ(seen.outputs.size(), 2) << "the closing line never reaches onOutput";
    const QByteArray firstStream =
        "$ ls\r\n" + TerminalModel::closingLine(QStringLiteral("셸이 종료되었습니다. (종료 코드: 3)"));
    expectEngineFedExactly(model.engine(), firstStream);

    auto second = FakeTerminalChannel::create();
    model.startChannel(second);
    EXPECT_TRUE(model.isRunning());
    EXPECT_FALSE(model.exitCode().has_value());
    second->outputNow("again");
    expectEngineFedExactly(model.engine(), firstStream + TerminalModel::reconnectLine() + "again");
    EXPECT_EQ(seen.outputs.last(), QByteArray("again"));
}

// A paste goes bracketed exactly while the program has asked for it (mode 2004), which a full reset
// forgets and a soft one keeps, as in xterm; an end mark inside the text can never end it early.
TEST(TerminalModel, PasteIsBracketedWhileTheProgramAsksForIt)
{
    TerminalModel model;
    auto channel = FakeTerminalChannel::create();
    model.startChannel(channel);
    const QString text = QStringLiteral("ls\x1b[201~\nrm x\n");
    const QByteArray plain = "ls [201~\rrm x\r";
    const QByteArray bracketed = "\x1b[200~" + plain + "\x1b[201~";
    const struct {
        const char* output;
        QByteArray written;
    } steps[] = {
        {"$ ", plain},
        {"\x1b[?2004h$ ", bracketed},
        {"\x1b[!p", bracketed},
        {"\x1b[?1;2004;1049h", bracketed},
        {"\x1b[?2004l", plain},
        {"\x1b[?2004h\x1b"
         "c",
         plain},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::PrintToString(std::string(step.output)));
        channel->outputNow(step.output);
        const qsizetype before = channel->written().size();
        model.paste(text);
        EXPECT_EQ(channel->written().mid(before), step.written);
    }
}

TEST(TerminalModel, FirstStartWritesNoReconnectLine)
{
    TerminalModel model;
    auto channel = FakeTerminalChannel::create();
    model.startChannel(channel);
    channel->outputNow("hello");
    expectEngineFedExactly(model.engine(), "hello");
}

// A shell that ended before it was bound (a nologin or git-only account prints a line and exits;
// a busy main thread binds late): binding it shows its output and its end, and the terminal is not
// left running, so a reconnect is possible.
TEST(TerminalModel, AStreamThatEndedBeforeItWasBoundEndsTheTerminal)
{
    TerminalModel model;
    SignalCount exits(&model, &TerminalModel::exitCodeChanged);
    auto channel = FakeTerminalChannel::create();
    channel->outputNow("This account is currently not available.\r\n");
    channel->closeNow(QStringLiteral("셸이 종료되었습니다. (종료 코드: 1)"));
    model.startChannel(channel);
    EXPECT_FALSE(model.isRunning());
    ASSERT_TRUE(model.exitCode().has_value());
    EXPECT_EQ(exits.count, 1);
    expectEngineFedExactly(model.engine(), "This account is currently not available.\r\n" +
                                               TerminalModel::closingLine(
                                                   QStringLiteral("셸이 종료되었습니다. (종료 코드: 1)")));
    // And a new stream can be bound at once.
    auto next = FakeTerminalChannel::create();
    model.startChannel(next);
    EXPECT_TRUE(model.isRunning());
    EXPECT_FALSE(model.exitCode().has_value());
}

TEST(TerminalModel, StartWhileRunningLeavesTheNewChannelAlone)
{
    TerminalModel model;
    auto running = FakeTerminalChannel::create();
    auto intruder = FakeTerminalChannel::create();
    model.startChannel(running);
    model.startChannel(intruder);

    EXPECT_FALSE(static_cast<bool>(intruder->onOutput()));
    EXPECT_FALSE(static_cast<bool>(intruder->onClose()));
    EXPECT_EQ(intruder->closeCalls(), 0);
    model.send(QStringLiteral("x"));
    EXPECT_EQ(running->written(), QByteArray("x"));
    EXPECT_TRUE(intruder->writes().isEmpty());
}

TEST(TerminalModel, WritesReachObserverThenStreamAndCountRevisions)
{
    TerminalModel model;
    Recorded seen;
    record(model, seen);
    SignalCount revisions(&model, &TerminalModel::inputRevisionChanged);

    model.write("dropped", false);
    EXPECT_TRUE(seen.inputs.isEmpty());
    EXPECT_EQ(model.inputRevision(), 0);
    EXPECT_EQ(revisions.count, 0);

    auto channel = FakeTerminalChannel::create();
    model.startChannel(channel);
    // The observer sees each chunk before the stream does.
    QList<qsizetype> writesSeenByObserver;
    model.onInput = [&](const QByteArray& bytes, bool secret) {
        seen.inputs.append({bytes, secret});
        writesSeenByObserver.append(channel->writes().size());
    };
    model.write("pass\r", true);
    model.send(QStringLiteral("한글\n"));
    model.send(QByteArray("\x1b[A", 3));

    EXPECT_EQ(seen.inputs,
              (QList<QPair<QByteArray, bool>>{
                  {"pass\r", true}, {QStringLiteral("한글\n").toUtf8(), false}, {"\x1b[A", false}}));
    EXPECT_EQ(channel->written(), QByteArray("pass\r") + QStringLiteral("한글\n").toUtf8() + "\x1b[A");
    EXPECT_EQ(writesSeenByObserver, (QList<qsizetype>{0, 1, 2}));
    EXPECT_EQ(model.inputRevision(), 3);
    EXPECT_EQ(revisions.count, 3);

    channel->closeNow(QStringLiteral("연결이 닫혔습니다."));
    model.write("late", false);
    EXPECT_EQ(model.inputRevision(), 3);
    EXPECT_EQ(seen.inputs.size(), 3);
}

// Input typed while a connection is made reaches the shell that opens, in order and with its
// secret flags, ahead of what follows; a connection that fails, is given up or opens an ended
// stream drops all of it, and a terminal whose stream has ended holds nothing.
TEST(TerminalModel, InputTypedWhileConnectingReachesTheShellWholeOrNotAtAll)
{
    using Steps = std::function<void(TerminalModel&)>;
    struct Case {
        const char* what;
        Steps whileConnecting;
        std::shared_ptr<FakeTerminalChannel> (*shell)();
        QList<QPair<QByteArray, bool>> sent;
    };
    const auto openShell = [] { return FakeTerminalChannel::create(); };
    const auto endedShell = [] {
        auto shell = FakeTerminalChannel::create();
        shell->closeNow(QStringLiteral("셸이 종료되었습니다. (종료 코드: 1)"));
        return shell;
    };
    const QByteArray almostAll(TerminalModel::heldInputLimit - 1, 'a');
    const Case cases[] = {
        {"the shell opens",
         [](TerminalModel& model) {
             model.send(QStringLiteral("tou"));
             model.write("pw\r", true);
             model.send(QStringLiteral("ch 한\r"));
         },
         openShell,
         {{"tou", false}, {"pw\r", true}, {QStringLiteral("ch 한\r").toUtf8(), false}}},
        {"the connection fails",
         [](TerminalModel& model) {
             model.send(QStringLiteral("rm stale"));
             model.dropHeldInput();
             model.send(QStringLiteral("after the failure"));
         },
         openShell,
         {}},
        {"the connection is given up",
         [](TerminalModel& model) {
             model.send(QStringLiteral("rm stale"));
             model.terminate();
         },
         openShell,
         {}},
        {"the serial device does not open",
         [](TerminalModel& model) {
             model.send(QStringLiteral("rm stale"));
             ASSERT_TRUE(model.startSerial(QStringLiteral("/dev/does-not-exist"), SerialLineConfig{}));
         },
         openShell,
         {}},
        {"the shell ended before it was bound",
         [](TerminalModel& model) { model.send(QStringLiteral("rm stale")); },
         endedShell,
         {}},
        {"a question came up and was answered",
         [](TerminalModel& model) {
             model.send(QStringLiteral("touch before\r"));
             model.setAskedElsewhere(true);
             model.send(QStringLiteral("pass phrase\r"));
             model.setAskedElsewhere(false);
             model.send(QStringLiteral("ls\r"));
         },
         openShell,
         {{"ls\r", false}}},
        {"a letter woke the ended terminal",
         [](TerminalModel& model) {
             model.dropWakingKeys("t", 1);
             model.type("ouch a; touch b", 1);
             model.type("\rls\r", 1);
         },
         openShell,
         {{"ls\r", false}}},
        {"Return woke the ended terminal",
         [](TerminalModel& model) {
             model.dropWakingKeys("\r", 1);
             model.type("ls\r", 1);
         },
         openShell,
         {{"ls\r", false}}},
        {"the line a letter began was interrupted",
         [](TerminalModel& model) {
             model.dropWakingKeys("t", 1);
             model.type("ouch a", 1);
             model.type("\x03", 1);
             model.type("ls\r", 1);
         },
         openShell,
         {{"ls\r", false}}},
        {"a line typed after a pause in the line a letter began",
         [](TerminalModel& model) {
             model.dropWakingKeys("t", 1);
             model.type("ouch a", 1);
             model.type("ls\r", 2);
         },
         openShell,
         {{"ls\r", false}}},
        {"the keys pass the bound",
         [&almostAll](TerminalModel& model) {
             model.send(almostAll);
             model.send(QByteArray("bc"));
             model.send(QByteArray("\r"));
         },
         openShell,
         {{almostAll, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TerminalModel model;
        Recorded seen;
        record(model, seen);
        model.holdInput();
        c.whileConnecting(model);
        EXPECT_TRUE(seen.inputs.isEmpty()) << "nothing is recorded before it is sent";
        const auto shell = c.shell();
        model.startChannel(shell);
        QByteArray sent;
        for (const auto& [bytes, secret] : c.sent)
            sent += bytes;
        EXPECT_EQ(shell->written(), sent);
        EXPECT_EQ(seen.inputs, c.sent);
        EXPECT_EQ(model.inputRevision(), c.sent.size());

        // Nothing held is sent twice, and a later stream gets none of it.
        if (model.isRunning()) {
            model.send(QStringLiteral("next"));
            EXPECT_EQ(shell->written(), sent + "next");
            shell->closeNow(QStringLiteral("연결이 닫혔습니다."));
        }
        model.send(QStringLiteral("typed at an ended terminal"));
        const auto later = FakeTerminalChannel::create();
        model.startChannel(later);
        EXPECT_TRUE(later->written().isEmpty()) << later->written().toStdString();
    }
}

// A line whose start went nowhere drops up to its end also once the new shell runs: a shell that
// opens while it is typed gets none of it, and the next line whole. The line ends at its line end or
// with the first key of a later burst, typed after a pause: the first command typed once the shell
// is up reaches it, however long after the waking key and whatever took the keys in between. A
// disconnect on purpose ends the line.
TEST(TerminalModel, TheRestOfALineWhoseStartWentNowhereNeverReachesTheShell)
{
    TerminalModel model;
    model.holdInput();
    model.dropWakingKeys("t", 7);
    model.type("ouch a", 7);
    EXPECT_TRUE(model.dropsRestOfLine());
    const auto shell = FakeTerminalChannel::create();
    model.startChannel(shell);
    model.type("; touch b", 7);
    model.type("\rl", 7);
    model.type("s\r", 7);
    EXPECT_EQ(shell->written(), "ls\r");
    EXPECT_FALSE(model.dropsRestOfLine());

    // Woken by a letter, the rest of whose line went elsewhere (a question took it), and the next
    // burst typed into the shell once it is up.
    model.dropWakingKeys("x", 8);
    EXPECT_TRUE(model.dropsRestOfLine());
    model.type("pwd\r", 9);
    EXPECT_EQ(shell->written(), "ls\rpwd\r");
    EXPECT_FALSE(model.dropsRestOfLine());

    // Only keys are cut: what the application sends for the user is a whole line of its own.
    model.dropWakingKeys("x", 10);
    model.send(QStringLiteral("id\r"));
    EXPECT_EQ(shell->written(), "ls\rpwd\rid\r");
    model.terminate();
    EXPECT_FALSE(model.dropsRestOfLine());
}

// The terminal says, in a grey line of its own, what it did not send: the line that woke it, keys
// typed while connecting that a failure, a disconnect or a question dropped, and keys typed while
// nothing runs. Once for each such line, never to the shell or the console's record.
TEST(TerminalModel, SaysWhatItDidNotSend)
{
    const QString woke = QStringLiteral("다시 접속하게 한 키와 그 줄의 나머지는 보내지 않습니다");
    const QString held = QStringLiteral("접속하는 동안 친 키는 보내지 않았습니다");
    const QString notRunning = QStringLiteral("연결되어 있지 않아 친 키를 보내지 않았습니다");
    using Steps = std::function<void(TerminalModel&)>;
    struct Case {
        const char* what;
        Steps steps;
        QStringList told;
    };
    const Case cases[] = {
        {"a letter wakes it, and every key of the line wakes it again",
         [](TerminalModel& model) {
             model.dropWakingKeys("t", 1);
             model.dropWakingKeys("o", 1);
             model.dropWakingKeys("\r", 1);
             model.dropWakingKeys("l", 2);
         },
         {woke, woke}},
        {"Return wakes it", [](TerminalModel& model) { model.dropWakingKeys("\r", 1); }, {}},
        {"the connection fails with keys held",
         [](TerminalModel& model) {
             model.holdInput();
             model.type("ls\r", 1);
             model.dropHeldInput();
         },
         {held}},
        {"the connection fails with nothing held",
         [](TerminalModel& model) {
             model.holdInput();
             model.dropHeldInput();
         },
         {}},
        {"a question comes up over keys held, and more reach the terminal while it is up",
         [](TerminalModel& model) {
             model.holdInput();
             model.type("ls\r", 1);
             model.setAskedElsewhere(true);
             model.type("pass\r", 1);
             model.setAskedElsewhere(false);
             model.type("pwd\r", 2);
         },
         {held}},
        {"keys reach the terminal while a question is up",
         [](TerminalModel& model) {
             model.holdInput();
             model.setAskedElsewhere(true);
             model.type("pass", 1);
             model.type("\r", 1);
         },
         {held}},
        {"keys are typed while nothing runs, in two bursts",
         [](TerminalModel& model) {
             model.type("l", 1);
             model.type("s\r", 1);
             model.type("x", 2);
             model.send(QStringLiteral("sent for the user"));
         },
         {notRunning, notRunning}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TerminalModel model;
        Recorded seen;
        record(model, seen);
        c.steps(model);
        QByteArray told;
        for (const QString& notice : c.told)
            told += TerminalModel::noticeLine(notice);
        expectEngineFedExactly(model.engine(), told);
        EXPECT_TRUE(seen.outputs.isEmpty());
        EXPECT_TRUE(seen.inputs.isEmpty());
    }
    EXPECT_EQ(TerminalModel::noticeLine(woke), TerminalModel::closingLine(woke));
}

TEST(TerminalModel, ResizeAlwaysTellsABoundChannel)
{
    TerminalModel model;
    model.resize(30, 100); // nothing bound: engine only
    EXPECT_EQ(model.engine().rows(), 30);
    EXPECT_EQ(model.engine().columns(), 100);

    auto channel = FakeTerminalChannel::create();
    model.startChannel(channel);
    model.resize(30, 100); // unchanged size
    model.resize(40, 120);
    EXPECT_EQ(channel->resizes(), (QList<QPair<int, int>>{{100, 30}, {120, 40}}));
    EXPECT_EQ(model.engine().rows(), 40);
    EXPECT_EQ(model.engine().columns(), 120);
}

TEST(TerminalModel, TerminateClosesAndTheLateReportStillShowsTheClosingLine)
{
    TerminalModel model;
    Recorded seen;
    record(model, seen);
    auto channel = FakeTerminalChannel::create();
    model.startChannel(channel);
    channel->outputNow("prompt$ ");

    model.terminate();
    EXPECT_FALSE(model.isRunning());
    EXPECT_FALSE(model.exitCode().has_value());
    EXPECT_EQ(channel->closeCalls(), 1);
    model.write("after", false);
    EXPECT_TRUE(channel->writes().isEmpty());

    ASSERT_TRUE(test::processEventsUntil([&] { return model.exitCode().has_value(); }));
    EXPECT_EQ(*model.exitCode(), 1);
    expectEngineFedExactly(model.engine(),
                           "prompt$ " + TerminalModel::closingLine(QStringLiteral("연결이 닫혔습니다.")));
    EXPECT_EQ(seen.outputs, QList<QByteArray>{"prompt$ "});
}

TEST(TerminalModel, ADroppedChannelNeverEndsOrMixesIntoALaterStream)
{
    TerminalModel model;
    Recorded seen;
    record(model, seen);
    auto old = FakeTerminalChannel::create();
    model.startChannel(old);
    model.terminate();
    // The old channel's close is still on its way when the new stream starts.
    auto fresh = FakeTerminalChannel::create();
    model.startChannel(fresh);
    fresh->outputNow("new");

    old->outputNow("stale output");
    old->closeNow(QStringLiteral("연결이 닫혔습니다."));
    test::processEventsUntil([] { return false; }, std::chrono::milliseconds(30));

    EXPECT_TRUE(model.isRunning());
    EXPECT_FALSE(model.exitCode().has_value());
    EXPECT_EQ(seen.outputs, QList<QByteArray>{"new"});
    expectEngineFedExactly(model.engine(), "new");
    model.send(QStringLiteral("ok"));
    EXPECT_EQ(fresh->written(), QByteArray("ok"));
}

TEST(TerminalModel, ForwardsDirectoryReportsOfAChannelAndOutlivesNothing)
{
    auto model = std::make_unique<TerminalModel>();
    Recorded seen;
    record(*model, seen);
    auto channel = FakeTerminalChannel::create();
    model->startChannel(channel);
    channel->outputNow("\x1b]7;file://host/srv/www\x07");
    EXPECT_EQ(seen.directories, QStringList{QStringLiteral("/srv/www")});

    model.reset();
    // Reports reaching a released model are dropped without touching it.
    channel->outputNow("more");
    channel->closeNow(QStringLiteral("연결이 닫혔습니다."));
    EXPECT_EQ(channel->closeCalls(), 0) << "releasing the model closes nothing";
    EXPECT_EQ(seen.outputs.size(), 1);
}

TEST(TerminalModel, ComposingNotifiesOnlyOnChange)
{
    TerminalModel model;
    SignalCount spy(&model, &TerminalModel::composingChanged);
    model.setComposing(QStringLiteral("ㅎ"));
    model.setComposing(QStringLiteral("ㅎ"));
    model.setComposing(QStringLiteral("한"));
    model.setComposing(QString());
    EXPECT_EQ(spy.count, 3);
    EXPECT_TRUE(model.composing().isEmpty());
}

TEST(TerminalModelSerial, StartWhileRunningOpensNothing)
{
    TerminalModel model;
    auto channel = FakeTerminalChannel::create();
    model.startChannel(channel);
    EXPECT_EQ(model.startSerial(QStringLiteral("/dev/does-not-exist"), SerialLineConfig{}), std::nullopt);
    model.send(QStringLiteral("still the shell"));
    EXPECT_EQ(channel->written(), QByteArray("still the shell"));
}

TEST(TerminalModelSerial, AFailedOpenIsReturnedAndAFailedReopenStillShowsTheReconnectLine)
{
    const QString missing = QStringLiteral("장치가 없습니다 — 빠졌거나 자리가 바뀌었습니다");
    TerminalModel model;
    EXPECT_EQ(model.startSerial(QStringLiteral("/dev/does-not-exist"), SerialLineConfig{}), missing);
    EXPECT_FALSE(model.isRunning());
    expectEngineFedExactly(model.engine(), QByteArray()); // a first attempt has nothing to mark

    auto channel = FakeTerminalChannel::create();
    model.startChannel(channel);
    channel->closeNow(QStringLiteral("장치가 빠졌습니다"));
    ASSERT_EQ(model.exitCode(), 1);
    EXPECT_EQ(model.startSerial(QStringLiteral("/dev/does-not-exist"), SerialLineConfig{}), missing);
    EXPECT_FALSE(model.isRunning());
    EXPECT_FALSE(model.exitCode().has_value());
    expectEngineFedExactly(model.engine(), TerminalModel::closingLine(QStringLiteral("장치가 빠졌습니다")) +
                                               TerminalModel::reconnectLine());
}

} // namespace
} // namespace tavik
