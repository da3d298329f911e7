// Every row of a real server's listing acts on its own file: names with blanks at either end,
// control characters, quotes, arrows, bytes that are not text and Unicode twins, listed by GNU ls
// and by busybox ls, then downloaded, renamed and deleted through the transport.
#include "Common/TestSupport.h"
#include "Support/AwaitFuture.h"
#include "Support/TransportPrinters.h"
#include "Tavik/Core/Secrets/MemoryPasswordVault.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/SSHClientConnection.h"
#include "Tavik/Features/Files/FileTreeModel.h"
#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"
#include "Tavik/Transport/PathWords.h"
#include "Tavik/Transport/RemoteFileCommands.h"
#include "Tavik/Transport/RemoteTextCodec.h"

#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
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
            return tavik::SSHClientConnection::connect(config, vault, home, tt::patientTimeouts());
        });
    }

    // One transfer to its end.
    static tavik::CommandResult move(EmbeddedSSHTransport& t, tavik::TransferDirection direction,
                                     const QString& local, const QString& remote, bool folder)
    {
        return tt::awaitResult(t.transfer({direction, local, remote, folder}, {}), timeLimit);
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

// On a CP949 site a name may hold bytes that are no CP949 text. Its local name converts what is text
// and keeps only those bytes raw, so "가" (B0 A1) and EA B0 80 stay two files; where the raw bytes
// still spell another name's local name (EC 80 80 is the UTF-8 of CP949's 97 C0), the second of the
// two is refused by its row's name instead of replacing the first: one by one in either order, and
// within a folder download, which still brings every other file.
TEST_F(ExactRemoteNames, TwoRemoteNamesNeverBecomeOneLocalFile)
{
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {}, ""});
    tt::TempDir work;
    const std::string folder = work.file("remote");
    ::mkdir(folder.c_str(), 0755);
    struct File {
        std::string remote;
        std::string local;
        std::string content;
    };
    const std::string clash = "\xEC\x80\x80.txt"; // both names below land here
    const std::vector<File> files{
        {"\xB0\xA1.txt", "\xEA\xB0\x80.txt", "twelve bytes"},
        {"\xEA\xB0\x80.txt", "\xE5\xAA\x9B\x80.txt", "sixteen bytes!!\n"},
        {"\xEA\xB0\x90.txt", "\xE5\xAA\x9B\x90.txt", "neighbour\n"},
        {"\xC7\xD1.txt", "\xED\x95\x9C.txt", "hangul\n"},
        {"\x97\xC0.txt", clash, "cp949 name\n"},
        {"\xEC\x80\x80.txt", clash, "stray bytes\n"},
        {"plain.txt", "plain.txt", "plain\n"},
    };
    for (const File& file : files)
        tt::writeFile(folder + "/" + file.remote, file.content);
    auto t = transport(server, RemoteTextEncoding::cp949);
    const auto listed = tt::awaitResult(t->listDirectory(QString::fromStdString(folder)), timeLimit);
    ASSERT_EQ(listed.size(), files.size());
    const tavik::RemoteTextCodec codec(RemoteTextEncoding::cp949);
    std::map<std::string, RemoteEntry> rows; // by the server's bytes
    for (const auto& entry : listed) {
        EXPECT_TRUE(entry.exactName);
        rows.emplace(codec.encode(entry.name).value_or("?").toStdString(), entry);
    }
    auto fileOf = [&](const std::string& remote) {
        return *std::find_if(files.begin(), files.end(), [&](const File& f) { return f.remote == remote; });
    };
    const QString refusal = QStringLiteral("로컬 이름이 다른 파일과 겹쳐 받지 않았습니다: ");

    // One by one, first in ascending order of the server's bytes (97 C0 before EC 80 80), then in
    // descending order: whichever of the two comes second is refused, by the name its row shows.
    for (const bool ascending : {true, false}) {
        SCOPED_TRACE(ascending ? "ascending" : "descending");
        const std::string local = work.file(ascending ? "one-by-one-up" : "one-by-one-down");
        ::mkdir(local.c_str(), 0755);
        std::vector<std::string> order;
        for (const auto& [bytes, row] : rows)
            order.push_back(bytes);
        if (!ascending)
            std::reverse(order.begin(), order.end());
        std::map<std::string, std::string> expected;
        for (const std::string& bytes : order) {
            const RemoteEntry& row = rows.at(bytes);
            const File file = fileOf(bytes);
            const auto result = move(*t, tavik::TransferDirection::download,
                                     tavik::PathWords::join(QString::fromStdString(local), row.name),
                                     tavik::PathWords::join(QString::fromStdString(folder), row.name), false);
            if (expected.contains(file.local)) {
                EXPECT_EQ(result, (tavik::CommandResult{1, "", refusal + tavik::DisplayName::of(row.name)}))
                    << bytes;
                continue;
            }
            EXPECT_EQ(result.exitStatus, 0) << bytes << ": " << result.stderr.toStdString();
            expected[file.local] = file.content;
        }
        EXPECT_EQ(contentsOf(local), expected);
        EXPECT_EQ(expected.at(clash), fileOf(ascending ? "\x97\xC0.txt" : "\xEC\x80\x80.txt").content);
    }

    // As a folder, twice into the same place: every other file comes, each with its own content;
    // the name that would have replaced another is told, and the server is blamed for nothing.
    const std::string whole = work.file("whole");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto result = move(*t, tavik::TransferDirection::download, QString::fromStdString(whole),
                                 QString::fromStdString(folder), true);
        EXPECT_EQ(result,
                  (tavik::CommandResult{0, "로컬 이름이 겹쳐 1개는 받지 않았다: \\xEC\\x80\\x80.txt", ""}));
        std::map<std::string, std::string> expected;
        for (const File& file : files)
            if (file.remote != "\xEC\x80\x80.txt")
                expected[file.local] = file.content;
        EXPECT_EQ(contentsOf(whole), expected);
    }

    // Two remote folders of that one local name: whichever comes second is refused as a whole, or
    // its files would land among the first's.
    const std::string roots = work.file("roots");
    ::mkdir(roots.c_str(), 0755);
    for (const char* name : {"\x97\xC0", "\xEC\x80\x80"}) {
        ::mkdir((roots + "/" + name).c_str(), 0755);
        tt::writeFile(roots + "/" + name + "/f.txt", name);
    }
    const QString strayFolder = codec.decode("\xEC\x80\x80");
    const QString textFolder = codec.decode("\x97\xC0");
    const QString into = QString::fromStdString(work.file("into"));
    const QString remoteRoots = QString::fromStdString(roots);
    using tavik::PathWords::join;
    EXPECT_EQ(move(*t, tavik::TransferDirection::download, join(into, strayFolder),
                   join(remoteRoots, strayFolder), true)
                  .exitStatus,
              0);
    EXPECT_EQ(move(*t, tavik::TransferDirection::download, join(into, textFolder),
                   join(remoteRoots, textFolder), true),
              (tavik::CommandResult{1, "", refusal + textFolder}));
    // Their parent as a whole: the folder of stray bytes yields to its sibling, which in turn
    // yields to the files already there.
    const auto parent = move(*t, tavik::TransferDirection::download, into, remoteRoots, true);
    EXPECT_EQ(parent.exitStatus, 0) << parent.stderr.toStdString();
    EXPECT_TRUE(parent.stdout.startsWith(QStringLiteral("로컬 이름이 겹쳐 2개는 받지 않았다: ")))
        << parent.stdout.toStdString();
    EXPECT_EQ(tt::readFile(work.file("into/\xEC\x80\x80/f.txt")), "\xEC\x80\x80");
    // Into a fresh place only the folder of stray bytes stays out.
    const QString fresh = QString::fromStdString(work.file("fresh"));
    EXPECT_EQ(move(*t, tavik::TransferDirection::download, fresh, remoteRoots, true),
              (tavik::CommandResult{0, "로컬 이름이 겹쳐 1개는 받지 않았다: \\xEC\\x80\\x80", ""}));
    EXPECT_EQ(tt::readFile(work.file("fresh/\xEC\x80\x80/f.txt")), "\x97\xC0");
}

// A session cannot tell which of two twin names of one remote folder wrote a file an earlier
// session left: while the folder holds both, neither replaces it, whichever came first and whether
// file by file or as part of a folder. A name without a twin still replaces its own file. Each case
// is two sessions one after the other on one local folder.
TEST_F(ExactRemoteNames, TwinNamesNeverReplaceEachOthersFileAcrossSessions)
{
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {}, ""});
    tt::TempDir work;
    const std::string text = "\x97\xC0";       // CP949 text for 쀀
    const std::string strays = "\xEC\x80\x80"; // no CP949 text; raw, the UTF-8 of 쀀
    const std::string clash = "\xEC\x80\x80";  // the local name of both
    const std::string hangul = "\xED\x95\x9C.txt";
    ::mkdir(work.file("files").c_str(), 0755);
    ::mkdir(work.file("folders").c_str(), 0755);
    tt::writeFile(work.file("files/" + text + ".txt"), "text name\n");
    tt::writeFile(work.file("files/" + strays + ".txt"), "stray bytes\n");
    tt::writeFile(work.file("files/\xC7\xD1.txt"), "hangul\n");
    tt::writeFile(work.file("files/plain.txt"), "plain\n");
    // A folder where the name of stray bytes has no twin.
    ::mkdir(work.file("alone").c_str(), 0755);
    tt::writeFile(work.file("alone/" + strays + ".txt"), "stray bytes alone\n");
    for (const auto& [name, content] :
         {std::pair{text, "text folder\n"}, std::pair{strays, "stray folder\n"}}) {
        ::mkdir(work.file("folders/" + name).c_str(), 0755);
        tt::writeFile(work.file("folders/" + name + "/f.txt"), content);
    }
    struct Step {
        std::string remote; // below the work folder, the server's bytes
        std::string local;  // below the case's own local folder
        bool folder;
    };
    const Step textFile{"files/" + text + ".txt", "files/" + clash + ".txt", false};
    const Step strayFile{"files/" + strays + ".txt", "files/" + clash + ".txt", false};
    const Step hangulFile{"files/\xC7\xD1.txt", "files/" + hangul, false};
    const Step filesFolder{"files", "files", true};
    const Step textFolder{"folders/" + text, "folders/" + clash, true};
    const Step strayFolder{"folders/" + strays, "folders/" + clash, true};
    const Step foldersFolder{"folders", "folders", true};
    const Step strayAlone{"alone/" + strays + ".txt", "alone/" + clash + ".txt", false};
    const Step aloneFolder{"alone", "alone", true};
    const QString refusal = QStringLiteral("로컬 이름이 다른 파일과 겹쳐 받지 않았습니다: ");
    const QString filesRefused =
        QStringLiteral("로컬 이름이 겹쳐 2개는 받지 않았다: \\xEC\\x80\\x80.txt, 쀀.txt");
    using Result = tavik::CommandResult;
    struct Case {
        const char* what;
        Step first;
        Step second;
        std::vector<Result> outcomes;             // the second's result is one of these
        std::map<std::string, std::string> after; // local files and their content at the end
        std::string edited = {};                  // a local file the user changed between the two
    };
    const std::vector<Case> cases{
        {"stray bytes, then the text name",
         strayFile,
         textFile,
         {{1, "", refusal + "쀀.txt"}},
         {{"files/" + clash + ".txt", "stray bytes\n"}}},
        {"the text name, then stray bytes",
         textFile,
         strayFile,
         {{1, "", refusal + "\\xEC\\x80\\x80.txt"}},
         {{"files/" + clash + ".txt", "text name\n"}}},
        {"stray bytes, then the folder holding them",
         strayFile,
         filesFolder,
         {{0, filesRefused, ""}},
         {{"files/" + clash + ".txt", "stray bytes\n"},
          {"files/" + hangul, "hangul\n"},
          {"files/plain.txt", "plain\n"}}},
        {"the folder, then the text name",
         filesFolder,
         textFile,
         {{1, "", refusal + "쀀.txt"}},
         {{"files/" + clash + ".txt", "text name\n"}}},
        {"the folder, then stray bytes",
         filesFolder,
         strayFile,
         {{1, "", refusal + "\\xEC\\x80\\x80.txt"}},
         {{"files/" + clash + ".txt", "text name\n"}}},
        {"a folder of stray bytes, then its twin",
         strayFolder,
         textFolder,
         {{1, "", refusal + "쀀"}},
         {{"folders/" + clash + "/f.txt", "stray folder\n"}}},
        {"a folder of the text name, then its twin",
         textFolder,
         strayFolder,
         {{1, "", refusal + "\\xEC\\x80\\x80"}},
         {{"folders/" + clash + "/f.txt", "text folder\n"}}},
        {"a folder of stray bytes, then the folder holding both",
         strayFolder,
         foldersFolder,
         {{0, QStringLiteral("로컬 이름이 겹쳐 2개는 받지 않았다: \\xEC\\x80\\x80, 쀀"), ""},
          {0, QStringLiteral("로컬 이름이 겹쳐 2개는 받지 않았다: 쀀, \\xEC\\x80\\x80"), ""}},
         {{"folders/" + clash + "/f.txt", "stray folder\n"}}},
        {"a name without a twin replaces its own file",
         hangulFile,
         hangulFile,
         {{0, "", ""}},
         {{"files/" + hangul, "hangul\n"}},
         "files/" + hangul},
        {"so does a name of stray bytes without a twin",
         strayAlone,
         strayAlone,
         {{0, "", ""}},
         {{"alone/" + clash + ".txt", "stray bytes alone\n"}},
         "alone/" + clash + ".txt"},
        {"and the folder it is in",
         aloneFolder,
         aloneFolder,
         {{0, "", ""}},
         {{"alone/" + clash + ".txt", "stray bytes alone\n"}},
         "alone/" + clash + ".txt"},
        {"and so does the folder its file is in",
         filesFolder,
         filesFolder,
         {{0, filesRefused, ""}},
         {{"files/" + clash + ".txt", "text name\n"},
          {"files/" + hangul, "hangul\n"},
          {"files/plain.txt", "plain\n"}},
         "files/" + hangul},
    };
    const tavik::RemoteTextCodec codec(RemoteTextEncoding::cp949);
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.what);
        const std::string local = work.file("local-" + std::to_string(index));
        for (const char* inner : {"", "/files", "/folders", "/alone"})
            ::mkdir((local + inner).c_str(), 0755);
        auto download = [&](EmbeddedSSHTransport& t, const Step& step) {
            return move(t, tavik::TransferDirection::download,
                        QString::fromStdString(local + "/" + step.local),
                        codec.decode(QByteArray::fromStdString(work.file(step.remote))), step.folder);
        };
        {
            auto earlier = transport(server, RemoteTextEncoding::cp949);
            const auto first = download(*earlier, c.first);
            EXPECT_EQ(first.exitStatus, 0) << first.stderr.toStdString();
            tt::awaitVoid(earlier->disconnect());
        }
        if (!c.edited.empty())
            tt::writeFile(local + "/" + c.edited, "edited\n");
        auto later = transport(server, RemoteTextEncoding::cp949);
        const auto second = download(*later, c.second);
        EXPECT_TRUE(std::find(c.outcomes.begin(), c.outcomes.end(), second) != c.outcomes.end())
            << ::testing::PrintToString(second);
        for (const auto& [path, content] : c.after)
            EXPECT_EQ(tt::readFile(local + "/" + path), content) << path;
        tt::awaitVoid(later->disconnect());
    }
}

// A name that is no CP949 text comes down with its stray byte raw; the local pane reads it as a row
// of its own, shown escaped, and that row goes back up under the server's original bytes.
TEST_F(ExactRemoteNames, ADownloadedNameThatIsNoTextGoesBackUpUnderItsOwnBytes)
{
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {}, ""});
    tt::TempDir work;
    const std::string folder = work.file("remote");
    const std::string back = work.file("back");
    ::mkdir(folder.c_str(), 0755);
    ::mkdir(back.c_str(), 0755);
    const std::map<std::string, std::string> remote{
        {"\xEA\xB0\x80.txt", "character and stray\n"}, {"odd\xFF.txt", "stray\n"}, {"\xB0\xA1.txt", "ga\n"}};
    for (const auto& [name, content] : remote)
        tt::writeFile(folder + "/" + name, content);
    auto t = transport(server, RemoteTextEncoding::cp949);
    const std::string local = work.file("local");
    const auto down = move(*t, tavik::TransferDirection::download, QString::fromStdString(local),
                           QString::fromStdString(folder), true);
    ASSERT_EQ(down.exitStatus, 0) << down.stderr.toStdString();

    const auto rows = tavik::FileTreeModel::localEntries(QString::fromStdString(local));
    ASSERT_TRUE(rows);
    QStringList shown;
    for (const auto& row : *rows) {
        shown.append(tavik::DisplayName::of(row.name));
        const auto up = move(*t, tavik::TransferDirection::upload,
                             tavik::PathWords::join(QString::fromStdString(local), row.name),
                             tavik::PathWords::join(QString::fromStdString(back), row.name), false);
        EXPECT_EQ(up.exitStatus, 0) << up.stderr.toStdString();
    }
    shown.sort();
    EXPECT_EQ(shown, (QStringList{"odd\\xFF.txt", "媛\\x80.txt", "가.txt"}));
    EXPECT_EQ(contentsOf(back), remote);

    // The whole folder too.
    const std::string again = work.file("again");
    const auto up = move(*t, tavik::TransferDirection::upload, QString::fromStdString(local),
                         QString::fromStdString(again), true);
    EXPECT_EQ(up.exitStatus, 0) << up.stderr.toStdString();
    EXPECT_EQ(contentsOf(again), remote);
}

// A folder whose name is CP949 bytes, listed by a site that reads UTF-8 (every byte an escape) and
// by one that reads CP949 (two Hangul letters), pinned and remembered as the last and expanded
// paths: after the catalogue is written and read again, each path still names those bytes and
// lists the folder's file.
TEST_F(ExactRemoteNames, APinnedFolderWhoseNameIsNoUTF8ComesBackFromTheCatalogue)
{
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {}, ""});
    tt::TempDir work;
    const std::string name = "\xB0\xED\xB1\xDB";
    const std::string folder = work.file("remote");
    ::mkdir(folder.c_str(), 0755);
    ::mkdir((folder + "/" + name).c_str(), 0755);
    tt::writeFile(folder + "/" + name + "/inside.txt", "inside\n");
    for (const RemoteTextEncoding encoding : {RemoteTextEncoding::utf8, RemoteTextEncoding::cp949}) {
        SCOPED_TRACE(encoding == RemoteTextEncoding::utf8 ? "utf8" : "cp949");
        auto t = transport(server, encoding);
        const tavik::RemoteTextCodec codec(encoding);
        const auto rows = tt::awaitResult(t->listDirectory(QString::fromStdString(folder)), timeLimit);
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const RemoteEntry& entry) {
            return codec.encode(entry.name) == QByteArray::fromStdString(name);
        });
        ASSERT_NE(row, rows.end());
        const QString path = tavik::PathWords::join(QString::fromStdString(folder), row->name);

        const QString catalogue = QString::fromStdString(work.file("sites.json"));
        tavik::Site site;
        site.name = "cp949";
        site.settings.pins = QStringList{path};
        site.expandedPaths = {path};
        site.lastPath = path;
        tavik::SiteStore(vault, catalogue).add(site);
        const tavik::SiteStore reopened(vault, catalogue);
        ASSERT_EQ(reopened.sites().size(), 1);
        const tavik::Site read = reopened.sites().front();
        ASSERT_TRUE(read.settings.pins && read.lastPath);
        ASSERT_EQ(read.settings.pins->size(), 1);
        for (const QString& kept : {read.settings.pins->front(), read.expandedPaths.value(0), *read.lastPath})
            EXPECT_EQ(codec.encode(kept), QByteArray::fromStdString(folder + "/" + name));
        // The pane's root after a relaunch.
        const auto inside = tt::awaitResult(t->listDirectory(read.settings.pins->front()), timeLimit);
        ASSERT_EQ(inside.size(), 1);
        EXPECT_EQ(inside.front().name, "inside.txt");
        QFile::remove(catalogue);
    }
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
