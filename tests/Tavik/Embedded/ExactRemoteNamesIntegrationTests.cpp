// Every row of a real server's listing acts on its own file: names with blanks at either end,
// control characters, quotes, arrows, bytes that are not text and Unicode twins, listed by GNU ls
// and by busybox ls, then downloaded, renamed and deleted through the transport.
#include "Common/TestSupport.h"
#include "Support/AwaitFuture.h"
#include "Support/TransportPrinters.h"
#include "Tavik/Core/MemoryPasswordVault.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/SSHClientConnection.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"
#include "Tavik/Transport/PathWords.h"
#include "Tavik/Transport/RemoteFileCommands.h"
#include "Tavik/Transport/RemoteTextCodec.h"

#include <gtest/gtest.h>

#include <QDir>

#include <map>
#include <sys/stat.h>
#include <unistd.h>

using tavik::EmbeddedSSHTransport;
using tavik::EmbeddedTransportConfig;
using tavik::RemoteEntry;
using tavik::RemoteTextEncoding;
namespace tt = tavik::test;

namespace {

constexpr auto timeLimit = std::chrono::seconds(60);

// The server's bytes of each name, and whether busybox, which prints "?" for every byte it
// cannot show, may list it exactly.
struct Name {
    std::string bytes;
    bool busyboxShowsIt;
};

const std::vector<Name>& names()
{
    static const std::vector<Name> all{
        {" lead-space.txt", true},
        {"lead-space.txt", true},
        {"trail-space.txt ", true},
        {"tab\tname", false},
        {"cr\rname", false},
        {"new\nline.txt", false},
        {"new", true},
        {"back\\slash", true},
        {"it's", true},
        {"say \"hi\"", true},
        {"a -> b", true},
        {"-rf", true},
        {"bad-\xff\xfe-name.txt", false},
        {"caf\xc3\xa9", false},  // NFC
        {"cafe\xcc\x81", false}, // NFD twin
    };
    return all;
}

std::string contentOf(std::size_t index)
{
    return "content of row " + std::to_string(index) + "\n";
}

struct ExactRemoteNames : ::testing::Test {
    tt::TempDir dir;
    QString home = QString::fromStdString(dir.file("home"));
    std::shared_ptr<tavik::MemoryPasswordVault> vault = std::make_shared<tavik::MemoryPasswordVault>();

    void SetUp() override
    {
        QDir().mkpath(home + "/.ssh");
        qputenv("TAVIK_KNOWN_HOSTS", QByteArray::fromStdString(dir.file("known_hosts")));
        tavik::EmbeddedTransportRegistry::hostKeyDecision = [](const tavik::HostKeyQuestion&) {
            return QtFuture::makeReadyFuture(true);
        };
    }
    void TearDown() override
    {
        tavik::EmbeddedTransportRegistry::hostKeyDecision = {};
        qunsetenv("TAVIK_KNOWN_HOSTS");
    }

    std::shared_ptr<EmbeddedSSHTransport> transport(const tt::SshdServer& server,
                                                    RemoteTextEncoding encoding = RemoteTextEncoding::utf8)
    {
        EmbeddedTransportConfig c;
        c.host = QString::fromStdString(server.host());
        c.port = server.port();
        c.user = QString::fromStdString(server.user());
        c.auth = tavik::AuthMethod::keyFile;
        c.identityFile = QString::fromStdString(server.clientKeyPath("ed25519"));
        c.encoding = encoding;
        return EmbeddedSSHTransport::create(c, [this](const EmbeddedTransportConfig& config) {
            return tavik::SSHClientConnection::connect(config, vault, home);
        });
    }

    // One folder holding every name, each file with its own content; when `link` is given, also
    // a link to it whose name holds an arrow.
    static void fill(const std::string& folder, const std::string& link = {})
    {
        ::mkdir(folder.c_str(), 0755);
        for (std::size_t i = 0; i < names().size(); ++i)
            tt::writeFile(folder + "/" + names()[i].bytes, contentOf(i));
        if (!link.empty())
            ::symlink(link.c_str(), (folder + "/ln -> k").c_str());
    }

    static std::map<std::string, std::string> contentsOf(const std::string& folder)
    {
        std::map<std::string, std::string> found;
        for (const std::string& name : tt::namesIn(folder))
            found[name] = tt::readFile(folder + "/" + name);
        return found;
    }

    // The listed row for each name the listing may show exactly; the others must be marked.
    std::map<std::string, RemoteEntry> rowsOf(EmbeddedSSHTransport& t, const std::string& folder,
                                              bool busybox, bool link)
    {
        const auto entries = tt::awaitResult(t.listDirectory(QString::fromStdString(folder)), timeLimit);
        const tavik::RemoteTextCodec codec(t.config().encoding);
        std::map<std::string, RemoteEntry> rows;
        for (const auto& entry : entries) {
            if (!entry.exactName)
                continue;
            const auto bytes = codec.encode(entry.name);
            EXPECT_TRUE(bytes) << entry.name.toStdString();
            if (bytes) {
                EXPECT_TRUE(rows.emplace(bytes->toStdString(), entry).second) << "two exact rows of one name";
            }
        }
        for (const Name& name : names()) {
            const bool shown = !busybox || name.busyboxShowsIt;
            EXPECT_EQ(rows.count(name.bytes), shown ? 1u : 0u) << "row " << name.bytes;
        }
        if (busybox) {
            // Every name busybox cannot show is still a row, marked, never a stray one.
            std::size_t marked = 0;
            for (const auto& entry : entries)
                marked += entry.exactName ? 0 : 1;
            // The link too: "ln -> k -> target" cannot be split where busybox joined it.
            std::size_t hidden = link ? 1 : 0;
            for (const Name& name : names())
                hidden += name.busyboxShowsIt ? 0 : 1;
            EXPECT_EQ(marked, hidden);
        }
        return rows;
    }

    void actsOnExactlyItsOwnFile(const tt::SshdServer& server, bool busybox)
    {
        tt::TempDir work;
        const std::string renaming = work.file("renaming");
        const std::string deleting = work.file("deleting");
        const std::string local = work.file("local");
        const std::string outside = work.file("outside.txt");
        tt::writeFile(outside, "outside\n");
        fill(renaming, outside);
        fill(deleting);
        ::mkdir(local.c_str(), 0755);
        auto t = transport(server);

        // Download: each row brings its own content.
        const auto rows = rowsOf(*t, renaming, busybox, true);
        if (!busybox) {
            EXPECT_EQ(rows.count("ln -> k"), 1u);
        }
        std::size_t n = 0;
        for (const auto& [bytes, row] : rows) {
            const auto index = std::to_string(n++);
            const QString remote = tavik::PathWords::join(QString::fromStdString(renaming), row.name);
            const auto result =
                tt::awaitResult(t->transfer({tavik::TransferDirection::download,
                                             QString::fromStdString(local + "/" + index), remote, false},
                                            {}),
                                timeLimit);
            EXPECT_EQ(result.exitStatus, 0) << bytes << ": " << result.stderr.toStdString();
            std::string wanted = "outside\n";
            for (std::size_t i = 0; i < names().size(); ++i)
                if (names()[i].bytes == bytes)
                    wanted = contentOf(i);
            EXPECT_EQ(tt::readFile(local + "/" + index), wanted) << bytes;
        }

        // Rename: every row gets the new name, and the new name holds that row's content.
        const auto before = contentsOf(renaming);
        std::map<std::string, std::string> expected = before;
        int renamed = 0;
        for (const auto& [bytes, row] : rows) {
            const QString from = tavik::PathWords::join(QString::fromStdString(renaming), row.name);
            const std::string to = "renamed " + std::to_string(++renamed);
            const auto result =
                tt::awaitResult(t->run(tavik::RemoteFileCommands::renameCommand(
                                    from, tavik::PathWords::join(QString::fromStdString(renaming),
                                                                 QString::fromStdString(to)))),
                                timeLimit);
            EXPECT_EQ(result.exitStatus, 0) << bytes << ": " << result.stderr.toStdString();
            expected[to] = expected[bytes];
            expected.erase(bytes);
        }
        EXPECT_EQ(contentsOf(renaming), expected);

        // Delete every other row; exactly the others stay.
        const auto deletable = rowsOf(*t, deleting, busybox, false);
        auto kept = contentsOf(deleting);
        bool odd = false;
        for (const auto& [bytes, row] : deletable) {
            if ((odd = !odd)) {
                const auto result =
                    tt::awaitResult(t->run(tavik::RemoteFileCommands::deleteCommand(
                                        tavik::PathWords::join(QString::fromStdString(deleting), row.name))),
                                    timeLimit);
                EXPECT_EQ(result.exitStatus, 0) << bytes << ": " << result.stderr.toStdString();
                kept.erase(bytes);
            }
        }
        EXPECT_EQ(contentsOf(deleting), kept);
    }
};

TEST_F(ExactRemoteNames, GnuLsRowsActOnExactlyTheirOwnFiles)
{
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {}, ""});
    actsOnExactlyItsOwnFile(server, false);
}

TEST_F(ExactRemoteNames, BusyboxLsRowsActOnExactlyTheirOwnFilesOrAreMarked)
{
    tt::TempDir bin;
    ::symlink("/bin/busybox", bin.file("ls").c_str());
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {"SetEnv PATH=" + bin.path() + ":/usr/bin:/bin"}, ""});
    actsOnExactlyItsOwnFile(server, true);
}

// On a CP949 site, UTF-8 names are bytes that are no CP949 text; two of them must stay two files
// when downloaded one by one.
TEST_F(ExactRemoteNames, TwoRemoteNamesNeverBecomeOneLocalFile)
{
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {}, ""});
    tt::TempDir work;
    const std::string folder = work.file("remote");
    const std::string local = work.file("local");
    ::mkdir(folder.c_str(), 0755);
    ::mkdir(local.c_str(), 0755);
    const std::vector<std::string> remoteNames{"\xEA\xB0\x80.txt", "\xEA\xB0\x90.txt", "\xC7\xD1.txt"};
    for (std::size_t i = 0; i < remoteNames.size(); ++i)
        tt::writeFile(folder + "/" + remoteNames[i], contentOf(i));
    auto t = transport(server, RemoteTextEncoding::cp949);
    const auto entries = tt::awaitResult(t->listDirectory(QString::fromStdString(folder)), timeLimit);
    ASSERT_EQ(entries.size(), 3);
    for (const auto& entry : entries) {
        EXPECT_TRUE(entry.exactName);
        const QString remote = tavik::PathWords::join(QString::fromStdString(folder), entry.name);
        const QString target = tavik::PathWords::join(QString::fromStdString(local), entry.name);
        const auto result = tt::awaitResult(
            t->transfer({tavik::TransferDirection::download, target, remote, false}, {}), timeLimit);
        EXPECT_EQ(result.exitStatus, 0) << result.stderr.toStdString();
    }
    // Names that are no CP949 keep their bytes; the CP949 name becomes its UTF-8.
    EXPECT_EQ(contentsOf(local), (std::map<std::string, std::string>{{"\xEA\xB0\x80.txt", contentOf(0)},
                                                                     {"\xEA\xB0\x90.txt", contentOf(1)},
                                                                     {"\xED\x95\x9C.txt", contentOf(2)}}));
}

// Links are never followed into the local folder; the transfer says how many it passed over, and a
// link to a folder downloaded as a file fails with a sentence, not a status code.
TEST_F(ExactRemoteNames, SkippedLinksAreToldAndALinkToAFolderFailsInASentence)
{
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {}, ""});
    tt::TempDir work;
    const std::string folder = work.file("links");
    ::mkdir(folder.c_str(), 0755);
    tt::writeFile(folder + "/real.txt", "real\n");
    ::symlink("/", (folder + "/root").c_str());
    ::symlink(".", (folder + "/self").c_str());
    ::symlink("real.txt", (folder + "/again").c_str());
    auto t = transport(server);

    const std::string local = work.file("local");
    const auto result =
        tt::awaitResult(t->transfer({tavik::TransferDirection::download, QString::fromStdString(local),
                                     QString::fromStdString(folder), true},
                                    {}),
                        timeLimit);
    EXPECT_EQ(result.exitStatus, 0) << result.stderr.toStdString();
    EXPECT_EQ(tt::namesIn(local), std::vector<std::string>{"real.txt"});
    EXPECT_TRUE(result.stdout.startsWith(QStringLiteral("링크 등 3개는 따라가지 않았다: ")))
        << result.stdout.toStdString();
    for (const char* name : {"root", "self", "again"})
        EXPECT_TRUE(result.stdout.contains(QLatin1String(name))) << name;

    const auto asFile = tt::awaitResult(
        t->transfer({tavik::TransferDirection::download, QString::fromStdString(work.file("root-as-file")),
                     QString::fromStdString(folder + "/root"), false},
                    {}),
        timeLimit);
    EXPECT_NE(asFile.exitStatus, 0);
    EXPECT_TRUE(asFile.stderr.startsWith(QStringLiteral("폴더라서 파일로 받을 수 없습니다")))
        << asFile.stderr.toStdString();
    EXPECT_FALSE(asFile.stderr.contains(QLatin1String("SSH_FX")));
}

} // namespace
