// Offering a drained batch as a manifest, saving it, planning and running manifests with their
// completion command.
#include "AppStateFixture.h"

#include "Tavik/Features/Files/DiffIndex.h"
#include "Tavik/Features/Files/ManifestStore.h"
#include "Tavik/Transport/LocalPathBytes.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavik;
using namespace tavik::test;

namespace {

class AppStateManifests : public AppStateFixture {
protected:
    // Remote /srv lists a.txt with the local file's size and time, so the marks call it the same.
    std::shared_ptr<Session> ready()
    {
        writeFile(home.file("a.txt"), "local");
        writeFile(home.file("b.txt"), "other");
        makeState();
        RemoteEntry same = fileEntry(QStringLiteral("a.txt"));
        same.size = 5;
        same.modified = QFileInfo(local("a.txt")).lastModified();
        auto session = openWithRemote(serverSite(), {same});
        session->localTree()->setRoots({homeDir()});
        EXPECT_TRUE(waitLoaded(*session->localTree()));
        return session;
    }

    QString local(const QString& name) const { return homeDir() + QLatin1Char('/') + name; }

    void upload(const std::shared_ptr<Session>& session, const QStringList& pairs)
    {
        for (const QString& pair : pairs)
            session->transfers()->enqueue(TransferItem::make(
                TransferDirection::upload, local(pair.section(' ', 0, 0)), pair.section(' ', 1, 1), false));
        ASSERT_TRUE(processEventsUntil([&] { return !session->transfers()->isRunning(); }));
    }

    Manifest manifest(const std::shared_ptr<Session>& session, const QString& name,
                      std::optional<QString> command = std::nullopt)
    {
        Manifest m;
        m.siteID = session->site().id;
        m.name = name;
        m.skipUnchanged = true;
        m.completionCommand = command;
        m.entries = {ManifestEntry{QUuid::createUuid(), local("a.txt"), "/srv/a.txt", true},
                     ManifestEntry{QUuid::createUuid(), local("gone.txt"), "/srv/gone.txt", true}};
        return m;
    }
};

TEST_F(AppStateManifests, ADrainedMultiFolderBatchIsOfferedOnlyWhileNoSheetIsUp)
{
    auto session = ready();
    state->setInspectorTarget(SiteInspectorTarget::site(session->site().id));
    upload(session, {"a.txt /srv/x/a.txt", "b.txt /srv/y/b.txt"});
    EXPECT_FALSE(state->manifestSuggestion());

    state->dismissSheet();
    upload(session, {"a.txt /srv/x/a.txt", "b.txt /srv/y/b.txt"});
    EXPECT_EQ(state->manifestSuggestion(), session);
    ASSERT_TRUE(state->activeSheet());
    EXPECT_EQ(state->activeSheet()->kind(), SheetKind::Kind::manifestSuggestion);
}

// The offer comes up by itself when a queue drains, however the user types: it leaves the keyboard
// where it is until the user turns to it.
TEST_F(AppStateManifests, TheOfferComesUpWithoutTheKeyboardUntilTurnedTo)
{
    auto session = ready();
    state->noteUserAct();
    upload(session, {"a.txt /srv/x/a.txt", "b.txt /srv/y/b.txt"});
    EXPECT_EQ(state->manifestSuggestion(), session);
    EXPECT_FALSE(state->sheetHasKeyboard());
    state->turnToSheet();
    EXPECT_TRUE(state->sheetHasKeyboard());
    // Offered again later: not turned to yet.
    state->dismissSheet();
    upload(session, {"a.txt /srv/x/a.txt", "b.txt /srv/y/b.txt"});
    EXPECT_EQ(state->manifestSuggestion(), session);
    EXPECT_FALSE(state->sheetHasKeyboard());
}

TEST_F(AppStateManifests, SavingKeepsEachPairOnceAndClosesTheBatch)
{
    auto session = ready();
    upload(session, {"a.txt /srv/x/a.txt", "b.txt /srv/y/b.txt", "a.txt /srv/x/a.txt"});
    ASSERT_EQ(state->manifestSuggestion(), session);
    state->saveManifestFromRecent(session, QStringLiteral("deploy"));

    EXPECT_FALSE(state->manifestSuggestion());
    EXPECT_EQ(banner(), QStringLiteral("적하목록 저장됨 · 2줄"));
    const auto saved = state->manifests().manifests(session->site().id);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].name, QStringLiteral("deploy"));
    EXPECT_TRUE(saved[0].skipUnchanged);
    EXPECT_FALSE(saved[0].completionCommand.has_value());
    ASSERT_EQ(saved[0].entries.size(), 2);
    EXPECT_EQ(saved[0].entries[0].localPath, local("a.txt"));
    EXPECT_EQ(saved[0].entries[0].remotePath, QStringLiteral("/srv/x/a.txt"));
    EXPECT_EQ(saved[0].entries[1].remotePath, QStringLiteral("/srv/y/b.txt"));
    // The same uploads are not offered again.
    state->considerManifestSuggestion(session);
    EXPECT_FALSE(state->manifestSuggestion());
}

TEST_F(AppStateManifests, UnchangedEntriesAreSkippedOnlyWhileTheMarksAreOn)
{
    auto session = ready();
    const Manifest m = manifest(session, "m");
    const struct {
        bool marks;
        int toSend;
        int skipped;
    } cases[] = {{false, 1, 0}, {true, 0, 1}};
    for (const auto& c : cases) {
        if (session->diff()->isEnabled() != c.marks)
            state->toggleDiff();
        state->prepare(m, session);
        ASSERT_TRUE(state->pendingManifest());
        EXPECT_EQ(state->pendingManifest()->plan.toSend.size(), c.toSend) << c.marks;
        EXPECT_EQ(state->pendingManifest()->plan.skipped.size(), c.skipped) << c.marks;
        EXPECT_EQ(state->pendingManifest()->plan.missing.size(), 1);
    }
}

TEST_F(AppStateManifests, AnEntryIsUnchangedOnlyWhenItsOwnTargetIs)
{
    // The marks hold local a.txt and remote /srv/a.txt as the same; an entry that sends a.txt
    // anywhere else may find an old copy there, and is sent.
    auto session = ready();
    state->toggleDiff();
    ASSERT_TRUE(session->diff()->isEnabled());
    const struct {
        QString remote;
        bool skipped;
    } cases[] = {
        {QStringLiteral("/srv/a.txt"), true},  {QStringLiteral("/srv/logs/a.txt"), false},
        {QStringLiteral("/srv/b.txt"), false}, {QStringLiteral("/staging/a.txt"), false},
        {QStringLiteral("a.txt"), false},
    };
    Manifest both = manifest(session, "both");
    both.entries.clear();
    for (const auto& c : cases) {
        Manifest m = manifest(session, "one");
        m.entries = {ManifestEntry{QUuid::createUuid(), local("a.txt"), c.remote, true}};
        both.entries.append(m.entries);
        state->prepare(m, session);
        ASSERT_TRUE(state->pendingManifest());
        const auto& plan = state->pendingManifest()->plan;
        EXPECT_EQ(plan.skipped.size(), c.skipped ? 1 : 0) << c.remote.toStdString();
        EXPECT_EQ(plan.toSend.size(), c.skipped ? 0 : 1) << c.remote.toStdString();
    }

    // One file to its unchanged copy and to an old one: the old one can be sent.
    both.entries = {both.entries.at(0), both.entries.at(1)};
    state->prepare(both, session);
    ASSERT_TRUE(state->pendingManifest());
    EXPECT_EQ(ManifestRunner::summary(state->pendingManifest()->plan),
              QStringLiteral("보낼 것 1개 · 안 바뀜 1개"));
    state->runPendingManifest();
    ASSERT_EQ(session->transfers()->items().size(), 1);
    EXPECT_EQ(session->transfers()->items()[0]->remotePath(), QStringLiteral("/srv/logs/a.txt"));
}

TEST_F(AppStateManifests, OnlyALocalFileIsPlannedToBeSent)
{
    // An entry sends one file: a folder at its local path would go up as a file, which it cannot.
    auto session = ready();
    QDir(homeDir()).mkpath(QStringLiteral("folder"));
    ASSERT_TRUE(QFile::link(local("a.txt"), local("link-to-file")));
    ASSERT_TRUE(QFile::link(local("folder"), local("link-to-folder")));
    const struct {
        QString name;
        bool sent;
    } cases[] = {
        {QStringLiteral("a.txt"), true},     {QStringLiteral("link-to-file"), true},
        {QStringLiteral("folder"), false},   {QStringLiteral("link-to-folder"), false},
        {QStringLiteral("gone.txt"), false},
    };
    for (const auto& c : cases) {
        Manifest m = manifest(session, "m");
        m.entries = {ManifestEntry{QUuid::createUuid(), local(c.name), "/srv/x/" + c.name, true}};
        state->prepare(m, session);
        ASSERT_TRUE(state->pendingManifest());
        const auto& plan = state->pendingManifest()->plan;
        EXPECT_EQ(plan.toSend.size(), c.sent ? 1 : 0) << c.name.toStdString();
        EXPECT_EQ(plan.missing.size(), c.sent ? 0 : 1) << c.name.toStdString();
    }
}

// A manifest finds its files by the bytes their names stand for, and compares a link as the file it
// names, as the trees list them and the upload sends them. Remote /srv lists each name (in the same
// text) with the facts given; the marks are on.
TEST_F(AppStateManifests, EntriesAreFoundByTheirBytesAndALinkComparedAsTheFileItNames)
{
    const QDateTime then = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const QDateTime linkTime = QDateTime::fromSecsSinceEpoch(1'797'581'170, Qt::UTC);
    auto setTime = [](const QByteArray& path, const QDateTime& time) {
        const struct timespec both[2] = {{time.toSecsSinceEpoch(), 0}, {time.toSecsSinceEpoch(), 0}};
        return ::utimensat(AT_FDCWD, path.constData(), both, AT_SYMLINK_NOFOLLOW) == 0;
    };
    enum class Plan { send, skip, missing };
    struct Case {
        QByteArray name;     // the local name's bytes
        QByteArray content;  // absent: no file; "->" and a name: a link to that name
        QDateTime localTime; // of the file, or of the link itself
        qint64 remoteSize;
        QDateTime remoteTime;
        Plan plan;
    };
    const Case cases[] = {
        {"caf\xe9-same.txt", "12345678", then, 8, then, Plan::skip},
        {"caf\xe9-changed.txt", "12345678", then, 9, then, Plan::send},
        {"caf\xe9-gone.txt", {}, then, 8, then, Plan::missing},
        // Beside the file of the same size and time: the same.
        {"linked.txt", "->caf\xe9-same.txt", linkTime, 8, then, Plan::skip},
        // The link's own size (8, the length of its target's name) and time would read the same.
        {"eight", "->20-bytes", linkTime, 8, linkTime, Plan::send},
        {"20-bytes", "twenty bytes of text", then, 20, then, Plan::skip},
    };
    makeState();
    QList<RemoteEntry> remote;
    Manifest m;
    for (const Case& c : cases) {
        const QByteArray path = QFile::encodeName(homeDir()) + '/' + c.name;
        if (c.content.startsWith("->")) {
            ASSERT_EQ(::symlink(c.content.mid(2).constData(), path.constData()), 0);
        } else if (!c.content.isNull()) {
            writeFile(path.toStdString(), c.content.toStdString());
        }
        if (!c.content.isNull()) {
            ASSERT_TRUE(setTime(path, c.localTime)) << c.name.toStdString();
        }
        RemoteEntry entry = fileEntry(localPathText(c.name));
        entry.size = c.remoteSize;
        entry.modified = c.remoteTime;
        remote.append(entry);
        m.entries.append(ManifestEntry{QUuid::createUuid(), localPathText(path),
                                       QStringLiteral("/srv/") + localPathText(c.name), true});
    }
    auto session = openWithRemote(serverSite(), remote);
    session->localTree()->setRoots({homeDir()});
    ASSERT_TRUE(waitLoaded(*session->localTree()));
    state->toggleDiff();
    m.siteID = session->site().id;
    m.name = QStringLiteral("bytes");
    m.skipUnchanged = true;
    state->prepare(m, session);
    ASSERT_TRUE(state->pendingManifest());
    const auto& plan = state->pendingManifest()->plan;
    auto planned = [&plan](const ManifestEntry& entry) {
        const auto is = [&entry](const ManifestEntry& other) { return other.id == entry.id; };
        if (std::any_of(plan.toSend.begin(), plan.toSend.end(), is))
            return Plan::send;
        if (std::any_of(plan.skipped.begin(), plan.skipped.end(),
                        [&is](const auto& skipped) { return is(skipped.entry); }))
            return Plan::skip;
        return std::any_of(plan.missing.begin(), plan.missing.end(), is) ? Plan::missing : Plan::send;
    };
    for (qsizetype i = 0; i < m.entries.size(); ++i)
        EXPECT_EQ(planned(m.entries[i]), cases[i].plan) << cases[i].name.toStdString();
    EXPECT_EQ(plan.toSend.size() + plan.skipped.size() + plan.missing.size(), m.entries.size());

    // What is sent is read by the same bytes.
    state->runPendingManifest();
    ASSERT_TRUE(processEventsUntil([&] { return !session->transfers()->isRunning(); }));
    QStringList sent;
    for (const auto& request : transports.last()->transfers())
        sent.append(request.localPath);
    EXPECT_EQ(sent, (QStringList{m.entries[1].localPath, m.entries[4].localPath}));
}

TEST_F(AppStateManifests, RunQueuesTheSendListThenRunsTheCommandOnceTheQueueStops)
{
    auto session = ready();
    auto& transport = *transports.last();
    bool commandRanDuringTransfer = false;
    transport.transferHandler = [&](const FileTransferRequest&, const FileTransferTransport::Progress&) {
        commandRanDuringTransfer |= transport.commands().contains(QStringLiteral("systemctl reload app"));
        return CommandResult{};
    };
    state->prepare(manifest(session, "m", QStringLiteral("systemctl reload app")), session);
    const QUuid id = state->pendingManifest()->manifest.id;
    state->runPendingManifest();
    EXPECT_FALSE(state->pendingManifest());
    EXPECT_EQ(state->lastManifestID(), id);
    ASSERT_EQ(session->transfers()->items().size(), 1);
    EXPECT_EQ(session->transfers()->items()[0]->origin(), TransferOrigin::manifest);
    EXPECT_EQ(session->transfers()->items()[0]->remotePath(), QStringLiteral("/srv/a.txt"));
    ASSERT_TRUE(processEventsUntil(
        [&] { return transport.commands().contains(QStringLiteral("systemctl reload app")); }));
    EXPECT_FALSE(commandRanDuringTransfer);
    EXPECT_EQ(transport.transfers().size(), 1);

    // Everything unchanged: nothing is queued and the command runs at once.
    state->toggleDiff();
    state->prepare(manifest(session, "m", QStringLiteral("echo again")), session);
    state->runPendingManifest();
    ASSERT_TRUE(
        processEventsUntil([&] { return transport.commands().contains(QStringLiteral("echo again")); }));
    EXPECT_EQ(session->transfers()->items().size(), 1);

    // An empty command is not run; running with nothing pending forgets the last manifest.
    const qsizetype commands = transport.commands().size();
    state->prepare(manifest(session, "m", QString()), session);
    state->runPendingManifest();
    settle(std::chrono::milliseconds(50));
    EXPECT_EQ(transport.commands().size(), commands);
    state->runPendingManifest();
    EXPECT_FALSE(state->lastManifestID().has_value());
}

TEST_F(AppStateManifests, ClosingTheSessionDuringARunEndsItUnsentAndRunsNoCommand)
{
    // The session closes while the run's file is on its way: the window says so, and the closed
    // session's transport runs no completion command (nor anything else) afterwards.
    auto session = ready();
    auto& transport = *transports.last();
    transport.setHeld(true);
    state->prepare(manifest(session, "m", QStringLiteral("systemctl reload app")), session);
    state->runPendingManifest();
    ASSERT_TRUE(processEventsUntil([&] { return transport.heldCount() == 1; }));
    session->transfers()->enqueue(
        TransferItem::make(TransferDirection::upload, local("b.txt"), QStringLiteral("/srv/b.txt"), false));

    QSignalSpy noticed(state.get(), &AppState::closedTransfersNoticeChanged);
    state->sessions().close(session->id());
    // Told once the transfer under way has answered: the closed transport refused it.
    transport.releaseHeld();
    ASSERT_TRUE(processEventsUntil([&] { return !state->closedTransfersNotice().isEmpty(); }));
    EXPECT_EQ(state->closedTransfersNotice(),
              QStringList{QStringLiteral("전송 2건을 마치지 않고 닫았다 · web")});
    settle(std::chrono::milliseconds(50));
    EXPECT_EQ(transport.transfers().size(), 0);
    EXPECT_EQ(transport.commands(), QStringList());
    // The tab that would have said so is gone: the notice outlives a banner, until it is dismissed.
    settle(bannerLifetime * 2);
    EXPECT_EQ(state->closedTransfersNotice().size(), 1);
    state->dismissClosedTransfersNotice();
    EXPECT_TRUE(state->closedTransfersNotice().isEmpty());
    EXPECT_EQ(noticed.count(), 2);
}

TEST_F(AppStateManifests, AQuitEndsEverySessionOnceItsTransfersHaveAnswered)
{
    // The quit waits for the transfers under way to answer (their clean-up on the server is part of
    // the answer), and no longer than its bound for a transport that never does.
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the transport answers" : "the transport never answers");
        auto session = ready();
        auto& transport = *transports.last();
        transport.setHeld(true);
        const auto first = TransferItem::make(TransferDirection::upload, local("a.txt"),
                                              QStringLiteral("/srv/a.txt"), false);
        const auto second = TransferItem::make(TransferDirection::upload, local("b.txt"),
                                               QStringLiteral("/srv/b.txt"), false);
        session->transfers()->enqueue(QList<TransferItemPtr>{first, second});
        ASSERT_TRUE(processEventsUntil([&] { return transport.heldCount() >= 1; }));
        EXPECT_EQ(state->transfersUnderWay(), 2);

        const auto began = std::chrono::steady_clock::now();
        if (answers)
            QTimer::singleShot(std::chrono::milliseconds(50), [&transport] { transport.releaseHeld(); });
        const auto bound = answers ? std::chrono::minutes(5) : std::chrono::milliseconds(200);
        state->endSessionsForQuit(bound);
        EXPECT_EQ(transport.closeCount(), 1);
        EXPECT_EQ(state->transfersUnderWay(), 0);
        if (answers) {
            EXPECT_LT(std::chrono::steady_clock::now() - began, bound)
                << "returned once the transfers had answered";
        } else {
            EXPECT_GE(std::chrono::steady_clock::now() - began, bound) << "waited its bound for an answer";
        }
        transport.releaseHeld();
        state.reset();
    }
}

TEST_F(AppStateManifests, RerunPreparesTheLastRunManifestElseTheSitesFirst)
{
    auto session = ready();
    state->runLastManifest();
    EXPECT_EQ(banner(), QStringLiteral("저장된 적하목록이 없다"));
    EXPECT_FALSE(state->pendingManifest());

    const Manifest a = manifest(session, "A");
    const Manifest b = manifest(session, "B");
    state->manifests().add(b);
    state->manifests().add(a);
    state->runLastManifest();
    ASSERT_TRUE(state->pendingManifest());
    EXPECT_EQ(state->pendingManifest()->manifest.id, a.id);

    state->prepare(b, session);
    state->runPendingManifest();
    state->runLastManifest();
    ASSERT_TRUE(state->pendingManifest());
    EXPECT_EQ(state->pendingManifest()->manifest.id, b.id);
}

} // namespace
