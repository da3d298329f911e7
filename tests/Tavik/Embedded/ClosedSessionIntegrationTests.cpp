// Closing a session against OpenSSH sshd on 127.0.0.1: whatever was running, nothing of the closed
// session signs in, opens an SFTP session, asks the user or keeps a connection afterwards, and what
// the close says of its transfers is what they left. The server logs its logins (LogLevel INFO) and
// its sftp subsystem notes each start, with a library preloaded that can hold it still at a chosen
// step (peers/sftp_server_holds.cc); this process's own established connections to the server's
// port are read from /proc/net/tcp.
#include "Common/TestSupport.h"
#include "Support/AwaitFuture.h"
#include "Tavik/Core/Secrets/MemoryPasswordVault.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/SSHClientConnection.h"
#include "Tavik/Features/Files/FileTreeModel.h"
#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionEnvironment.h"
#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"
#include "Tavik/Transport/RealHome.h"
#include "Tavik/Transport/Transfers/FileTransferTransport.h"
#include "Tavik/Transport/Transfers/TransferItem.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QPromise>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace tavik;
using namespace std::chrono_literals;
namespace tt = tavik::test;
namespace fs = std::filesystem;

namespace {

// Occurrences of `needle` in `text`.
int countOf(const std::string& text, const std::string& needle)
{
    int count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// This process's established TCP connections to 127.0.0.1:`port` (the server's side of each is
// another process's).
int connectionsTo(int port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const auto colon = remote.find(':');
        if (colon == std::string::npos || state != "01")
            continue;
        if (std::stoi(remote.substr(colon + 1), nullptr, 16) == port && remote.substr(0, colon) == "0100007F")
            ++count;
    }
    return count;
}

struct ClosedSessions : ::testing::Test {
    tt::TempDir dir;
    const std::string starts = dir.file("sftp-starts");
    tt::SshdServer server{[] {
        tt::SshdOptions options{{"ed25519"}, {"ed25519"}, {}, ""};
        // A raised SHLVL keeps bash from reading the user's start-up files for the subsystem.
        options.extraConfig = {"Match all", "LogLevel INFO", "SetEnv SHLVL=5", "PasswordAuthentication yes"};
        return options;
    }()};
    // The holds' switches: each on while its file is here.
    const std::string holds = dir.file("holds");
    const std::string counter = [this] {
        const std::string script = dir.file("counted-sftp-server");
        tt::writeFile(script,
                      "#!/bin/sh\necho $$ >> '" + starts + "'\nexport TAVIK_SFTP_HOLDS='" + holds +
                          "' LD_PRELOAD='" + TAVIK_SFTP_SERVER_HOLDS +
                          "'\nexec /usr/lib/openssh/sftp-server \"$@\"\n",
                      0755);
        return script;
    }();
    tt::SshdVariant counted{server, "Subsystem sftp " + counter};
    std::shared_ptr<MemoryPasswordVault> vault = std::make_shared<MemoryPasswordVault>();
    SiteStore store{vault, QString::fromStdString(dir.file("sites.json"))};
    const std::string local = dir.file("local");
    const std::string remote = dir.file("remote");
    // Questions put to the user; none is ever answered.
    QList<std::shared_ptr<QPromise<std::optional<QStringList>>>> questions;

    void SetUp() override
    {
        fs::create_directories(local);
        fs::create_directories(remote);
        fs::create_directories(holds);
        tt::writeFile(dir.file("known_hosts"), server.knownHostsText(), 0600);
        // The variant answers on a port of its own with the same host keys.
        std::string hosts = server.knownHostsText();
        const std::string base = "[127.0.0.1]:" + std::to_string(server.port());
        for (auto at = hosts.find(base); at != std::string::npos; at = hosts.find(base, at))
            hosts.replace(at, base.size(), "[127.0.0.1]:" + std::to_string(counted.port()));
        tt::writeFile(dir.file("known_hosts"), hosts, 0600);
        qputenv("TAVIK_KNOWN_HOSTS", QByteArray::fromStdString(dir.file("known_hosts")));
        EmbeddedTransportRegistry::factory = [this](const EmbeddedTransportConfig& config) {
            const korvane::SSHClientTimeouts patient = tt::patientTimeouts();
            return EmbeddedSSHTransport::create(
                config,
                [this, patient](const EmbeddedTransportConfig& c, EmbeddedSSHTransport::SignInBegun begun,
                                std::shared_ptr<QuestionOwner> owner) {
                    return SSHClientConnection::connect(c, vault, RealHome::path(), patient, std::move(begun),
                                                        std::move(owner));
                });
        };
        EmbeddedTransportRegistry::interactivePrompt = [this](const InteractivePrompt&) {
            auto sheet = std::make_shared<QPromise<std::optional<QStringList>>>();
            sheet->start();
            questions.append(sheet);
            return sheet->future();
        };
    }
    void TearDown() override
    {
        for (const auto& sheet : std::as_const(questions))
            sheet->finish();
        EmbeddedTransportRegistry::factory = nullptr;
        EmbeddedTransportRegistry::interactivePrompt = nullptr;
        qunsetenv("TAVIK_KNOWN_HOSTS");
    }

    int logins() const { return countOf(counted.logText(), "Accepted "); }
    void turn(const std::string& hold, bool on) const
    {
        if (on)
            tt::writeFile(holds + "/" + hold, "");
        else
            fs::remove(holds + "/" + hold);
    }
    int sftpStarts() const
    {
        return countOf(fs::exists(starts) ? tt::readFile(starts) : std::string(), "\n");
    }
    int connections() const { return connectionsTo(counted.port()); }

    std::pair<Site, ResolvedSettings> siteFor(AuthMethod auth)
    {
        Site site;
        site.name = "closing";
        site.host = "127.0.0.1";
        site.settings.port = counted.port();
        site.settings.username = QString::fromStdString(server.user());
        site.settings.auth = auth;
        if (auth == AuthMethod::keyFile)
            site.settings.identityFile = QString::fromStdString(server.clientKeyPath("ed25519"));
        site.settings.pins = QStringList{QString::fromStdString(remote)};
        store.add(site);
        return {*store.site(site.id), store.resolved(*store.site(site.id))};
    }
    EmbeddedTransportConfig keyConfig() const
    {
        EmbeddedTransportConfig config;
        config.host = "127.0.0.1";
        config.port = counted.port();
        config.user = QString::fromStdString(server.user());
        config.auth = AuthMethod::keyFile;
        config.identityFile = QString::fromStdString(server.clientKeyPath("ed25519"));
        return config;
    }
    SessionEnvironment environment() const
    {
        SessionEnvironment environment = SessionEnvironment::system();
        environment.localRootPath = [local = local] { return QString::fromStdString(local); };
        environment.sshConfigPath = QString::fromStdString(dir.file("no-ssh-config"));
        return environment;
    }
    std::shared_ptr<Session> connectedSession()
    {
        const auto [site, settings] = siteFor(AuthMethod::keyFile);
        auto session = Session::create(site, settings, environment());
        session->connect();
        EXPECT_TRUE(tt::processEventsUntil([&] { return session->state().isConnected(); }))
            << session->state().message().toStdString();
        return session;
    }

    // Every road by which a closed session could reach its server again: connecting, a listing of
    // the tree, a command, a transfer, a key installation. Each fails or does nothing.
    void tryEveryRoad(const std::shared_ptr<Session>& session)
    {
        const auto transport = session->embeddedTransport();
        session->connect();
        session->remoteTree()->invalidate(QString::fromStdString(remote));
        session->installPublicKey(QString::fromStdString(server.clientKeyPath("ed25519") + ".pub"));
        EXPECT_ANY_THROW(tt::awaitResult(transport->listFolder(QString::fromStdString(remote))));
        EXPECT_ANY_THROW(tt::awaitResult(transport->run(QStringLiteral("cd && pwd"))));
        tt::writeFile(local + "/late", "late");
        const auto files = std::dynamic_pointer_cast<FileTransferTransport>(transport);
        const CommandResult sent = tt::awaitResult(
            files->transfer({TransferDirection::upload, QString::fromStdString(local + "/late"),
                             QString::fromStdString(remote + "/late"), false},
                            nullptr));
        EXPECT_NE(sent.exitStatus, 0);
        EXPECT_FALSE(fs::exists(remote + "/late"));
        EXPECT_FALSE(session->state().isConnecting()) << "a closed session never connects again";
    }
};

// Where a run of transfers is when its session closes.
enum class CutAt { beforeTheFirstByte, insideAFile, betweenFiles, duringAFolder };
// How an upload reaches its target.
enum class Road { direct, elevated, inPlace };

// The staging folders of elevated uploads to targets named `name`.
std::vector<std::string> stagingFoldersFor(const std::string& name)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/tmp", error)) {
        const std::string folder = entry.path().filename().string();
        if (folder.starts_with(".tavik-staging-") && folder.ends_with("-" + name))
            found.push_back(entry.path().string());
    }
    return found;
}

// Every temporary file below `folder`, and every file in staging folders of targets named in `names`.
std::vector<std::string> temporariesLeft(const std::string& folder, const std::vector<std::string>& names)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.path().filename().string().find(".tavik-part-") != std::string::npos)
            found.push_back(entry.path().string());
    for (const auto& name : names)
        for (const auto& staging : stagingFoldersFor(name)) {
            found.push_back(staging);
            for (const auto& entry : fs::recursive_directory_iterator(staging, error))
                found.push_back(entry.path().string());
        }
    return found;
}

TEST_F(ClosedSessions, NothingOfAClosedSessionReachesTheServerAgain)
{
    constexpr int files = 4;
    const std::string big(4 * 1024 * 1024, 'x');
    const std::string earlier = "earlier";
    struct Case {
        const char* name;
        TransferDirection direction;
        CutAt at;
        Road road = Road::direct;
    };
    const Case cases[] = {
        {"upload, before the first byte", TransferDirection::upload, CutAt::beforeTheFirstByte},
        {"upload, inside a file", TransferDirection::upload, CutAt::insideAFile},
        {"upload, between files", TransferDirection::upload, CutAt::betweenFiles},
        {"upload, during a folder", TransferDirection::upload, CutAt::duringAFolder},
        {"upload to a protected path, inside a file", TransferDirection::upload, CutAt::insideAFile,
         Road::elevated},
        {"upload written in place, inside a file", TransferDirection::upload, CutAt::insideAFile,
         Road::inPlace},
        {"upload written in place, between files", TransferDirection::upload, CutAt::betweenFiles,
         Road::inPlace},
        {"download, before the first byte", TransferDirection::download, CutAt::beforeTheFirstByte},
        {"download, inside a file", TransferDirection::download, CutAt::insideAFile},
        {"download, between files", TransferDirection::download, CutAt::betweenFiles},
        {"download, during a folder", TransferDirection::download, CutAt::duringAFolder},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool up = c.direction == TransferDirection::upload;
        const std::string from = (up ? local : remote) + "/from-" + std::to_string(round);
        const std::string to = (up ? remote : local) + "/to-" + std::to_string(round);
        // Staging folders are named after the target, in the server's /tmp: unique to this run.
        const std::string stem = c.road == Road::elevated ? "closed-" + std::to_string(::getpid()) + "-" +
                                                                std::to_string(round) + "-f"
                                                          : std::string("f");
        ++round;
        fs::create_directories(from);
        fs::create_directories(to);
        QList<TransferItemPtr> items;
        std::vector<std::string> names;
        auto item = [&](const std::string& name, bool folder) {
            const std::string source = from + "/" + name;
            const std::string target = to + "/" + name;
            names.push_back(name);
            items.append(TransferItem::make(c.direction, QString::fromStdString(up ? source : target),
                                            QString::fromStdString(up ? target : source), folder));
        };
        if (c.at == CutAt::duringAFolder) {
            fs::create_directories(from + "/tree");
            for (int i = 0; i < 60; ++i)
                tt::writeFile(from + "/tree/f" + std::to_string(i),
                              std::string(64 * 1024, char('a' + i % 26)));
            item("tree", true);
        } else {
            for (int i = 0; i < files; ++i) {
                const std::string name = stem + std::to_string(i);
                tt::writeFile(from + "/" + name, big);
                item(name, false);
                // A link is written where it leads, in place.
                if (c.road == Road::inPlace) {
                    tt::writeFile(to + "/real-" + name, earlier);
                    fs::create_symlink("real-" + name, to + "/" + name);
                }
            }
        }
        auto session = connectedSession();
        ASSERT_TRUE(session->state().isConnected());
        if (c.road == Road::elevated)
            session->transfers()->sudoPaths = QStringList{QString::fromStdString(to)};
        // Items that had failed on their own before the close are neither arrived nor told unsent.
        int failedBefore = 0;
        qsizetype unsent = -1;
        bool closed = false;
        int loginsAtClose = 0;
        int startsAtClose = 0;
        QObject context;
        auto close = [&] {
            if (closed)
                return;
            loginsAtClose = logins();
            startsAtClose = sftpStarts();
            closed = true;
            for (const auto& each : std::as_const(items))
                failedBefore += each->state().kind() == TransferState::Kind::failed;
            session->close().then(&context, [&unsent](qsizetype told) { unsent = told; });
        };
        switch (c.at) {
        case CutAt::beforeTheFirstByte:
            // Once the second file is on its way to the transport, before any of it was answered.
            QObject::connect(items[1].get(), &TransferItem::stateChanged, &context, [&] {
                if (items[1]->state() == TransferState::running(-1) && !closed)
                    QTimer::singleShot(0, &context, close);
            });
            break;
        case CutAt::betweenFiles:
            QObject::connect(items[1].get(), &TransferItem::stateChanged, &context, [&] {
                if (items[1]->state() == TransferState::done() && !closed)
                    close();
            });
            break;
        case CutAt::insideAFile:
        case CutAt::duringAFolder:
            break;
        }
        session->transfers()->enqueue(items);
        if (c.at == CutAt::insideAFile) {
            // Part of the second file is written, under its own name or a temporary one; should the
            // file be whole before this is seen, the close comes between files instead.
            const auto partWritten = [&] {
                std::error_code error;
                std::vector<std::string> folders{to};
                for (const auto& staging : stagingFoldersFor(stem + "1"))
                    folders.push_back(staging);
                for (const auto& folder : folders)
                    for (const auto& entry : fs::directory_iterator(folder, error)) {
                        const auto size = entry.file_size(error);
                        if (!error &&
                            entry.path().filename().string().find(stem + "1") != std::string::npos &&
                            size > earlier.size() && size < big.size())
                            return true;
                    }
                return false;
            };
            ASSERT_TRUE(
                tt::processEventsUntil([&] { return items[1]->state().isFinished() || partWritten(); }));
            close();
        } else if (c.at == CutAt::duringAFolder) {
            ASSERT_TRUE(tt::processEventsUntil([&] {
                std::error_code error;
                return fs::exists(to + "/tree/f5", error);
            }));
            close();
        }
        ASSERT_TRUE(tt::processEventsUntil([&] { return unsent >= 0; })) << [&] {
            // Which item the run stands at, for a run that never reached the close.
            std::string states;
            for (const auto& item : std::as_const(items))
                states += std::to_string(int(item->state().kind())) + " " +
                          item->state().message().toStdString() + "; ";
            return states;
        }();

        EXPECT_TRUE(tt::processEventsUntil([&] { return connections() == 0; }))
            << "the closed session's connection is gone; open: " << connections();
        tryEveryRoad(session);
        EXPECT_EQ(connections(), 0);
        EXPECT_EQ(logins(), loginsAtClose) << "no sign-in after the close";
        EXPECT_EQ(sftpStarts(), startsAtClose) << "no SFTP session after the close";
        EXPECT_TRUE(questions.isEmpty());
        if (c.at != CutAt::duringAFolder) {
            // What the close said was not sent is exactly what did not arrive.
            int arrived = 0;
            for (int i = 0; i < files; ++i) {
                const std::string target = to + "/" + stem + std::to_string(i);
                arrived += fs::exists(target) && tt::readFile(target) == big;
            }
            EXPECT_EQ(arrived + unsent + failedBefore, files)
                << arrived << " arrived, " << unsent << " told unsent, " << failedBefore << " failed before";
        }
        if (!up)
            continue;
        // Nothing begun on the server stays there unless what the close shows names it by its path:
        // a temporary file, a staged copy or its folder, or a file written in place and not finished.
        const QString told = session->transfers()->leftByClose().join(u'\n');
        std::vector<std::string> left =
            temporariesLeft(to, c.road == Road::elevated ? names : std::vector<std::string>{});
        if (c.road == Road::inPlace)
            for (const auto& name : names)
                if (const std::string bytes = tt::readFile(to + "/real-" + name);
                    bytes != big && bytes != earlier)
                    left.push_back(to + "/" + name);
        for (const auto& path : left)
            EXPECT_TRUE(told.contains(QString::fromStdString(path)))
                << path << " is left on the server, and the close says: " << told.toStdString();
        EXPECT_FALSE(told.contains(QStringLiteral("끊겼"))) << told.toStdString();
    }
}

TEST_F(ClosedSessions, AFolderTransferCutByACloseSaysHowMuchOfTheFolderArrived)
{
    // The server is held still at a file of the folder (its sixth replacement of an upload's file, or
    // its sixth file opened for a download), the session closes, and the server goes on: the close
    // counts the files that are whole at the target, out of all the folder's.
    constexpr int files = 40;
    struct Case {
        const char* name;
        TransferDirection direction;
        const char* hold;
        QString said;
    };
    const Case cases[] = {
        {"upload", TransferDirection::upload, "hold-renames",
         QStringLiteral("폴더를 다 올리지 못했습니다: %1 — 파일 %2개 중 %3개를 올렸습니다")},
        {"download", TransferDirection::download, "hold-opens",
         QStringLiteral("폴더를 다 받지 못했습니다: %1 — 파일 %2개 중 %3개를 받았습니다")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool up = c.direction == TransferDirection::upload;
        const std::string from = (up ? local : remote) + "/tree-" + c.name;
        const std::string to = (up ? remote : local) + "/tree-" + c.name;
        fs::create_directories(from);
        auto content = [](int i) { return std::string(std::size_t(20'000 + i), char('a' + i % 26)); };
        for (int i = 0; i < files; ++i)
            tt::writeFile(from + "/f" + std::to_string(100 + i), content(i));
        // The files whole under their own names at the target.
        const auto whole = [&] {
            int count = 0;
            for (int i = 0; i < files; ++i) {
                const std::string path = to + "/f" + std::to_string(100 + i);
                count += fs::exists(path) && tt::readFile(path) == content(i);
            }
            return count;
        };
        turn(c.hold, true);
        auto session = connectedSession();
        ASSERT_TRUE(session->state().isConnected());
        const auto item = TransferItem::make(c.direction, QString::fromStdString(up ? from : to),
                                             QString::fromStdString(up ? to : from), true);
        session->transfers()->enqueue(item);
        ASSERT_TRUE(tt::processEventsUntil([&] { return whole() >= 5 || item->state().isFinished(); }));
        ASSERT_FALSE(item->state().isFinished()) << item->state().message().toStdString();
        qsizetype unsent = -1;
        QObject context;
        session->close().then(&context, [&unsent](qsizetype told) { unsent = told; });
        turn(c.hold, false);
        ASSERT_TRUE(tt::processEventsUntil([&] { return unsent >= 0; }));
        EXPECT_EQ(unsent, 1);

        const int arrived = whole();
        EXPECT_GE(arrived, 5);
        EXPECT_LT(arrived, files);
        const QString told = session->transfers()->leftByClose().join(u'\n');
        EXPECT_TRUE(told.contains(c.said.arg(QString::fromStdString(to)).arg(files).arg(arrived)))
            << arrived << " of " << files << " arrived, and the close says: " << told.toStdString();
        turn(c.hold, false);
    }
}

TEST_F(ClosedSessions, AFileTheCloseCouldNotSeeRemovedIsNamedAsOneThatMayBeLeft)
{
    // The close stops an upload inside its file and removes the temporary file: the server carries
    // the removal out but answers only once the connection is gone (a slow server, the close's bound
    // spent). The close cannot tell whether the file went, so it names it as one that may be left.
    const std::string big(std::size_t(4) << 20, 'z');
    tt::writeFile(local + "/big.bin", big);
    // Inside the file at the close: the server holds still once the temporary file has 1 MiB.
    turn("hold-writes", true);
    turn("answer-removals-late", true);
    auto session = connectedSession();
    ASSERT_TRUE(session->state().isConnected());
    const auto item =
        TransferItem::make(TransferDirection::upload, QString::fromStdString(local + "/big.bin"),
                           QString::fromStdString(remote + "/big.bin"), false);
    session->transfers()->enqueue(item);
    std::vector<std::string> begun;
    ASSERT_TRUE(tt::processEventsUntil([&] {
        std::error_code error;
        begun = temporariesLeft(remote, {});
        return begun.size() == 1 && fs::file_size(begun[0], error) >= (1u << 20);
    }));
    qsizetype unsent = -1;
    QObject context;
    session->close().then(&context, [&unsent](qsizetype told) { unsent = told; });
    turn("hold-writes", false);
    ASSERT_TRUE(tt::processEventsUntil([&] { return unsent >= 0; }));
    EXPECT_EQ(unsent, 1);
    EXPECT_TRUE(tt::processEventsUntil([&] { return connections() == 0; })) << connections();

    EXPECT_EQ(temporariesLeft(remote, {}), std::vector<std::string>()) << "the server removed it";
    EXPECT_FALSE(fs::exists(remote + "/big.bin"));
    const QString told = session->transfers()->leftByClose().join(u'\n');
    EXPECT_EQ(told,
              QStringLiteral("임시 파일이 서버에 남았을 수 있습니다: ") + QString::fromStdString(begun[0]));
    // Its row says the same after the close's own word.
    EXPECT_TRUE(tt::processEventsUntil([&] {
        return item->state() == TransferState::failed(QStringLiteral("세션을 닫아 멈췄다 · ") + told);
    })) << item->state().message().toStdString();
}

TEST_F(ClosedSessions, AClosedPasswordSiteAsksNothingMore)
{
    // The login question is up when the session closes: it is taken back, and nothing the closed
    // session is asked to do afterwards puts another one.
    const auto [site, settings] = siteFor(AuthMethod::password);
    auto session = Session::create(site, settings, environment());
    session->connect();
    ASSERT_TRUE(tt::processEventsUntil([&] { return questions.size() == 1; }));
    session->close();
    EXPECT_TRUE(tt::processEventsUntil([&] { return questions.front()->future().isCanceled(); }))
        << "the open question is withdrawn";
    EXPECT_TRUE(tt::processEventsUntil([&] { return connections() == 0; })) << connections();
    tryEveryRoad(session);
    EXPECT_EQ(questions.size(), 1) << "no question after the close";
    EXPECT_EQ(logins(), 0);
    EXPECT_EQ(connections(), 0);
}

TEST_F(ClosedSessions, TheManagerClosingSessionsWithTransfersUnderWayLeavesNothingOpen)
{
    SessionManager manager(environment());
    qsizetype told = 0;
    manager.onTransfersNotSent = [&told](const std::shared_ptr<Session>&, qsizetype unsent) {
        told += unsent;
    };
    const std::string big(2 * 1024 * 1024, 'y');
    constexpr int perSession = 4;
    QList<std::shared_ptr<Session>> sessions;
    QList<TransferItemPtr> all;
    for (int s = 0; s < 3; ++s) {
        const auto [site, settings] = siteFor(AuthMethod::keyFile);
        auto session = manager.open(site, settings, true, true);
        ASSERT_TRUE(tt::processEventsUntil([&] { return session->state().isConnected(); }));
        QList<TransferItemPtr> items;
        for (int i = 0; i < perSession; ++i) {
            const std::string name = "/s" + std::to_string(s) + "-" + std::to_string(i);
            tt::writeFile(local + name, big);
            items.append(TransferItem::make(TransferDirection::upload, QString::fromStdString(local + name),
                                            QString::fromStdString(remote + name), false));
        }
        all.append(items);
        session->transfers()->enqueue(items);
        sessions.append(session);
    }
    ASSERT_TRUE(tt::processEventsUntil([&] {
        return std::all_of(sessions.begin(), sessions.end(), [](const auto& session) {
            const auto& items = session->transfers()->items();
            return std::any_of(items.begin(), items.end(),
                               [](const auto& item) { return item->state() == TransferState::done(); });
        });
    }));
    const int loginsAtClose = logins();
    const int startsAtClose = sftpStarts();
    QList<QFuture<qsizetype>> counts;
    for (const auto& session : std::as_const(sessions))
        counts.append(manager.close(session->id()));
    ASSERT_TRUE(tt::processEventsUntil([&] {
        return std::all_of(counts.begin(), counts.end(),
                           [](const auto& count) { return count.isFinished(); });
    }));

    EXPECT_TRUE(tt::processEventsUntil([&] { return connections() == 0; })) << connections();
    for (const auto& session : std::as_const(sessions))
        tryEveryRoad(session);
    EXPECT_EQ(logins(), loginsAtClose);
    EXPECT_EQ(sftpStarts(), startsAtClose);
    EXPECT_EQ(connections(), 0);
    int arrived = 0;
    for (const auto& item : std::as_const(all)) {
        const std::string target = item->remotePath().toStdString();
        arrived += fs::exists(target) && tt::readFile(target) == big;
    }
    EXPECT_EQ(arrived + told, all.size()) << arrived << " arrived, " << told << " told unsent";
    // A next file whose transfer had begun while its row still read waiting leaves nothing unnamed.
    QString named;
    for (const auto& session : std::as_const(sessions))
        named += session->transfers()->leftByClose().join(u'\n');
    for (const auto& path : temporariesLeft(remote, {}))
        EXPECT_TRUE(named.contains(QString::fromStdString(path)))
            << path << " is left on the server, and the closes say: " << named.toStdString();
}

TEST_F(ClosedSessions, ACloseWhileTheConnectionIsMadeLetsNoSignInComplete)
{
    // The close comes when the server has identified itself and asks who the user is: the attempt
    // under way offers nothing more, so the server logs no login.
    const EmbeddedTransportConfig config = keyConfig();
    auto closing = std::make_shared<std::weak_ptr<EmbeddedSSHTransport>>();
    const auto transport = EmbeddedSSHTransport::create(
        config, [this, closing](const EmbeddedTransportConfig& c, EmbeddedSSHTransport::SignInBegun,
                                std::shared_ptr<QuestionOwner> owner) {
            auto atSignIn = [closing] {
                if (const auto self = closing->lock())
                    self->close();
            };
            return SSHClientConnection::connect(c, vault, QString::fromStdString(dir.file("home")), {},
                                                atSignIn, std::move(owner));
        });
    *closing = transport;
    EXPECT_ANY_THROW(tt::awaitResult(transport->listFolder(QString::fromStdString(remote))));
    EXPECT_TRUE(tt::processEventsUntil([&] { return connections() == 0; })) << connections();
    EXPECT_ANY_THROW(tt::awaitResult(transport->run(QStringLiteral("true"))));
    EXPECT_EQ(logins(), 0) << counted.logText();
    EXPECT_EQ(connections(), 0);
}

TEST_F(ClosedSessions, ATransportLetGoOfClosesItsConnection)
{
    // Let go of while connected, without a close (as when the application quits).
    auto transport = EmbeddedTransportRegistry::factory(keyConfig());
    ASSERT_NO_THROW(tt::awaitResult(transport->listFolder(QString::fromStdString(remote))));
    ASSERT_EQ(connections(), 1);
    const std::weak_ptr<ServerTransport> held = transport;
    transport.reset();
    EXPECT_TRUE(tt::processEventsUntil([&] { return held.expired(); })) << "nothing holds the transport";
    EXPECT_TRUE(tt::processEventsUntil([&] { return connections() == 0; })) << connections();
}

} // namespace
