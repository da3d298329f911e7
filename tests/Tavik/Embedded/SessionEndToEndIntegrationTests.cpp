// A session opened from the catalogue reaches OpenSSH sshd through the application's own
// transport factory: the terminal, the remote tree and a guarded upload through the queue.
#include "Common/TestSupport.h"
#include "Embedded/EmbeddedTestSupport.h"
#include "Support/AwaitFuture.h"
#include "Tavik/Core/Secrets/MemoryPasswordVault.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Embedded/EmbeddedTransportFactory.h"
#include "Tavik/Features/Files/FileTreeModel.h"
#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionEnvironment.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"
#include "Tavik/Transport/Transfers/FileTransferTransport.h"
#include "Tavik/Transport/Transfers/TransferItem.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPromise>
#include <QTimer>

#include <filesystem>

namespace tt = tavik::test;
using namespace tavik;

namespace {

// Scrollback is joined ahead of the live buffer, so text that has already scrolled off the screen
// is still found. Each row ends in its own newline, so a phrase that wraps at the right edge is
// split and a search for it fails; the strings looked for here are short for that reason.
QString screenText(const TerminalModel& terminal)
{
    QString text;
    for (const auto& row : terminal.engine().scrollback())
        text += VTEngine::plainText(row) + "\n";
    for (const auto& row : terminal.engine().buffer())
        text += VTEngine::plainText(row) + "\n";
    return text;
}

struct SessionEndToEnd : ::testing::Test {
    tt::TempDir dir;
    // The transport factory and the SiteStore of each test share this one vault, so both look up
    // secrets in the same place.
    std::shared_ptr<MemoryPasswordVault> vault = std::make_shared<MemoryPasswordVault>();

    void SetUp() override
    {
        // Only the path is set here. The file itself is written by each test once its server
        // exists, because the server's key isn't known before that.
        qputenv("TAVIK_KNOWN_HOSTS", QByteArray::fromStdString(dir.file("known_hosts")));
        // Must be in place before Session::create, since a session already has its embedded
        // transport when create returns.
        EmbeddedTransportRegistry::factory = embeddedTransportFactory(vault, tt::patientTimeouts());
    }
    void TearDown() override
    {
        // These hooks are static and outlive the test. The prompt set by the typed-ahead test
        // captures that test's locals by reference, so leaving it installed would let a later
        // sign-in touch destroyed objects.
        EmbeddedTransportRegistry::interactivePrompt = nullptr;
        EmbeddedTransportRegistry::factory = nullptr;
        qunsetenv("TAVIK_KNOWN_HOSTS");
    }
};

TEST_F(SessionEndToEnd, ProductionSiteConnectsListsAndUploadsWithABackup)
{
    tt::SshdOptions options{{"ed25519"}, {"ed25519"}, {"Match all", "LogLevel INFO", "SetEnv SHLVL=5"}, ""};
    tt::SshdServer server(options);
    // No host-key question is answered in this test, so the server's key has to be known before
    // the session connects.
    tt::writeFile(dir.file("known_hosts"), server.knownHostsText(), 0600);
    const std::string remote = dir.file("srv");
    std::filesystem::create_directories(remote + "/site");
    // The old and new pages are both 8 bytes long, so a size check couldn't tell them apart; the
    // checks at the end compare contents.
    tt::writeFile(remote + "/site/index.html", "old page", 0644);
    const std::string local = dir.file("work");
    std::filesystem::create_directories(local);
    tt::writeFile(local + "/index.html", "new page", 0644);

    // A production folder whose settings its site inherits.
    SiteStore store(vault, QString::fromStdString(dir.file("sites.json")));
    SiteFolder production;
    production.name = "운영";
    production.settings.risk = RiskLevel::production;
    production.settings.username = QString::fromStdString(server.user());
    production.settings.auth = AuthMethod::keyFile;
    production.settings.identityFile = QString::fromStdString(server.clientKeyPath("ed25519"));
    store.add(production);
    Site site;
    site.name = "web";
    site.host = "127.0.0.1";
    // The site sets only host, port and pins itself. User, key file and risk level have to arrive
    // through this folder link, so a broken inheritance stops the sign-in or the backup.
    site.parentID = production.id;
    site.settings.port = server.port();
    site.settings.pins = QStringList{QString::fromStdString(remote)};
    store.add(site);
    const ResolvedSettings settings = store.resolved(*store.site(site.id));
    // The backup check at the end rests on this setting, so the test stops here if the production
    // risk level doesn't bring it along.
    ASSERT_TRUE(settings.backupBeforeOverwrite) << "production guards overwrites by default";
    ASSERT_FALSE(settings.skipsHostKeyCheck);

    SessionEnvironment environment = SessionEnvironment::system();
    environment.localRootPath = [local] { return QString::fromStdString(local); };
    // Names a file this test never creates, which keeps the developer's own ssh configuration out
    // of the result.
    environment.sshConfigPath = QString::fromStdString(dir.file("no-ssh-config"));
    auto session = Session::create(*store.site(site.id), settings, environment);
    ASSERT_TRUE(std::dynamic_pointer_cast<FileTransferTransport>(session->embeddedTransport()));

    session->terminal()->resize(24, 80);
    session->connect();
    ASSERT_TRUE(
        tt::processEventsUntil([&] { return session->state().isConnected(); }, std::chrono::seconds(60)))
        << screenText(*session->terminal()).toStdString();
    EXPECT_TRUE(session->terminal()->isRunning());
    ASSERT_TRUE(tt::processEventsUntil([&] {
        return screenText(*session->terminal()).contains(tt::SshdServer::shellPrompt);
    })) << screenText(*session->terminal()).toStdString();
    // The shell has to do the sum: the echoed input reads "bound-$((6*7))", and "bound-42" can
    // come only from the command having run.
    session->terminal()->send(QStringLiteral("echo bound-$((6*7))\r"));
    EXPECT_TRUE(tt::processEventsUntil([&] { return screenText(*session->terminal()).contains("bound-42"); },
                                       std::chrono::seconds(60)))
        << screenText(*session->terminal()).toStdString();

    const auto& roots = session->remoteTree()->roots();
    ASSERT_EQ(roots.size(), 1);
    // The listing arrives through the event loop, and an empty folder would look the same as one
    // not yet listed. The "site" folder created above makes the two distinguishable.
    ASSERT_TRUE(
        tt::processEventsUntil([&] { return !roots[0]->children().isEmpty(); }, std::chrono::seconds(60)));
    QStringList names;
    for (const auto& child : roots[0]->children())
        names.append(child->name());
    EXPECT_EQ(names, QStringList{"site"});

    auto item = TransferItem::make(TransferDirection::upload, QString::fromStdString(local + "/index.html"),
                                   QString::fromStdString(remote + "/site/index.html"), false);
    // Set before the item is queued, so that the backup's name is predictable: "index.html"
    // becomes "index.html.20260102-030405" in ".tavik-backup" beside the file.
    session->transfers()->stampProvider = [] { return QStringLiteral("20260102-030405"); };
    session->transfers()->enqueue(item);
    ASSERT_TRUE(tt::processEventsUntil([&] { return item->state().isFinished(); }, std::chrono::seconds(60)));
    EXPECT_EQ(item->state(), TransferState::done());
    EXPECT_EQ(tt::readFile(remote + "/site/index.html"), "new page");
    EXPECT_EQ(tt::readFile(remote + "/site/.tavik-backup/index.html.20260102-030405"), "old page");

    session->disconnect();
    EXPECT_TRUE(tt::processEventsUntil([&] { return !session->state().isConnected(); }));
}

// Keys typed while the session signs in, here while the key's passphrase is asked and right after it
// was answered, reach the shell ahead of what is typed once it opened, so the line runs as typed.
// An attempt that failed takes its keys with it: none of them reaches the next shell.
TEST_F(SessionEndToEnd, KeysTypedWhileSigningInReachTheShellWhole)
{
    tt::SshdOptions options{{"ed25519"}, {"ed25519"}, {"Match all", "SetEnv SHLVL=5"}, ""};
    tt::SshdServer server(options);
    tt::writeFile(dir.file("known_hosts"), server.knownHostsText(), 0600);
    // The server's client key, locked with a passphrase.
    const std::string locked = dir.file("locked");
    // Works on a copy, so the server's own client key stays unlocked. Mode 0600 matters because
    // ssh-keygen refuses a private key that others can read.
    tt::writeFile(locked, tt::readFile(server.clientKeyPath("ed25519")), 0600);
    const tt::ProcessResult relocked =
        tt::runProcess({"ssh-keygen", "-q", "-p", "-P", "", "-N", "pass phrase", "-f", locked});
    ASSERT_EQ(relocked.exitCode, 0) << relocked.err;

    SiteStore store(vault, QString::fromStdString(dir.file("sites.json")));
    Site site;
    site.name = "typed ahead";
    site.host = "127.0.0.1";
    site.settings.port = server.port();
    site.settings.username = QString::fromStdString(server.user());
    site.settings.auth = AuthMethod::keyFile;
    site.settings.identityFile = QString::fromStdString(locked);
    store.add(site);
    SessionEnvironment environment = SessionEnvironment::system();
    environment.localRootPath = [this] { return QString::fromStdString(dir.path()); };
    environment.sshConfigPath = QString::fromStdString(dir.file("no-ssh-config"));
    auto session = Session::create(*store.site(site.id), store.resolved(*store.site(site.id)), environment);
    session->terminal()->resize(24, 80);
    TerminalModel& terminal = *session->terminal();

    // The passphrase question: keys are typed while it is up, then it is answered (or closed) and
    // more keys follow at once, long before the shell can have opened.
    struct Attempt {
        const char* whileAsked;
        // No value closes the question unanswered, which is how the first attempt is made to fail.
        std::optional<QString> answer;
        const char* afterAnswer;
    };
    // The prompt hook reads this by reference, so it has to be filled in before each connect.
    Attempt attempt;
    int asked = 0;
    EmbeddedTransportRegistry::interactivePrompt = [&](const InteractivePrompt&) {
        ++asked;
        // Held by shared pointer so that the timer's lambda keeps it alive after the hook returns;
        // a QPromise destroyed before finish() cancels its future.
        auto question = std::make_shared<QPromise<std::optional<QStringList>>>();
        question->start();
        terminal.send(QString::fromUtf8(attempt.whileAsked));
        // Answers on a later turn of the event loop, so the hook first returns a future that is
        // still pending, as with a person at the dialog.
        QTimer::singleShot(0, [&, question] {
            question->addResult(attempt.answer ? std::optional(QStringList{*attempt.answer}) : std::nullopt);
            question->finish();
            terminal.send(QString::fromUtf8(attempt.afterAnswer));
        });
        return question->future();
    };

    // Neither part ends in a return, so if these keys leaked they would sit at the start of the
    // next shell's line and show as "stale-", or as 1234 once run.
    attempt = {"echo stale-", std::nullopt, "$((1000+234))"};
    session->connect();
    ASSERT_TRUE(tt::processEventsUntil([&] { return session->state().isFailed(); }, std::chrono::seconds(60)))
        << screenText(terminal).toStdString();
    ASSERT_EQ(asked, 1);

    // Joined with the "7))" sent after the prompt appears, this makes "echo fresh-$((6*7))", which
    // prints "fresh-42". A lost or reordered piece breaks the expression.
    attempt = {"echo fresh-", QStringLiteral("pass phrase"), "$((6*"};
    session->connect();
    ASSERT_TRUE(
        tt::processEventsUntil([&] { return session->state().isConnected(); }, std::chrono::seconds(60)))
        << session->state().message().toStdString() << "\n"
        << screenText(terminal).toStdString();
    // The count runs across both attempts: one question each.
    ASSERT_EQ(asked, 2);
    ASSERT_TRUE(tt::processEventsUntil([&] {
        return screenText(terminal).contains(tt::SshdServer::shellPrompt);
    })) << screenText(terminal).toStdString();
    terminal.send(QStringLiteral("7))\r"));
    // A marker: the shell runs its lines in order, so once "typed-5" shows, the line before it has
    // finished and the absence checks below mean something.
    terminal.send(QStringLiteral("echo typed-$((2+3))\r"));
    ASSERT_TRUE(tt::processEventsUntil([&] { return screenText(terminal).contains("typed-5"); },
                                       std::chrono::seconds(60)))
        << screenText(terminal).toStdString();
    const QString screen = screenText(terminal);
    EXPECT_TRUE(screen.contains("fresh-42")) << screen.toStdString();
    EXPECT_FALSE(screen.contains("stale")) << screen.toStdString();
    EXPECT_FALSE(screen.contains("1234")) << screen.toStdString();

    session->disconnect();
}

} // namespace
