// Listings of a folder that is changing under them, against OpenSSH sshd on 127.0.0.1: entries
// that go between ls's read of the folder and its look at them, and the files the session's own
// uploads are writing. The server's sessions preload a library into ls (peers/entries_that_go.cc)
// that makes the first happen every time; the second is held still by stopping the server's
// sftp process while a file is under way.
#include "Common/TestSupport.h"
#include "Support/AwaitFuture.h"
#include "Support/TransportPrinters.h"
#include "Tavik/Core/Secrets/MemoryPasswordVault.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/EmbeddedTestSupport.h"
#include "Tavik/Embedded/EmbeddedTransportFactory.h"
#include "Tavik/Features/Files/FileTreeModel.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionEnvironment.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"
#include "Tavik/Transport/Transfers/TransferItem.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace tavik;
using namespace std::chrono_literals;
namespace tt = tavik::test;
namespace fs = std::filesystem;

namespace {

struct ListingDuringChanges : ::testing::Test {
    tt::TempDir dir;
    tt::SshdServer server{[] {
        tt::SshdOptions options{{"ed25519"}, {"ed25519"}, {}, ""};
        // Sessions at the debug level copy some of it to a command's standard error.
        options.extraConfig = {std::string("SetEnv LD_PRELOAD=") + TAVIK_ENTRIES_THAT_GO, "Match all",
                               "LogLevel INFO"};
        return options;
    }()};
    // Its sftp process writes its pid, so a case can hold it still.
    const std::string pids = dir.file("sftp-pids");
    const std::string noting = [this] {
        const std::string script = dir.file("noting-sftp-server");
        tt::writeFile(
            script, "#!/bin/sh\necho $$ >> '" + pids + "'\nexec /usr/lib/openssh/sftp-server \"$@\"\n", 0755);
        return script;
    }();
    tt::SshdVariant noted{server, "Subsystem sftp " + noting};
    const std::string folder = dir.file("folder");

    void SetUp() override { fs::create_directories(folder); }

    std::shared_ptr<EmbeddedSSHTransport> transport(int port)
    {
        return tt::uncheckedTransport(server.host(), port, server.user(), server.clientKeyPath("ed25519"),
                                      dir.file("client-home"));
    }

    // The listing's rows, handed on in parts and at its end, sorted, and its note.
    static std::pair<std::vector<std::string>, std::optional<QString>>
    listed(const std::shared_ptr<EmbeddedSSHTransport>& t, const std::string& path)
    {
        std::vector<std::string> rows;
        const auto listing =
            tt::awaitResult(t->listFolderInParts(QString::fromStdString(path),
                                                 [&rows](const QList<RemoteEntry>& part) {
                                                     for (const RemoteEntry& entry : part)
                                                         rows.push_back(entry.name.toStdString());
                                                 }),
                            120s);
        for (const RemoteEntry& entry : listing.entries)
            rows.push_back(entry.name.toStdString());
        std::sort(rows.begin(), rows.end());
        return {rows, listing.note};
    }
};

struct GoneCase {
    const char* label;
    std::vector<std::string> files;
    // Rows past the plain "a".
    std::vector<std::string> rowsBesideA;
    // The words the note must hold; none: no note at all.
    std::optional<std::string> noteHolds;
};

// Each case's files beside a plain "a" in a folder of their own, listed: its rows and its note.
void expectListed(const std::shared_ptr<EmbeddedSSHTransport>& t, const std::string& folder,
                  const std::vector<GoneCase>& cases)
{
    for (const GoneCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = folder + "/" + c.label;
        fs::create_directories(path);
        tt::writeFile(path + "/a", "a");
        for (const std::string& name : c.files)
            tt::writeFile(path + "/" + name, "x");
        const auto [rows, note] = ListingDuringChanges::listed(t, path);
        std::vector<std::string> expected = c.rowsBesideA;
        expected.push_back("a");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(rows, expected);
        if (c.noteHolds) {
            ASSERT_TRUE(note.has_value());
            EXPECT_TRUE(note->contains(QString::fromStdString(*c.noteHolds))) << note->toStdString();
            EXPECT_FALSE(note->contains(QStringLiteral("gone-"))) << note->toStdString();
        } else {
            EXPECT_EQ(note, std::nullopt) << note.value_or(QString()).toStdString();
        }
    }
}

} // namespace

TEST_F(ListingDuringChanges, AnEntryGoneBeforeLsLooksAtItIsNoFaultOfTheListing)
{
    const std::vector<GoneCase> cases = {
        {"one entry gone", {"gone-when-looked-at-1"}, {}, std::nullopt},
        {"names ls quotes every way",
         {"gone-when-looked-at it's", "gone-when-looked-at\nline", "gone-when-looked-at-\xc3\xa9",
          "gone-when-looked-at'$x", "gone-when-looked-at\"q"},
         {},
         std::nullopt},
        {"beside an entry that cannot be looked at",
         {"gone-when-looked-at-1", "broken-when-looked-at-1"},
         {"broken-when-looked-at-1"},
         "broken-when-looked-at-1': Input/output error"},
        {"an entry that cannot be looked at, alone",
         {"broken-when-looked-at-1"},
         {"broken-when-looked-at-1"},
         "broken-when-looked-at-1': Input/output error"},
    };
    const auto t = transport(server.port());
    expectListed(t, folder, cases);

    // Among more rows than one part holds, the gone one is in no part.
    const std::string many = folder + "/many";
    fs::create_directories(many);
    std::vector<std::string> expected;
    for (int i = 0; i < 5000; ++i) {
        expected.push_back(std::string("f").append(std::to_string(10000 + i)));
        QFile(QString::fromStdString(many + "/" + expected.back())).open(QIODevice::WriteOnly);
    }
    tt::writeFile(many + "/gone-when-looked-at-1", "x");
    tt::writeFile(many + "/g1", "x");
    expected.push_back("g1");
    std::sort(expected.begin(), expected.end());
    const auto [rows, note] = listed(t, many);
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(note, std::nullopt);
}

TEST_F(ListingDuringChanges, AnEntryGoneAfterLsLookedAtItIsNoFaultOfTheListingEither)
{
    // ls looked at it whole, then found it gone when it read its extended attributes: its row is
    // what ls saw, and the line that names it (worded otherwise than a look's) is no note. ls ends
    // well after such a line alone, with 1 beside anything its look could not find.
    const std::vector<GoneCase> cases = {
        {"after the look, alone", {"gone-after-looked-at-1"}, {"gone-after-looked-at-1"}, std::nullopt},
        {"at either read",
         {"gone-when-looked-at-1", "gone-after-looked-at-1"},
         {"gone-after-looked-at-1"},
         std::nullopt},
        {"names ls quotes every way",
         {"gone-when-looked-at-1", "gone-after-looked-at it's", "gone-after-looked-at:2",
          "gone-after-looked-at\nline", "gone-after-looked-at-\xc3\xa9", "gone-after-looked-at'$x"},
         {"gone-after-looked-at it's", "gone-after-looked-at:2", "gone-after-looked-at\nline",
          "gone-after-looked-at-\xc3\xa9", "gone-after-looked-at'$x"},
         std::nullopt},
        {"beside an entry that cannot be looked at",
         {"gone-after-looked-at-1", "gone-when-looked-at-1", "broken-when-looked-at-1"},
         {"broken-when-looked-at-1", "gone-after-looked-at-1"},
         "broken-when-looked-at-1': Input/output error"},
    };
    expectListed(transport(server.port()), folder, cases);
}

TEST_F(ListingDuringChanges, TheSessionsOwnUploadUnderWayIsNoRowButALeftoverIs)
{
    const std::string leftover = ".old.bin.tavik-part-0000BEEF";
    tt::writeFile(folder + "/" + leftover, "left by an earlier run");
    tt::writeFile(folder + "/a", "a");
    const std::string local = dir.file("big.bin");
    {
        QFile file(QString::fromStdString(local));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(64) << 20));
    }
    auto underWay = [this, leftover]() -> std::optional<std::string> {
        for (const std::string& name : tt::namesIn(folder))
            if (name.find(".tavik-part-") != std::string::npos && name != leftover)
                return name;
        return std::nullopt;
    };

    const auto t = transport(noted.port());
    // The sftp process is stopped once the upload's file is there; an upload that was whole before
    // that is sent again.
    std::optional<std::string> temporary;
    QFuture<CommandResult> upload;
    pid_t sftp = 0;
    for (int attempt = 0; attempt < 5 && !temporary; ++attempt) {
        fs::remove(folder + "/big.bin");
        FileTransferRequest request;
        request.direction = TransferDirection::upload;
        request.localPath = QString::fromStdString(local);
        request.remotePath = QString::fromStdString(folder + "/big.bin");
        upload = t->transfer(request, [](double) {});
        ASSERT_TRUE(tt::processEventsUntil([&] { return underWay() || upload.isFinished(); }, 120s));
        if (!underWay())
            continue;
        const std::string started = tt::readFile(pids);
        sftp = std::stoi(started.substr(started.rfind('\n', started.size() - 2) + 1));
        ASSERT_EQ(::kill(sftp, SIGSTOP), 0);
        // Still there with its process stopped: nothing renames it until it goes on.
        temporary = underWay();
        if (!temporary) {
            ::kill(sftp, SIGCONT);
            tt::awaitFinished(upload, 120s);
        }
    }
    ASSERT_TRUE(temporary) << "every upload was whole before its file could be caught";
    auto goOn = qScopeGuard([sftp] { ::kill(sftp, SIGCONT); });

    const auto [rows, note] = listed(t, folder);
    EXPECT_EQ(rows, (std::vector<std::string>{leftover, "a"}));
    EXPECT_EQ(note, std::nullopt);

    goOn.dismiss();
    ASSERT_EQ(::kill(sftp, SIGCONT), 0);
    EXPECT_EQ(tt::awaitResult(upload, 120s).exitStatus, 0);
    const auto [after, afterNote] = listed(t, folder);
    EXPECT_EQ(after, (std::vector<std::string>{leftover, "a", "big.bin"}));
    EXPECT_EQ(afterNote, std::nullopt);
}

// What the window shows while a session uploads many files into a folder its remote pane shows,
// the pane listing the folder again as often as the queue lets it.
TEST_F(ListingDuringChanges, AManyFileUploadIntoAShownFolderPutsUpNoWordAndNoTemporaryRow)
{
    const auto vault = std::make_shared<MemoryPasswordVault>();
    qputenv("TAVIK_KNOWN_HOSTS", QByteArray::fromStdString(dir.file("known_hosts")));
    EmbeddedTransportRegistry::factory = embeddedTransportFactory(vault, tt::patientTimeouts());
    auto restore = qScopeGuard([] {
        EmbeddedTransportRegistry::factory = nullptr;
        qunsetenv("TAVIK_KNOWN_HOSTS");
    });
    tt::writeFile(dir.file("known_hosts"), server.knownHostsText(), 0600);
    const std::string local = dir.file("work");
    fs::create_directories(local);
    constexpr int files = 300;
    for (int i = 0; i < files; ++i)
        tt::writeFile(local + "/f" + std::to_string(10000 + i), std::string(std::size_t(4096 + i), 'x'));

    SiteStore store(vault, QString::fromStdString(dir.file("sites.json")));
    Site site;
    site.name = "web";
    site.host = "127.0.0.1";
    site.settings.port = server.port();
    site.settings.username = QString::fromStdString(server.user());
    site.settings.auth = AuthMethod::keyFile;
    site.settings.identityFile = QString::fromStdString(server.clientKeyPath("ed25519"));
    site.settings.pins = QStringList{QString::fromStdString(folder)};
    store.add(site);
    SessionEnvironment environment = SessionEnvironment::system();
    environment.localRootPath = [local] { return QString::fromStdString(local); };
    environment.sshConfigPath = QString::fromStdString(dir.file("no-ssh-config"));
    environment.relistHoldInterval = 10ms;
    auto session = Session::create(*store.site(site.id), store.resolved(*store.site(site.id)), environment);
    QStringList words;
    session->onListingNeedsWord = [&words](const std::shared_ptr<Session>&, const QString& path,
                                           const QString& note) { words << path + " · " + note; };
    const auto& roots = session->remoteTree()->roots();
    ASSERT_EQ(roots.size(), 1);
    if (roots[0]->isExpanded())
        session->remoteTree()->refresh(roots[0]);
    else
        session->remoteTree()->toggle(roots[0]);
    ASSERT_TRUE(tt::processEventsUntil([&] { return roots[0]->didLoad(); }, 120s));

    QList<TransferItemPtr> items;
    for (int i = 0; i < files; ++i) {
        const std::string name = "/f" + std::to_string(10000 + i);
        items << TransferItem::make(TransferDirection::upload, QString::fromStdString(local + name),
                                    QString::fromStdString(folder + name), false);
        session->transfers()->enqueue(items.last());
    }
    // Every turn of the loop, what the pane holds.
    QStringList temporaryRows;
    qsizetype listings = 0;
    const auto lastLoad = session->remoteTree()->onDidLoad;
    session->remoteTree()->onDidLoad = [&listings, lastLoad] {
        ++listings;
        if (lastLoad)
            lastLoad();
    };
    ASSERT_TRUE(tt::processEventsUntil(
        [&] {
            for (const auto& child : roots[0]->children())
                if (child->name().contains(".tavik-part-") && !temporaryRows.contains(child->name()))
                    temporaryRows << child->name();
            return std::all_of(items.begin(), items.end(),
                               [](const TransferItemPtr& item) { return item->state().isFinished(); }) &&
                   !session->transfers()->isRunning() && !roots[0]->isLoading();
        },
        300s));
    for (const auto& item : items)
        ASSERT_EQ(item->state(), TransferState::done());
    EXPECT_GT(listings, 1) << "the pane was not listed while the queue ran";
    EXPECT_TRUE(temporaryRows.isEmpty()) << temporaryRows.join(u'\n').toStdString();
    EXPECT_TRUE(words.isEmpty()) << words.join(u'\n').toStdString();
    session->disconnect();
}
