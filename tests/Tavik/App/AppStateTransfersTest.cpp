// Pastes into the terminal, transfer requests with their confirmations, batch selections, folder
// measuring, jumping to a remote path and the comparison marks.
#include "AppStateFixture.h"

#include "Support/FakeTerminalChannel.h"
#include "Tavik/App/DownloadFolderName.h"
#include "Tavik/Core/UuidText.h"
#include "Tavik/Features/Files/DiffIndex.h"
#include "Tavik/Transport/FileSizeText.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"
#include "Tavik/Transport/Transfers/TransferScopeCounter.h"
#include "Tavik/Transport/TransportError.h"

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <QFileInfo>
#include <QSignalSpy>

using namespace tavik;
using namespace tavik::test;

namespace {

// Tests of how a paste or a transfer request reaches the shell or the queue, directly or through a
// pending record. ready() builds a new state with a connected session, and itemPaths() turns the
// queue into text that can be compared in one line.
class AppStateTransfers : public AppStateFixture {
protected:
    // A connected session: remote /srv with a.txt and the folder app; local home with a.txt and
    // the folder box (holding one 5-byte file).
    std::shared_ptr<Session> ready(RiskLevel risk = RiskLevel::development, QStringList sudoPaths = {})
    {
        // The files are written before the local roots are set, so that the first listing shows
        // them. The five bytes of b.txt are what the folder measurement later has to find.
        writeFile(home.file("a.txt"), "local");
        QDir(homeDir()).mkpath(QStringLiteral("box/inner"));
        writeFile(home.file("box/inner/b.txt"), "bytes");
        makeState();
        Site site = serverSite();
        site.settings.risk = risk;
        // An empty list leaves the setting as serverSite made it, rather than replacing it with a
        // list of no paths.
        if (!sudoPaths.isEmpty())
            site.settings.sudoPaths = sudoPaths;
        auto session =
            openWithRemote(site, {fileEntry(QStringLiteral("a.txt")), folderEntry(QStringLiteral("app"))});
        session->localTree()->setRoots({homeDir()});
        // A function that returns a value cannot use ASSERT_TRUE, whose failure is a plain return;
        // hence EXPECT_TRUE, and the session is returned either way.
        EXPECT_TRUE(waitLoaded(*session->localTree()));
        return session;
    }

    QString local(const QString& name) const { return homeDir() + QLatin1Char('/') + name; }

    static FileNodePtr node(const QString& path, bool folder, qint64 depth)
    {
        // The name is the part after the last slash: "/w/site/index.html" gives "index.html", and
        // "/" gives an empty name. The depth is passed by hand and need not match the path,
        // because no tree is built around these nodes.
        return FileNode::make({path, path.section(QLatin1Char('/'), -1), folder, depth, false});
    }

    static QStringList paths(const QList<FileNodePtr>& nodes)
    {
        QStringList out;
        for (const auto& n : nodes)
            out.append(n->path());
        return out;
    }

    static QStringList itemPaths(const QList<TransferItemPtr>& items)
    {
        QStringList out;
        // The local path is on the left for uploads and downloads alike, so the arrow does not
        // show the direction. Folders get " (dir)", which tells a whole folder from a single file
        // of the same path.
        for (const auto& item : items)
            out.append(item->localPath() + QStringLiteral(" -> ") + item->remotePath() +
                       (item->isDirectory() ? QStringLiteral(" (dir)") : QString()));
        return out;
    }
};

TEST_F(AppStateTransfers, PasteGoesStraightInOrWaitsForConfirmation)
{
    makeState();
    Site site = serverSite();
    site.settings.risk = RiskLevel::production;
    auto session = openConnected(addSite(site));
    auto shell = transports.last()->lastShell();
    // An empty text clears whatever connecting left in the banner, so that the check below sees
    // only what the paste does.
    state->showBanner(QString());

    // One line without a line feed runs nothing by itself, and it goes straight in even on a
    // production site.
    state->paste(QStringLiteral("ls -l"), session);
    EXPECT_EQ(shell->written(), QByteArray("ls -l"));
    EXPECT_FALSE(state->pendingPaste());
    EXPECT_EQ(banner(), QString());

    const QString risky = QStringLiteral("rm -rf /var/www\n");
    state->paste(risky, session);
    ASSERT_TRUE(state->pendingPaste());
    EXPECT_EQ(state->pendingPaste()->text, risky);
    // The record keeps the text unchanged, line feed included, together with the reasons for
    // asking. Until it is confirmed the shell has received no further byte.
    EXPECT_FALSE(state->pendingPaste()->reasons.isEmpty());
    EXPECT_EQ(shell->written(), QByteArray("ls -l"));
    state->confirmPendingPaste();
    EXPECT_FALSE(state->pendingPaste());
    // As xterm sends it: the line feed goes as a carriage return.
    EXPECT_EQ(shell->written(), QByteArray("ls -lrm -rf /var/www\r"));
    state->confirmPendingPaste(); // nothing pending: nothing sent
    EXPECT_EQ(shell->written(), QByteArray("ls -lrm -rf /var/www\r"));
}

TEST_F(AppStateTransfers, RequestsNeedAConnectionAndASelection)
{
    makeState();
    state->transfer(TransferDirection::upload); // no session: nothing
    EXPECT_FALSE(state->transitionBanner());

    const Site site = addSite(serverSite());
    // The session is opened directly in the manager and no events are run before the request, so
    // it exists but is not connected yet. That is the state between having no session, which is
    // silent, and being ready.
    state->sessions().open(site, store->resolved(site), false, false);
    state->transfer(TransferDirection::upload);
    EXPECT_EQ(banner(), QStringLiteral("아직 연결되지 않았다"));

    state->dismissSheet();
    // The unconnected session is closed first, so that the active one is the connected session
    // opened next.
    state->sessions().close(state->sessions().active()->id());
    openConnected(site);
    // Nothing is selected in the remote pane, so the request stops at the missing selection, after
    // the connection check has passed.
    state->transfer(TransferDirection::download);
    EXPECT_EQ(banner(), QStringLiteral("보낼 것을 먼저 고른다"));
}

TEST_F(AppStateTransfers, SingleFileRequestsAskOnlyWhereTheSiteOrPathNeedsIt)
{
    const struct {
        const char* name;
        RiskLevel risk;
        QStringList sudoPaths;
        TransferDirection direction;
        bool asks;
        bool overwrites;
    } cases[] = {
        {"production upload over a listed file",
         RiskLevel::production,
         {},
         TransferDirection::upload,
         true,
         true},
        {"staging upload", RiskLevel::staging, {}, TransferDirection::upload, false, false},
        {"development upload into a privileged folder",
         RiskLevel::development,
         {"/srv"},
         TransferDirection::upload,
         true,
         true},
        {"production download", RiskLevel::production, {}, TransferDirection::download, false, false},
    };
    // The table pairs the risk with the direction: production asks for an upload but not for a
    // download, and a development site asks when the target lies under one of its sudo paths.
    // Staging alone asks nothing, though the same file is listed there too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = ready(c.risk, c.sudoPaths);
        const bool upload = c.direction == TransferDirection::upload;
        if (upload)
            select(*session->localTree(), {local("a.txt")});
        else
            select(*session->remoteTree(), {QStringLiteral("/srv/a.txt")});
        state->showBanner(QString());
        state->transfer(c.direction);
        // Both branches describe the same pair of paths, home a.txt and /srv/a.txt. An upload
        // targets the folder the remote pane shows, a download the local one.
        const QString expected =
            upload ? local("a.txt") + " -> /srv/a.txt" : homeDir() + "/a.txt -> /srv/a.txt";
        if (c.asks) {
            // No events are run before this check: the pane already lists /srv/a.txt, so the sheet
            // can say at once that it overwrites. A single file has no scope to measure.
            ASSERT_TRUE(state->pendingTransfer());
            EXPECT_EQ(state->pendingTransfer()->overwrites, c.overwrites);
            EXPECT_FALSE(state->pendingTransfer()->scope);
            EXPECT_TRUE(session->transfers()->items().isEmpty());
            state->confirmPendingTransfer();
            EXPECT_FALSE(state->pendingTransfer());
        } else {
            EXPECT_FALSE(state->pendingTransfer());
            EXPECT_EQ(banner(), QString());
        }
        // Asked or not, the request ends as exactly one queued item. The question delays the
        // transfer and does not change its paths.
        EXPECT_EQ(itemPaths(session->transfers()->items()), QStringList{expected});
        state->sessions().close(session->id());
    }
}

// Whether a production upload replaces a file is asked of the server before the question is worded:
// the pane may not show the file (listed before it came, or never listed), and the sheet must still
// say that the server's file is replaced.
TEST_F(AppStateTransfers, AProductionUploadAsksTheServerWhetherItsTargetIsThere)
{
    const struct {
        const char* name;
        bool onServer;
    } cases[] = {{"a file the pane does not show", true}, {"no file there", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = ready(RiskLevel::production);
        // c.txt is made after ready() has listed the home folder, so the local tree must be
        // reloaded before its row can be selected.
        writeFile(home.file("c.txt"), "changed");
        session->localTree()->reloadRoots();
        ASSERT_TRUE(waitLoaded(*session->localTree()));
        // The server has it since the pane listed /srv.
        QList<RemoteEntry> now{fileEntry(QStringLiteral("a.txt")), folderEntry(QStringLiteral("app"))};
        if (c.onServer)
            now.append(fileEntry(QStringLiteral("c.txt")));
        // The server's answer is changed after the pane loaded /srv and the pane is not reloaded.
        // Its rows are now out of date, which the next assertion confirms before the upload
        // starts.
        transports.last()->setDirectory(QStringLiteral("/srv"), now);
        ASSERT_FALSE(AppState::remoteFileExists(QStringLiteral("/srv/c.txt"), *session->remoteTree()));

        select(*session->localTree(), {local("c.txt")});
        state->transfer(TransferDirection::upload);
        // Unlike with a file the pane lists, the record appears after the server's answer, so
        // events have to run first.
        ASSERT_TRUE(processEventsUntil([&] { return state->pendingTransfer().has_value(); }));
        EXPECT_EQ(state->pendingTransfer()->item->remotePath(), QStringLiteral("/srv/c.txt"));
        // The pane's rows are the same in both rounds, so this flag can differ only through what
        // the server said.
        EXPECT_EQ(state->pendingTransfer()->overwrites, c.onServer);
        EXPECT_TRUE(session->transfers()->items().isEmpty()) << "nothing goes before the answer";
        state->dismissSheet();
        state->sessions().close(session->id());
    }
}

TEST_F(AppStateTransfers, ARefusedOrPartlySkippedTransferIsToldInTheBanner)
{
    // The transfer popover's line alone is easy to miss: what the transfer refused or passed over
    // reaches the status banner; a plain success leaves the banner as it was.
    auto session = ready();
    auto& transport = *transports.last();
    const QString refusal = QStringLiteral("서버가 보낸 이름을 받아들일 수 없습니다: ../escape.txt");
    const QString skipped = QStringLiteral("링크 등 2개는 따라가지 않았다: up, self");
    // The handler stands in for the server by remote path. For app it fails with text on the error
    // stream, for a.txt it succeeds with a remark on the output, and for any other path it
    // succeeds without a word. The banner takes its wording from these three shapes.
    transport.transferHandler = [&](const FileTransferRequest& request,
                                    const FileTransferTransport::Progress&) {
        if (request.remotePath == QStringLiteral("/srv/app"))
            return CommandResult{1, QString(), refusal};
        if (request.remotePath == QStringLiteral("/srv/a.txt"))
            return CommandResult{0, skipped, QString()};
        return CommandResult{};
    };
    transport.setDirectory(QStringLiteral("/srv"),
                           {fileEntry(QStringLiteral("a.txt")), fileEntry(QStringLiteral("b.txt")),
                            folderEntry(QStringLiteral("app"))});
    // ready() listed /srv without b.txt, so the pane is reloaded, and its row is waited for,
    // before the loop can select it.
    session->remoteTree()->reloadRoots();
    ASSERT_TRUE(processEventsUntil([&] { return row(*session->remoteTree(), "/srv/b.txt") != nullptr; }));

    const struct {
        const char* name;
        QString path;
        QString banner;
    } cases[] = {
        {"links passed over", QStringLiteral("/srv/a.txt"),
         QStringLiteral("전송을 마쳤다 · a.txt · ") + skipped},
        {"a folder refused for a name from the server", QStringLiteral("/srv/app"),
         QStringLiteral("전송하지 못했다 · app · ") + refusal},
        {"plain success", QStringLiteral("/srv/b.txt"), QStringLiteral("before")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state->showBanner(QStringLiteral("before"));
        // The count is taken before the request. An idle queue alone would also be true before the
        // transfer starts, so the wait below needs both one more transfer and a queue at rest.
        const qsizetype sent = transport.transfers().size();
        select(*session->remoteTree(), {c.path});
        state->transfer(TransferDirection::download);
        // The folder asks before it is sent, while the two plain files go directly on this
        // development site.
        if (state->pendingTransfer())
            state->confirmPendingTransfer();
        ASSERT_TRUE(processEventsUntil(
            [&] { return transport.transfers().size() > sent && !session->transfers()->isRunning(); }));
        EXPECT_EQ(transport.transfers().last().remotePath, c.path);
        // The banner is waited for, because the queue can be at rest before the result has reached
        // it.
        EXPECT_TRUE(processEventsUntil([&] { return banner() == c.banner; })) << banner().toStdString();
    }
}

TEST_F(AppStateTransfers, AFolderAsksFirstWithoutThenWithItsMeasuredScope)
{
    // The local count is held until the test lets it go, and notes where it ran.
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    std::atomic<bool> countedOnMainThread = false;
    // The counting function is replaced before ready() builds the state, so that the state picks
    // up this one.
    measureLocalFolder = [&](const QString& folder) {
        countedOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        std::unique_lock lock(gate);
        // The predicate covers a wake-up without cause and a release that comes before the wait.
        // The two-second limit lets the worker end even if the test stops early and never opens
        // the gate.
        opened.wait_for(lock, std::chrono::seconds(2), [&] { return open; });
        return TransferScopeCounter::measureLocal(folder);
    };
    auto session = ready();
    QList<std::optional<TransferScope>> seen;
    QList<QUuid> ids;
    // Each change that leaves a record is noted, and a change that clears it is skipped. The list
    // then holds the stages of the sheet: first without a scope, then with one.
    QObject::connect(state.get(), &AppState::pendingTransferChanged, [&] {
        if (state->pendingTransfer()) {
            seen.append(state->pendingTransfer()->scope);
            ids.append(state->pendingTransfer()->id);
        }
    });
    select(*session->localTree(), {local("box")});
    state->transfer(TransferDirection::upload);
    // The local count runs away from the main thread: the sheet shows "measuring" meanwhile.
    ASSERT_EQ(seen.size(), 1);
    EXPECT_FALSE(seen[0].has_value());
    {
        // The flag is changed under the same mutex the worker waits with. Otherwise the
        // notification could fall between the worker's test of the flag and its sleep, and be
        // lost.
        std::lock_guard lock(gate);
        open = true;
    }
    opened.notify_all();
    ASSERT_TRUE(processEventsUntil([&] { return seen.size() == 2; }));
    EXPECT_FALSE(countedOnMainThread);
    // One file of five bytes: the folders box and inner are not counted as files. The last value
    // is false because the count did not stop at its limit.
    EXPECT_EQ(seen[1], (TransferScope{1, 5, false}));
    // The measured scope arrives in a new record with its own identifier, so the sheet's identity
    // changes along with its content.
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(state->activeSheet()->id(), QStringLiteral("transfer-") + UuidText::format(ids[1]));

    // Remote: the survey command of the folder, quoted, through the session's transport.
    session->localTree()->setSelectedID(std::nullopt);
    // The fake transport answers by the exact command text, so the path and the limit of 20000
    // must be those the state uses itself. A different command would leave these surveys without
    // their answers.
    const QString command = TransferScopeCounter::remoteCommand(QStringLiteral("/srv/app"), 20000);
    const struct {
        QString output;
        TransferScope scope;
    } surveys[] = {
        {"3\n2\n", {3, 2048, false}},
        {"20000\n10\n", {20000, 10240, true}},
        {"", TransferScope::uncounted()},
    };
    // The first number is the file count and the second the size in KiB: "3\n2\n" is 3 files and 2
    // * 1024 = 2048 bytes. A count of 20000 has reached the limit, so that scope is marked as cut
    // off, with 10 * 1024 = 10240 bytes. An empty answer is uncounted, not zero files.
    for (const auto& survey : surveys) {
        transports.last()->setRunResult(command, CommandResult{0, survey.output, {}});
        select(*session->remoteTree(), {QStringLiteral("/srv/app")});
        state->transfer(TransferDirection::download);
        // The record is there at once without a scope, replacing the measured one of the round
        // before. The survey's answer fills it in once events run.
        ASSERT_TRUE(state->pendingTransfer());
        EXPECT_FALSE(state->pendingTransfer()->scope);
        ASSERT_TRUE(processEventsUntil([&] { return state->pendingTransfer()->scope.has_value(); }));
        EXPECT_EQ(*state->pendingTransfer()->scope, survey.scope);
        EXPECT_TRUE(transports.last()->commands().contains(command));
    }
    EXPECT_EQ(transports.last()->answerBounds().last(), TransferScopeCounter::remoteAnswer);
    // A survey that cannot run, or whose answer is far larger than two numbers, is not an empty
    // folder: the sheet says so and why, and still lets the user decide.
    const struct {
        std::function<CommandResult(const QString&)> server;
        QString summary;
    } failures[] = {
        {[](const QString&) -> CommandResult { throw TransportError::notConnected(); },
         "파일 수와 크기를 세지 못했다: 서버에 연결되어 있지 않다."},
        {[](const QString&) {
             // 70 << 10 is 71680 digits, more than the bound put on the survey's answer. The
             // reading stops there, and the summary names that bound.
             return CommandResult{0, QString(70 << 10, QLatin1Char('7')), {}};
         },
         "파일 수와 크기를 세지 못했다: 서버의 답이 너무 커서 받다가 멈췄습니다 (한도 " +
             fileSizeText(TransferScopeCounter::remoteAnswer.bytes) + ")"},
        // The server would not run it: its words, from its error stream, else from its output.
        {[](const QString&) {
             return CommandResult{1, "",
                                  "rbash: /usr/bin/find: restricted: cannot specify `/' in command names\n"};
         },
         "파일 수와 크기를 세지 못했다: rbash: /usr/bin/find: restricted: cannot specify `/' in command "
         "names"},
        {[](const QString&) {
             return CommandResult{1, "This account is currently not available.\n", ""};
         },
         "파일 수와 크기를 세지 못했다: This account is currently not available."},
        {[](const QString&) {
             // With no text on either stream there is no reason to add, and the summary is the
             // fixed sentence alone, without a colon.
             return CommandResult{126, "", ""};
         },
         "파일 수와 크기를 세지 못했다"},
    };
    for (const auto& failure : failures) {
        transports.last()->runHandler = failure.server;
        select(*session->remoteTree(), {QStringLiteral("/srv/app")});
        state->transfer(TransferDirection::download);
        ASSERT_TRUE(processEventsUntil([&] { return state->pendingTransfer()->scope.has_value(); }));
        // A failed survey still gives the record a scope, one marked as not counted. The sheet can
        // so leave its measuring state and show the reason.
        EXPECT_FALSE(state->pendingTransfer()->scope->isCounted);
        EXPECT_EQ(state->pendingTransfer()->scope->summary(), failure.summary);
    }
    // Without a handler the transport goes back to the results set by command, which the remaining
    // steps rely on.
    transports.last()->runHandler = nullptr;

    // Confirmed while measuring: queued at once; the late measurement changes nothing.
    state->dismissSheet();
    select(*session->remoteTree(), {QStringLiteral("/srv/app")});
    state->transfer(TransferDirection::download);
    // No events run between the request and this call, so the measurement is still on its way. The
    // folder is queued without waiting for it.
    state->confirmPendingTransfer();
    EXPECT_EQ(itemPaths(session->transfers()->items()).last(), homeDir() + "/app -> /srv/app (dir)");
    // Dismissed while measuring: stays absent after the measurement.
    state->transfer(TransferDirection::download);
    state->dismissSheet();
    // The late answer gets time to arrive here. Without the pause the check would pass before the
    // measurement had any chance to bring the record back.
    settle(std::chrono::milliseconds(50));
    EXPECT_FALSE(state->pendingTransfer());
}

TEST_F(AppStateTransfers, SelectionRulesOfABatch)
{
    const auto folder = node("/w/site", true, 1);
    const auto inside = node("/w/site/index.html", false, 2);
    const auto sibling = node("/w/other", true, 1);
    const auto prefixTwin = node("/w/site2/x", false, 2); // shares a prefix but lies outside
    const auto deep = node("/w/site/css/a.css", false, 3);
    // This file's folder is spelled with a plain e and a combining accent, while the folder row
    // below uses the single accented letter. As plain text neither path begins with the other, so
    // the file counts as inside only if both are normalized first.
    const auto decomposed = node(QStringLiteral("/w/caf\u0065\u0301/f"), false, 2);
    const auto composed = node(QStringLiteral("/w/caf\u00e9"), true, 1);
    const auto rootSlash = node("/", true, 0);
    const auto underRoot = node("/etc", true, 1);
    const struct {
        const char* name;
        QList<FileNodePtr> nodes;
        QStringList roots;
        QString base;
        bool ambiguous;
    } cases[] = {
        {"folder and a file inside", {folder, inside}, {"/w/site"}, "/w", true},
        {"two siblings", {folder, sibling}, {"/w/site", "/w/other"}, "/w", false},
        {"prefix twin is not inside", {folder, prefixTwin}, {"/w/site", "/w/site2/x"}, "/w", false},
        {"shallowest row decides the base",
         {deep, inside},
         {"/w/site/css/a.css", "/w/site/index.html"},
         "/w/site",
         false},
        {"canonically equal names", {composed, decomposed}, {QStringLiteral("/w/caf\u00e9")}, "/w", true},
        {"root folder contains everything", {rootSlash, underRoot}, {"/"}, "/", true},
        {"empty", {}, {}, "/", false},
    };
    // The roots are the rows with no other selected row above them. In these cases a selection is
    // ambiguous exactly when some row drops out: site with its index.html leaves one root of two,
    // while site and site2/x leave both. The base is the parent of the shallowest row whatever the
    // order, so a.css at depth 3 before index.html at depth 2 gives "/w/site". An empty selection
    // falls back to "/".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(paths(AppState::topLevelSelection(c.nodes)), c.roots);
        EXPECT_EQ(AppState::selectionBase(c.nodes), c.base);
        EXPECT_EQ(AppState::ambiguousSelection(c.nodes), c.ambiguous);
    }
    // The target path keeps one slash, also after a destination that ends with one.
    EXPECT_EQ(AppState::makeTransferItem(inside, TransferDirection::upload, "/")->remotePath(),
              "/index.html");
    EXPECT_EQ(AppState::makeTransferItem(inside, TransferDirection::upload, "/srv/")->remotePath(),
              "/srv/index.html");
    EXPECT_EQ(AppState::makeTransferItem(inside, TransferDirection::download, "/tmp")->localPath(),
              "/tmp/index.html");
}

TEST_F(AppStateTransfers, AnUploadIntoTheServersRootSeesTheFileItWouldOverwrite)
{
    writeFile(home.file("a.txt"), "local");
    makeState();
    Site site = serverSite();
    site.settings.risk = RiskLevel::production;
    // The remembered path makes the remote pane start at the server's root, in place of the /srv
    // the other tests use.
    site.lastPath = QStringLiteral("/");
    site = addSite(site);
    state->open(site, false);
    auto session = state->sessions().active();
    transports.last()->setDirectory(QStringLiteral("/"), {fileEntry(QStringLiteral("a.txt"))});
    // Two things must hold before the request: the connection is up, and the root row has its
    // children. Without the listing a.txt would not be among the pane's rows.
    ASSERT_TRUE(processEventsUntil([&] {
        const auto& roots = session->remoteTree()->roots();
        return session->state().isConnected() && !roots.isEmpty() && roots.first()->didLoad();
    }));
    session->localTree()->setRoots({homeDir()});
    ASSERT_TRUE(waitLoaded(*session->localTree()));
    select(*session->localTree(), {local("a.txt")});
    state->transfer(TransferDirection::upload);
    // No events are run in between, so the overwrite is recognized from the listed row and not
    // from a later answer of the server.
    ASSERT_TRUE(state->pendingTransfer());
    EXPECT_EQ(state->pendingTransfer()->item->remotePath(), QStringLiteral("/a.txt"));
    EXPECT_TRUE(state->pendingTransfer()->overwrites) << "the sheet says it overwrites /a.txt";
}

TEST_F(AppStateTransfers, BatchOfAFolderAndItsFileInBothModes)
{
    auto session = ready();
    const QStringList selection{local("box"), local("box/inner"), local("box/inner/b.txt")};
    // The folders are opened one level at a time. The row of inner exists only after the listing
    // of box has arrived, and toggling it sooner would have no row to act on.
    const auto expandLocal = [&] {
        auto& tree = *session->localTree();
        tree.toggle(row(tree, local("box")));
        EXPECT_TRUE(processEventsUntil([&] { return row(tree, local("box/inner")) != nullptr; }));
        tree.toggle(row(tree, local("box/inner")));
        EXPECT_TRUE(processEventsUntil([&] { return row(tree, local("box/inner/b.txt")) != nullptr; }));
    };
    expandLocal();

    select(*session->localTree(), {local("box"), local("box/inner/b.txt")});
    state->transfer(TransferDirection::upload);
    ASSERT_TRUE(state->pendingBatchTransfer());
    const auto record = *state->pendingBatchTransfer();
    // b.txt lies inside box, so box is the single root, and the selection is ambiguous: it may
    // mean the whole folder or just the chosen file. The base is the folder above box, and target
    // paths are cut relative to it.
    EXPECT_EQ(paths(record.roots), QStringList{local("box")});
    EXPECT_EQ(record.names, QStringList{"box"});
    EXPECT_TRUE(record.ambiguous);
    EXPECT_EQ(record.destinationDirectory, QStringLiteral("/srv"));
    EXPECT_EQ(record.base, homeDir());

    state->confirmBatchTransfer(BatchTransferMode::wholeFolder);
    EXPECT_FALSE(state->pendingBatchTransfer());
    // In this mode the file is not queued on its own, since the folder already brings it along.
    EXPECT_EQ(itemPaths(session->transfers()->items()), QStringList{local("box") + " -> /srv/box (dir)"});
    EXPECT_EQ(banner(), QStringLiteral("1개 전송을 시작합니다"));

    // Selected only: the folder is made with one quoted command, then only the file is sent.
    select(*session->localTree(), {local("box"), local("box/inner/b.txt")});
    state->transfer(TransferDirection::upload);
    auto& transport = *transports.last();
    // The number of commands so far is also the index of the next one, so the check below reads
    // the first command sent for this batch.
    const qsizetype before = transport.commands().size();
    state->confirmBatchTransfer(BatchTransferMode::selectedOnly);
    // The banner counts files to be sent, not folders to be made, and it is there before the
    // folder command has been answered.
    EXPECT_EQ(banner(), QStringLiteral("1개 전송을 시작합니다"));
    ASSERT_TRUE(processEventsUntil([&] { return session->transfers()->items().size() == 2; }));
    ASSERT_GT(transport.commands().size(), before);
    // inner was not selected, yet it is made, because b.txt needs it as its parent. Parents come
    // before their children in the one command.
    EXPECT_EQ(transport.commands().at(before), QStringLiteral("mkdir -p -- '/srv/box' '/srv/box/inner'"));
    EXPECT_EQ(itemPaths(session->transfers()->items()).last(),
              local("box/inner/b.txt") + " -> /srv/box/inner/b.txt");

    // Folders only: they are made, nothing is sent.
    select(*session->localTree(), {local("box"), local("box/inner")});
    state->transfer(TransferDirection::upload);
    // Two folders, one inside the other, are ambiguous as well, although no file is selected.
    ASSERT_TRUE(state->pendingBatchTransfer() && state->pendingBatchTransfer()->ambiguous);
    const qsizetype commands = transport.commands().size();
    state->confirmBatchTransfer(BatchTransferMode::selectedOnly);
    EXPECT_EQ(banner(), QStringLiteral("0개 전송을 시작합니다"));
    ASSERT_TRUE(processEventsUntil([&] { return transport.commands().size() > commands; }));
    EXPECT_EQ(transport.commands().at(commands), QStringLiteral("mkdir -p -- '/srv/box' '/srv/box/inner'"));
    // The pause gives a wrongly queued transfer time to show up. The queue must still hold the two
    // items from the earlier batches.
    settle(std::chrono::milliseconds(20));
    EXPECT_EQ(session->transfers()->items().size(), 2);
}

TEST_F(AppStateTransfers, SelectedOnlyQuotesFolderNamesAndDownloadsMakeLocalFolders)
{
    auto session = ready();
    // Upload: a quote in a folder name stays inside its one shell word.
    QDir(homeDir()).mkpath(QStringLiteral("it's"));
    writeFile(home.file("it's/f.txt"), "x");
    session->localTree()->setRoots({homeDir()});
    ASSERT_TRUE(waitLoaded(*session->localTree()));
    auto& tree = *session->localTree();
    // The folder has to be opened before the file's row exists and can be selected together with
    // it.
    tree.toggle(row(tree, local("it's")));
    ASSERT_TRUE(processEventsUntil([&] { return row(tree, local("it's/f.txt")) != nullptr; }));
    select(tree, {local("it's"), local("it's/f.txt")});
    state->transfer(TransferDirection::upload);
    state->confirmBatchTransfer(BatchTransferMode::selectedOnly);
    ASSERT_TRUE(processEventsUntil([&] { return !session->transfers()->items().isEmpty(); }));
    // A single quote cannot stand inside a single-quoted shell word. The word is closed, an
    // escaped quote added and the word opened again, which gives '/srv/it'\''s' and is still one
    // argument.
    EXPECT_TRUE(transports.last()->commands().contains(QStringLiteral("mkdir -p -- '/srv/it'\\''s'")));

    // Download: the remote folder is recreated locally and only the selected file is fetched.
    transports.last()->setDirectory(QStringLiteral("/srv/app"), {fileEntry(QStringLiteral("c.txt"))});
    auto& remote = *session->remoteTree();
    remote.toggle(row(remote, QStringLiteral("/srv/app")));
    ASSERT_TRUE(processEventsUntil([&] { return row(remote, QStringLiteral("/srv/app/c.txt")) != nullptr; }));
    // The local selection from the upload is dropped, so the rows of the remote pane are the only
    // ones selected for the download.
    session->localTree()->setSelectedID(std::nullopt);
    select(remote, {QStringLiteral("/srv/app"), QStringLiteral("/srv/app/c.txt")});
    state->transfer(TransferDirection::download);
    ASSERT_TRUE(state->pendingBatchTransfer());
    state->confirmBatchTransfer(BatchTransferMode::selectedOnly);
    // The local folder is checked without running events: confirming makes it right away, while
    // remote folders need a command and its answer.
    EXPECT_TRUE(QFileInfo(local("app")).isDir());
    EXPECT_EQ(itemPaths(session->transfers()->items()).last(), local("app/c.txt") + " -> /srv/app/c.txt");
    EXPECT_EQ(banner(), QStringLiteral("1개 전송을 시작합니다"));
}

// A root row names no folder by its path: "~" would make a local folder a shell reads as the home
// folder, and "/" would pour the server's root into the destination itself.
TEST_F(AppStateTransfers, ARootRowDownloadsIntoAFolderNamedForWhatItIs)
{
    makeState();
    Site site = serverSite(QStringLiteral("web"), QStringLiteral("web.example"));
    // The two pins become two root rows of the remote pane, which is how "~" and "/" can be
    // selected like any other folder.
    site.settings.pins = QStringList{QStringLiteral("~"), QStringLiteral("/")};
    site = addSite(site);
    state->open(site, false);
    const auto session = state->sessions().active();
    auto& transport = *transports.last();
    transport.setDirectory(QStringLiteral("~"), {fileEntry(QStringLiteral("a.txt"))});
    transport.setDirectory(QStringLiteral("/"), {folderEntry(QStringLiteral("etc"))});
    auto& remote = *session->remoteTree();
    // Both root listings have to arrive, because the last part of the test selects a row below
    // each of them.
    ASSERT_TRUE(processEventsUntil([&] {
        return session->state().isConnected() && row(remote, QStringLiteral("~/a.txt")) &&
               row(remote, QStringLiteral("/etc"));
    }));
    session->localTree()->setRoots({homeDir()});
    ASSERT_TRUE(waitLoaded(*session->localTree()));
    const QString whereIsHome = DownloadFolderName::command(QStringLiteral("~"));
    // The fake server answers this exact text, so the command is pinned here. $HOME stands in
    // double quotes to be expanded yet stay one word, and pwd prints the folder that was reached.
    EXPECT_EQ(whereIsHome, QStringLiteral("cd -- \"$HOME\" && pwd"));

    // One row, through the row menu's request.
    const struct {
        QString row;
        QString home; // what the server says the home folder is
        QString target;
    } singles[] = {
        {"~", "/home/bob\n", local("bob")},
        {"~", "/\n", local("web.example 루트")},
        {"/", "", local("web.example 루트")},
    };
    // For "~" the server's answer decides: "/home/bob\n" loses its line feed and gives "bob". If
    // the home folder is "/" there is no last part to take, so the name is built from the host,
    // just as for the "/" row itself. That row needs no answer, hence the empty text in the table.
    for (const auto& c : singles) {
        SCOPED_TRACE(c.row.toStdString() + " " + c.home.toStdString());
        transport.setRunResult(whereIsHome, CommandResult{0, c.home, {}});
        select(remote, {c.row});
        state->transfer(TransferDirection::download);
        // The record can appear only after the home folder's name is known, so events are run even
        // for a single row.
        ASSERT_TRUE(processEventsUntil([&] { return state->pendingTransfer().has_value(); }));
        EXPECT_EQ(state->pendingTransfer()->item->localPath(), c.target);
        // Only the local name is replaced. The remote side keeps the row's own path, "~" included.
        EXPECT_EQ(state->pendingTransfer()->item->remotePath(), c.row);
        state->dismissSheet();
        settle(std::chrono::milliseconds(5));
    }

    // A home the server cannot name is no transfer, and says why.
    transport.setRunResult(whereIsHome, CommandResult{2, {}, QStringLiteral("cd: can't cd to /home/bob\n")});
    select(remote, {QStringLiteral("~")});
    // The banner starts from a known text, so that any change ends the wait. The error then
    // appears without its line feed.
    state->showBanner(QStringLiteral("before"));
    state->transfer(TransferDirection::download);
    ASSERT_TRUE(processEventsUntil([&] { return banner() != QStringLiteral("before"); }));
    EXPECT_EQ(banner(), QStringLiteral("전송하지 못했다 · ~ · cd: can't cd to /home/bob"));
    EXPECT_FALSE(state->pendingTransfer());

    // Both roots at once, whole and one file of each.
    transport.setRunResult(whereIsHome, CommandResult{0, QStringLiteral("/home/bob\n"), {}});
    select(remote, {QStringLiteral("~"), QStringLiteral("/")});
    state->transfer(TransferDirection::download);
    ASSERT_TRUE(processEventsUntil([&] { return state->pendingBatchTransfer().has_value(); }));
    state->confirmBatchTransfer(BatchTransferMode::wholeFolder);
    // With both roots selected, each gets its own local name and neither is placed inside the
    // other.
    EXPECT_EQ(itemPaths(session->transfers()->items()).mid(0, 2),
              (QStringList{local("bob") + " -> ~ (dir)", local("web.example 루트") + " -> / (dir)"}));

    select(remote,
           {QStringLiteral("~"), QStringLiteral("~/a.txt"), QStringLiteral("/"), QStringLiteral("/etc")});
    state->transfer(TransferDirection::download);
    ASSERT_TRUE(processEventsUntil([&] { return state->pendingBatchTransfer().has_value(); }));
    state->confirmBatchTransfer(BatchTransferMode::selectedOnly);
    // The replaced name also applies to paths below the root: "~/a.txt" goes to bob/a.txt. The
    // folder etc was selected without a file in it, so it is only made, under the folder named for
    // the host.
    EXPECT_EQ(itemPaths(session->transfers()->items()).last(), local("bob/a.txt") + " -> ~/a.txt");
    EXPECT_TRUE(QFileInfo(local("bob")).isDir());
    EXPECT_TRUE(QFileInfo(local("web.example 루트/etc")).isDir());
    EXPECT_FALSE(QFileInfo::exists(local("~")));
    EXPECT_FALSE(QFileInfo::exists(local("etc"))) << "the server's root stays out of the destination";
}

// Rows are matched in NFC, but every target is cut from its row's own path: a decomposed name keeps
// its form, and NFC/NFD twins of one selection land on two targets, in both directions.
TEST_F(AppStateTransfers, SelectedOnlyTargetsKeepEachRowsOwnForm)
{
    auto session = ready();
    // The first two names look the same and differ in their code points: e with a combining accent
    // against one accented letter. The folder is written in the combining form with no twin, to
    // check that its name is not recomposed on the way.
    const QString decomposed = QStringLiteral("cafe\u0301.txt");
    const QString composed = QStringLiteral("caf\u00e9.txt");
    const QString folder = QStringLiteral("e\u0301te\u0301");
    const auto expand = [](FileTreeModel& tree, const QString& path, const QString& child) {
        // The path has to be a visible row already, so callers open the outer folder first. The
        // wait for the given child shows that the listing has arrived.
        tree.toggle(row(tree, path));
        ASSERT_TRUE(processEventsUntil([&] { return row(tree, child) != nullptr; })) << child.toStdString();
    };

    // Download: twins and a decomposed folder under /srv/app.
    auto& transport = *transports.last();
    transport.setDirectory(QStringLiteral("/srv/app"),
                           {fileEntry(decomposed), fileEntry(composed), folderEntry(folder)});
    transport.setDirectory("/srv/app/" + folder, {fileEntry(QStringLiteral("x.txt"))});
    auto& remote = *session->remoteTree();
    expand(remote, QStringLiteral("/srv/app"), "/srv/app/" + folder);
    expand(remote, "/srv/app/" + folder, "/srv/app/" + folder + "/x.txt");
    // The folder brings both twins and a file from the nested folder into one selection. Both
    // twins lie inside app, so app is the only root and the batch is ambiguous.
    select(remote, {QStringLiteral("/srv/app"), "/srv/app/" + decomposed, "/srv/app/" + composed,
                    "/srv/app/" + folder + "/x.txt"});
    state->transfer(TransferDirection::download);
    ASSERT_TRUE(state->pendingBatchTransfer() && state->pendingBatchTransfer()->ambiguous);
    state->confirmBatchTransfer(BatchTransferMode::selectedOnly);
    // The three files are counted separately. Merging the twins by their normalized name would
    // give 2 here.
    EXPECT_EQ(banner(), QStringLiteral("3개 전송을 시작합니다"));
    auto items = itemPaths(session->transfers()->items());
    // QString compares code units without normalizing, so each twin has to be found with its own
    // spelling on both sides of the arrow.
    for (const QString& name : {decomposed, composed, folder + "/x.txt"})
        EXPECT_TRUE(items.contains(local("app/" + name) + " -> /srv/app/" + name)) << name.toStdString();
    EXPECT_TRUE(QFileInfo(local("app/" + folder)).isDir()) << "the local folder is made in its own form";

    // Upload: the same shapes on the local side.
    QDir(homeDir()).mkpath("twins/" + folder);
    // The content of each file is its own name, and the local files mirror the remote set, with
    // y.txt in place of x.txt.
    for (const QString& name : {decomposed, composed, folder + "/y.txt"})
        writeFile(home.file(("twins/" + name).toStdString()), name.toStdString());
    auto& tree = *session->localTree();
    tree.setRoots({homeDir()});
    ASSERT_TRUE(waitLoaded(tree));
    expand(tree, local("twins"), local("twins/" + folder));
    expand(tree, local("twins/" + folder), local("twins/" + folder + "/y.txt"));
    // The remote selection left by the download is cleared before the local rows are chosen.
    session->remoteTree()->setSelectedID(std::nullopt);
    select(tree, {local("twins"), local("twins/" + decomposed), local("twins/" + composed),
                  local("twins/" + folder + "/y.txt")});
    state->transfer(TransferDirection::upload);
    ASSERT_TRUE(state->pendingBatchTransfer() && state->pendingBatchTransfer()->ambiguous);
    const qsizetype before = session->transfers()->items().size();
    state->confirmBatchTransfer(BatchTransferMode::selectedOnly);
    // The files are queued after the folder command is answered, so their arrival is awaited. The
    // download's items are still in the queue, hence the count relative to before.
    ASSERT_TRUE(processEventsUntil([&] { return session->transfers()->items().size() == before + 3; }));
    // The nested folder is not selected itself but is the parent of y.txt, so it is made too, with
    // the combining accents of the local name.
    EXPECT_TRUE(transport.commands().contains("mkdir -p -- '/srv/twins' '/srv/twins/" + folder + "'"))
        << transport.commands().join(QLatin1Char('\n')).toStdString();
    items = itemPaths(session->transfers()->items());
    for (const QString& name : {decomposed, composed, folder + "/y.txt"})
        EXPECT_TRUE(items.contains(local("twins/" + name) + " -> /srv/twins/" + name)) << name.toStdString();
}

TEST_F(AppStateTransfers, JumpSelectsOnlyVisibleRowsAndAlwaysFocusesTheRemotePane)
{
    auto session = ready();
    // The focus starts elsewhere, so that its move to the remote pane can be seen even when no row
    // is found.
    session->setFocus(PaneID::terminal);
    state->jumpToRemotePath(QStringLiteral("/srv/app/hidden"));
    EXPECT_EQ(session->focus(), PaneID::remoteFiles);
    // No row shows this path, so nothing is selected. The jump opens no folder to search for it.
    EXPECT_FALSE(session->remoteTree()->selectedID());

    state->jumpToRemotePath(QStringLiteral("/srv/a.txt"));
    EXPECT_EQ(session->remoteTree()->selectedID(), row(*session->remoteTree(), "/srv/a.txt")->id());
}

// A pinned path and the listed row may write an accented name in either form; they are one path.
TEST_F(AppStateTransfers, JumpMatchesPathsInEitherUnicodeForm)
{
    const QString composed = QStringLiteral("caf\u00e9");
    const QString decomposed = QStringLiteral("cafe\u0301");
    struct Case {
        QString listed, asked;
    };
    // Both pairings are tried, because normalizing just the asked path or just the listed one
    // would pass in one direction and fail in the other.
    for (const Case& c : {Case{decomposed, composed}, Case{composed, decomposed}}) {
        makeState();
        auto session =
            openWithRemote(serverSite(), {fileEntry(QStringLiteral("a.txt")), folderEntry(c.listed)});
        auto& remote = *session->remoteTree();
        const auto target = row(remote, QStringLiteral("/srv/") + c.listed);
        ASSERT_TRUE(target);
        state->jumpToRemotePath(QStringLiteral("/srv/") + c.asked);
        // The selected identifier is that of the row found by its listed spelling, so the jump
        // takes over the row and not the text it was asked for.
        EXPECT_EQ(remote.selectedID(), target->id()) << c.asked.toStdString();
        state->sessions().close(session->id());
    }
}

TEST_F(AppStateTransfers, ToggleDiffSwitchesMarksAndFollowingTogether)
{
    auto session = ready();
    state->toggleDiff();
    EXPECT_TRUE(session->diff()->isEnabled());
    EXPECT_TRUE(session->diff()->followsOtherPane());
    EXPECT_EQ(banner(), QStringLiteral("차이 표시 · 동기화 탐색 켬"));
    // The marks are there as soon as the display is switched on, with no events run: the two panes
    // are loaded and already differ, box being on the local side and app on the remote one.
    EXPECT_FALSE(session->diff()->statuses().isEmpty());
    // The second call takes back both settings at once, so the marks cannot stay on without the
    // following or the other way round.
    state->toggleDiff();
    EXPECT_FALSE(session->diff()->isEnabled());
    EXPECT_FALSE(session->diff()->followsOtherPane());
    EXPECT_EQ(banner(), QStringLiteral("차이 표시 끔"));
}

} // namespace
