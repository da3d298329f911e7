// The key-installation command run for real by POSIX shells in a temporary home folder, and through a
// session against OpenSSH's sshd beside ssh-copy-id.
#include "Tavik/Sessions/PublicKeyInstallCommand.h"

#include "SessionTestSupport.h"
#include "TestPublicKeys.h"

#include "Common/TestAccount.h"
#include "Common/TestSupport.h"
#include "Embedded/EmbeddedTestSupport.h"
#include "Tavik/Core/Secrets/MemoryPasswordVault.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/SSHClientConnection.h"
#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavik {
namespace {

// Stands in for a login shell that is not POSIX (fish, csh): it runs "exit", a simple command of plain
// words, and "exec sh -c" followed by one word made of '…' strings and backslash-escaped characters,
// which is all such shells have in common with sh; anything else ("[ … ] || { …; }", ";", "$(…)") is
// refused. Without a command it is an interactive sh.
constexpr const char* nonPosixShell = R"(#!/bin/sh
[ $# -eq 0 ] && exec sh
[ "$1" = -c ] && [ $# -eq 2 ] || exit 127
case $2 in
exit) exit 0 ;;
"exec sh -c "*)
    word=${2#exec sh -c }
    if printf '%s\n' "$word" | LC_ALL=C grep -Eqx "('[^']*'|\\\\.)+"; then
        eval "set -- $word"
        exec sh -c "$1"
    fi ;;
*)
    if printf '%s\n' "$2" | LC_ALL=C grep -Eqx '[A-Za-z0-9/._=-]+( [A-Za-z0-9/._=-]+)*'; then
        exec $2
    fi ;;
esac
echo "not a POSIX shell: cannot read $2" >&2
exit 127
)";

std::vector<std::string> shells()
{
    std::vector<std::string> found{"sh", "bash", "nonposix"};
    if (test::runProcess({"sh", "-c", "command -v dash"}).exitCode == 0)
        found.push_back("dash");
    if (test::runProcess({"sh", "-c", "command -v busybox"}).exitCode == 0)
        found.push_back("busybox");
    return found;
}

// The text a key file of `comment` holds: the ed25519 test key with that comment.
std::string keyWithComment(const std::string& comment)
{
    return std::string(test::ed25519KeyLine).substr(0, std::string(test::ed25519KeyLine).rfind(' ') + 1) +
           comment;
}

class KeyInstallUnderShell : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { test::writeFile(shellDir.file("nonposix"), nonPosixShell, 0755); }
    test::ProcessResult install(const std::string& keyLine)
    {
        std::vector<std::string> argv{GetParam()};
        if (GetParam() == "busybox")
            argv.push_back("sh");
        else if (GetParam() == "nonposix")
            argv = {shellDir.file("nonposix")};
        argv.push_back("-c");
        argv.push_back(PublicKeyInstallCommand::command(QString::fromStdString(keyLine)).toStdString());
        test::ProcessOptions options;
        options.env["HOME"] = home.path();
        options.cwd = home.path();
        return test::runProcess(argv, options);
    }
    void writeAuthorizedKeys(const std::string& content, mode_t fileMode)
    {
        mkdir(home.file(".ssh").c_str(), 0700);
        test::writeFile(home.file(".ssh/authorized_keys"), content, fileMode);
    }
    std::string authorizedKeys() const { return test::readFile(home.file(".ssh/authorized_keys")); }
    mode_t mode(const std::string& path) const
    {
        struct stat info {};
        EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }

    test::TempDir shellDir;
    test::TempDir home;
};

TEST_P(KeyInstallUnderShell, CreatesAPrivateFolderAndFileAndIsIdempotent)
{
    ASSERT_EQ(install(test::ed25519KeyLine).exitCode, 0);
    EXPECT_EQ(authorizedKeys(), std::string(test::ed25519KeyLine) + "\n");
    EXPECT_EQ(mode(home.file(".ssh")), 0700u);
    EXPECT_EQ(mode(home.file(".ssh/authorized_keys")), 0600u);

    ASSERT_EQ(install(test::ed25519KeyLine).exitCode, 0);
    EXPECT_EQ(authorizedKeys(), std::string(test::ed25519KeyLine) + "\n")
        << "a second install appends nothing";

    ASSERT_EQ(install(test::ecdsaKeyLine).exitCode, 0);
    EXPECT_EQ(authorizedKeys(), std::string(test::ed25519KeyLine) + "\n" + test::ecdsaKeyLine + "\n");
}

TEST_P(KeyInstallUnderShell, EndsAnUnterminatedLastLineFirst)
{
    writeAuthorizedKeys(std::string(test::rsaKeyLine), 0644);
    ASSERT_EQ(install(test::ed25519KeyLine).exitCode, 0);
    EXPECT_EQ(authorizedKeys(), std::string(test::rsaKeyLine) + "\n" + test::ed25519KeyLine + "\n");
    EXPECT_EQ(mode(home.file(".ssh/authorized_keys")), 0600u);

    // The key already there as an unterminated last line counts as present.
    writeAuthorizedKeys(std::string(test::ed25519KeyLine), 0600);
    ASSERT_EQ(install(test::ed25519KeyLine).exitCode, 0);
    EXPECT_EQ(authorizedKeys(), std::string(test::ed25519KeyLine));

    // An empty file gets no blank first line.
    writeAuthorizedKeys("", 0600);
    ASSERT_EQ(install(test::ed25519KeyLine).exitCode, 0);
    EXPECT_EQ(authorizedKeys(), std::string(test::ed25519KeyLine) + "\n");
}

TEST_P(KeyInstallUnderShell, AFailedAppendIsNotReportedAsSuccess)
{
    // ~/.ssh is a plain file: nothing can be created below it, whoever runs the command.
    test::writeFile(home.file(".ssh"), "not a folder", 0600);
    EXPECT_NE(install(test::ed25519KeyLine).exitCode, 0);
    EXPECT_EQ(test::readFile(home.file(".ssh")), "not a folder");
}

TEST_P(KeyInstallUnderShell, AKeyAuthorisedAlreadyLeavesTheFileAsItWas)
{
    const std::string key = test::ed25519KeyLine;
    const std::string typeAndData = key.substr(0, key.rfind(' '));
    const std::string other = test::rsaKeyLine;
    struct Case {
        const char* name;
        std::string content;
        bool present; // else the key is appended
    };
    const Case cases[] = {
        {"the exact line", other + "\n" + key + "\n", true},
        {"the exact line, unterminated", key, true},
        {"another comment", keyWithComment("old@desk") + "\n", true},
        {"no comment", typeAndData + "\n", true},
        {"restricted",
         "from=\"127.0.0.1\",no-port-forwarding,no-pty,command=\"/bin/echo restricted\" " + key + "\n", true},
        {"an option with a blank and an escaped quote",
         "command=\"echo \\\"a b\\\"\" " + typeAndData + " x\n", true},
        {"CRLF line ends", other + "\r\n" + key + "\r\n", true},
        {"CRLF without a comment", typeAndData + "\r\n", true},
        {"indented", "  \t" + key + "\n", true},
        {"commented out", "# " + key + "\n", false},
        {"inside another key's option", "command=\"echo " + typeAndData + "\" " + other + "\n", false},
        {"another key's comment", other + " " + typeAndData + "\n", false},
        {"a shorter key data", typeAndData.substr(0, typeAndData.size() - 4) + "\n", false},
        {"the key data under another type", "ssh-rsa " + typeAndData.substr(typeAndData.find(' ') + 1) + "\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeAuthorizedKeys(c.content, 0644);
        const test::ProcessResult result = install(key);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        if (c.present) {
            EXPECT_EQ(authorizedKeys(), c.content) << "nothing added";
            EXPECT_EQ(mode(home.file(".ssh/authorized_keys")), 0644u) << "nothing changed";
            EXPECT_TRUE(result.out.ends_with(std::string(PublicKeyInstallCommand::presentMark) + "\n"))
                << result.out;
        } else {
            const std::string ended = c.content.ends_with('\n') ? c.content : c.content + "\n";
            EXPECT_EQ(authorizedKeys(), ended + key + "\n");
            EXPECT_EQ(mode(home.file(".ssh/authorized_keys")), 0600u);
            EXPECT_TRUE(result.out.ends_with(std::string(PublicKeyInstallCommand::addedMark) + "\n"))
                << result.out;
        }
    }
}

TEST_P(KeyInstallUnderShell, CommentsReachTheFileLiterally)
{
    // Each comment would do something else if any shell on the way read it as code.
    for (const char* comment :
         {"o'brien@host", "$(touch pwned)", "`touch pwned`", "a\\\\b \\'c", "홍길동@서버 ;|&"}) {
        SCOPED_TRACE(comment);
        writeAuthorizedKeys("", 0600);
        const std::string key = keyWithComment(comment);
        ASSERT_EQ(install(key).exitCode, 0);
        EXPECT_EQ(authorizedKeys(), key + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(home.file("pwned")));
}

TEST(KeyInstallNonPosixShell, RefusesPosixCompoundSyntax)
{
    // The stand-in must really refuse what the key installation used to send it as it was.
    test::TempDir dir;
    test::writeFile(dir.file("nonposix"), nonPosixShell, 0755);
    const auto run = [&](const std::string& command) {
        test::ProcessOptions options;
        options.env["HOME"] = dir.path();
        return test::runProcess({dir.file("nonposix"), "-c", command}, options);
    };
    EXPECT_EQ(run("[ -d /tmp ] || { echo no; }").exitCode, 127);
    EXPECT_EQ(run("umask 077; test -d ~/.ssh || mkdir ~/.ssh").exitCode, 127);
    EXPECT_EQ(run("exec sh -c 'echo a'; echo b").exitCode, 127);
    EXPECT_FALSE(std::filesystem::exists(dir.file(".ssh")));
    const QString inner = QStringLiteral("printf '%s\\n' \"x'y\" 'p\\q'");
    const test::ProcessResult quoted =
        run("exec sh -c " + PublicKeyInstallCommand::word(inner).toStdString());
    EXPECT_EQ(quoted.exitCode, 0) << quoted.err;
    EXPECT_EQ(quoted.out, "x'y\np\\q\n");
    EXPECT_EQ(run("/bin/echo plain words").out, "plain words\n");
}

INSTANTIATE_TEST_SUITE_P(Shells, KeyInstallUnderShell, ::testing::ValuesIn(shells()),
                         [](const auto& info) { return info.param; });

TEST(KeyInstallFiles, KeyFilesFromSshKeygenAreAcceptedAndOthersRefused)
{
    test::TempDir dir;
    test::generateKey("ed25519", dir.file("id"));
    const auto key = PublicKeyInstallCommand::load(QString::fromStdString(dir.file("id.pub")));
    EXPECT_EQ(key.error, std::nullopt);
    EXPECT_EQ(key.keyLine.toStdString() + "\n", test::readFile(dir.file("id.pub")));

    const auto privateKey = PublicKeyInstallCommand::load(QString::fromStdString(dir.file("id")));
    ASSERT_TRUE(privateKey.error.has_value());
    EXPECT_TRUE(privateKey.keyLineRefused);
    EXPECT_EQ(*privateKey.error,
              QStringLiteral("개인키는 등록할 수 없습니다 — 확장자가 .pub인 공개키 파일을 고르십시오."));

    test::generateKey("ecdsa", dir.file("second"));
    test::writeFile(dir.file("two.pub"),
                    test::readFile(dir.file("id.pub")) + test::readFile(dir.file("second.pub")));
    const auto two = PublicKeyInstallCommand::load(QString::fromStdString(dir.file("two.pub")));
    EXPECT_EQ(two.error, QStringLiteral("공개키 파일에는 키가 한 줄만 있어야 합니다."));
}

// --- Beside ssh-copy-id, against OpenSSH's sshd ---

// The application installs into one account, ssh-copy-id into its twin, each from the same starting
// file; both accounts log in through the stand-in shell that is not POSIX. Only root can make the
// accounts, let sshd log in as them and give a file to root, so the cases run as root (as CI runs
// them) and say why they did not run otherwise. The accounts are made on first use and kept; each run
// points their home and shell into its own folder.
struct Twin {
    const char* account;
    std::string home;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The account, made if it is not there yet, with `home` and `shell`; false with the reason in `why`.
bool prepareAccount(Twin& twin, const std::string& shell, std::string& why)
{
    const auto account = test::testAccount(twin.account, "/bin/sh", why);
    if (!account)
        return false;
    twin.uid = account->uid;
    twin.gid = account->gid;
    // The account database may be locked a moment by another run making its own account.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const test::ProcessResult changed =
            test::runProcess({"/usr/sbin/usermod", "--home", twin.home, "--shell", shell, twin.account});
        if (changed.exitCode == 0)
            return true;
        why = "usermod " + std::string(twin.account) + ": " + changed.err;
    }
    return false;
}

class KeyInstallBesideSshCopyId : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "accounts of the test's own, and a file of root's in them, need root";
        ASSERT_EQ(test::missingProgram({"ssh-copy-id", "ssh", "ssh-keygen"}), "");
        // Every account passes through the case's folder to its home, its shell and its key list.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
        test::writeFile(dir.file("nonposix"), nonPosixShell, 0755);
        for (Twin* twin : {&app, &copy}) {
            std::filesystem::create_directories(twin->home);
            std::string why;
            ASSERT_TRUE(prepareAccount(*twin, dir.file("nonposix"), why)) << why;
            ASSERT_EQ(::chown(twin->home.c_str(), twin->uid, twin->gid), 0);
            ASSERT_EQ(::chmod(twin->home.c_str(), 0755), 0);
        }
        // The client: the key to install, and a key of its own that signs in to install it (where a
        // user would type the password once): the application finds it as a default key, ssh-copy-id
        // in an agent, which its check of whether the key is there already does not offer.
        std::filesystem::create_directories(dir.file("client/.ssh"));
        std::filesystem::create_directories(dir.file("keys"));
        test::generateKey("ed25519", dir.file("client/.ssh/id_ed25519"));
        test::generateKey("ed25519", plainKey, "", {"-C", "installed@laptop"});
        test::generateKey("ed25519", lockedKey, "pass phrase", {"-C", "locked@laptop"});
        key = plainKey;
        test::writeFile(dir.file("sign-in-keys"), test::readFile(dir.file("client/.ssh/id_ed25519.pub")),
                        0644);
        agent.emplace(std::vector<std::string>{"ssh-agent", "-D", "-a", dir.file("agent")},
                      dir.file("agent.log"));
        ASSERT_TRUE(test::processEventsUntil([&] { return std::filesystem::exists(dir.file("agent")); }))
            << test::readFile(dir.file("agent.log"));
        test::ProcessOptions withAgent;
        withAgent.env["SSH_AUTH_SOCK"] = dir.file("agent");
        const test::ProcessResult added =
            test::runProcess({"ssh-add", "-q", dir.file("client/.ssh/id_ed25519")}, withAgent);
        ASSERT_EQ(added.exitCode, 0) << added.err;

        const QString clientHome = QString::fromStdString(dir.file("client"));
        EmbeddedTransportRegistry::factory = [clientHome](const EmbeddedTransportConfig& config) {
            return std::static_pointer_cast<ServerTransport>(
                EmbeddedSSHTransport::create(config, [clientHome](const EmbeddedTransportConfig& c,
                                                                  EmbeddedSSHTransport::SignInBegun begun,
                                                                  std::shared_ptr<QuestionOwner> questions) {
                    return SSHClientConnection::connect(c, std::make_shared<MemoryPasswordVault>(),
                                                        clientHome, test::patientTimeouts(), std::move(begun),
                                                        std::move(questions));
                }));
        };
    }
    void TearDown() override
    {
        EmbeddedTransportRegistry::interactivePrompt = nullptr;
        EmbeddedTransportRegistry::factory = nullptr;
        agent.reset();
    }

    // sshd's settings for both accounts: the client's own key, then the file `keysFile` of the home.
    std::vector<std::string> accountLines(const std::string& keysFile) const
    {
        std::vector<std::string> lines;
        for (const Twin* twin : {&app, &copy}) {
            lines.push_back("Match User " + std::string(twin->account));
            lines.push_back("AuthorizedKeysFile " + dir.file("sign-in-keys") + " " + keysFile);
            lines.push_back("SetEnv HOME=" + twin->home);
        }
        return lines;
    }

    // The twin's ~/.ssh as the case starts: none, or a folder with `content` as authorized_keys.
    void lay(const Twin& twin, const std::optional<std::string>& content, bool rootsFile)
    {
        const std::string ssh = twin.home + "/.ssh";
        std::filesystem::remove_all(ssh);
        if (!content)
            return;
        ASSERT_EQ(::mkdir(ssh.c_str(), 0700), 0);
        ASSERT_EQ(::chown(ssh.c_str(), twin.uid, twin.gid), 0);
        const std::string file = ssh + "/authorized_keys";
        test::writeFile(file, *content, rootsFile ? 0644 : 0600);
        ASSERT_EQ(::chown(file.c_str(), rootsFile ? 0 : twin.uid, rootsFile ? 0 : twin.gid), 0);
    }

    // OpenSSH's client options both ssh and ssh-copy-id are given: no questions, no host key kept.
    static std::vector<std::string> quietly(std::vector<std::string> argv)
    {
        for (const char* option :
             {"BatchMode=yes", "UserKnownHostsFile=/dev/null", "StrictHostKeyChecking=no", "LogLevel=ERROR"})
            argv.insert(argv.end(), {"-o", option});
        return argv;
    }

    // OpenSSH's ssh logged in as `twin` with the installed key alone, from `from`.
    test::ProcessResult sshWithKey(const Twin& twin, int port, const std::string& from) const
    {
        std::vector<std::string> argv =
            quietly({"ssh", "-F", "/dev/null", "-i", key, "-o", "IdentitiesOnly=yes", "-b", from, "-p",
                     std::to_string(port)});
        argv.insert(argv.end(), {std::string(twin.account) + "@127.0.0.1", "exit"});
        return test::runProcess(argv);
    }

    test::ProcessResult sshCopyId(int port) const
    {
        test::ProcessOptions options;
        options.env["HOME"] = dir.file("client");
        options.env["SSH_AUTH_SOCK"] = dir.file("agent");
        std::vector<std::string> argv =
            quietly({"ssh-copy-id", "-i", key + ".pub", "-p", std::to_string(port)});
        argv.push_back(std::string(copy.account) + "@127.0.0.1");
        return test::runProcess(argv, options);
    }

    // The application's installation through a session that is not connected: the line it writes
    // about the key (none: empty), once the session has connected again afterwards or failed.
    // `offersKey`: the site signs in with the key installed, else with the client's own key alone.
    QString installWithTheApplication(int port, bool offersKey, ConnectionState& endState)
    {
        Site site = test::serverSite();
        site.host = QStringLiteral("127.0.0.1");
        ResolvedSettings settings;
        settings.username = QString::fromLatin1(app.account);
        settings.port = port;
        settings.auth = offersKey ? AuthMethod::automatic : AuthMethod::keyFile;
        settings.identityFile = QString::fromStdString(offersKey ? key : dir.file("client/.ssh/id_ed25519"));
        settings.skipsHostKeyCheck = true;
        const auto session =
            Session::create(site, settings, test::testEnvironment(QString::fromStdString(dir.path())));
        session->terminal()->resize(24, 400);
        session->installPublicKey(QString::fromStdString(key + ".pub"));
        const auto screen = [&] {
            QString text;
            for (const auto& row : session->terminal()->engine().buffer())
                text += VTEngine::plainText(row).trimmed() + QLatin1Char('\n');
            return text;
        };
        EXPECT_TRUE(test::processEventsUntil([&] {
            return session->state().isConnected() || session->state().isFailed();
        })) << screen().toStdString();
        endState = session->state();
        const QString shown = screen();
        session->close();
        for (const QString& line : shown.split(QLatin1Char('\n')))
            if (line.startsWith(QStringLiteral("공개키")))
                return line;
        return {};
    }

    test::TempDir dir;
    std::optional<test::BackgroundProcess> agent;
    Twin app{"tavik-key-app", dir.file("app")};
    Twin copy{"tavik-key-copy", dir.file("copy")};
    const std::string plainKey = dir.file("keys/installed");
    // Its passphrase is nowhere to be had: a sign-in with it alone can only show nothing.
    const std::string lockedKey = dir.file("keys/locked");
    // The key the case installs.
    std::string key;
};

// Where the key is authorised already, in whatever form sshd takes it, neither adds anything, and a
// restriction on it keeps holding; elsewhere both append the same line. The application's line says
// only what it did and what a sign-in with the key alone showed; ssh -i agrees with it.
TEST_F(KeyInstallBesideSshCopyId, LeavesAnAuthorisedKeyAsItIsAndSaysWhatItDid)
{
    const std::string line = test::readFile(key + ".pub");
    const std::string keyLine = line.substr(0, line.size() - 1);
    const std::string typeAndData = keyLine.substr(0, keyLine.rfind(' '));
    const std::string other = test::readFile(dir.file("client/.ssh/id_ed25519.pub"));
    const std::string otherLine = other.substr(0, other.size() - 1);
    const std::string restricted =
        "from=\"127.0.0.1\",no-port-forwarding,no-pty,command=\"/bin/echo restricted\" " + keyLine + "\n";
    using namespace test::keyInstallLine;
    // What the server reads: ~/.ssh/authorized_keys as usual, or ~/.ssh/authorized_keys2.
    enum class Reads { keys, keys2 };
    struct Case {
        const char* name;
        std::optional<std::string> content; // none: no ~/.ssh
        bool rootsFile;
        Reads reads;
        bool offersKey; // the site's sign-in offers the key installed (first)
        bool present;
        QString line;                 // none: empty
        QString failure;              // none: the session ends connected
        std::optional<bool> keyWorks; // ssh -i KEY from 127.0.0.1; none: not tried
        bool locked = false;          // the key installed is lockedKey
    };
    // clang-format off
    const Case cases[] = {
        {"none", std::nullopt, false, Reads::keys, true, false, added + works, {}, true},
        {"the exact line", otherLine + "\n" + line, false, Reads::keys, true, true, there + works, {}, true},
        {"restricted", restricted, false, Reads::keys, false, true, there + notTried, {}, true},
        // Signed in with the restricted key itself, the server runs its forced command instead.
        {"restricted, signed in with it", restricted, false, Reads::keys, true, true, {}, forced, true},
        {"another comment", typeAndData + " old@desk\n", false, Reads::keys, true, true, there + works, {}, true},
        {"CRLF", otherLine + "\r\n" + keyLine + "\r\n", false, Reads::keys, true, true, there + works, {}, true},
        {"root's 0644 file holding the key", line, true, Reads::keys, true, true, there + works, {}, true},
        {"commented out", "# " + line, false, Reads::keys, true, false, added + works, {}, true},
        {"the server reads authorized_keys2", std::nullopt, false, Reads::keys2, true, false, added + refused, {},
         false},
        {"a key locked with a passphrase", std::nullopt, false, Reads::keys, true, false, added, {}, std::nullopt,
         true},
    };
    // clang-format on

    test::SshdServer base{test::SshdOptions{{"ed25519"}, {"ed25519"}, {"LogLevel INFO"}, ""}};
    test::SshdVariant usual(base, "Subsystem sftp internal-sftp", accountLines(".ssh/authorized_keys"));
    // This one would take a password too.
    std::vector<std::string> withPasswords = accountLines(".ssh/authorized_keys2");
    withPasswords.push_back("Match all");
    withPasswords.push_back("PasswordAuthentication yes");
    test::SshdVariant second(base, "Subsystem sftp internal-sftp", withPasswords);
    // Nothing of the check asks the user anything, not even where the server would take a password.
    int asked = 0;
    EmbeddedTransportRegistry::interactivePrompt = [&asked](const InteractivePrompt&) {
        ++asked;
        return QtFuture::makeReadyFuture(std::optional<QStringList>());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        key = c.locked ? lockedKey : plainKey;
        const int port = c.reads == Reads::keys ? usual.port() : second.port();
        for (const Twin* twin : {&app, &copy})
            lay(*twin, c.content, c.rootsFile);
        const std::string file = "/.ssh/authorized_keys";

        // The twins are apart: ssh-copy-id works on its own while the application works on the other.
        auto copying = std::async(std::launch::async, [&] { return sshCopyId(port); });
        ConnectionState state;
        const QString shown = installWithTheApplication(port, c.offersKey, state);
        const test::ProcessResult oracle = copying.get();
        EXPECT_EQ(oracle.exitCode, 0) << oracle.out << oracle.err;
        EXPECT_EQ(oracle.err.find("All keys were skipped because they already exist") != std::string::npos,
                  c.present)
            << oracle.err;

        EXPECT_EQ(shown.toStdString(), c.line.toStdString());
        if (c.failure.isEmpty())
            EXPECT_TRUE(state.isConnected()) << state.message().toStdString();
        else
            EXPECT_EQ(state.message().toStdString(), c.failure.toStdString());

        ASSERT_TRUE(std::filesystem::exists(copy.home + file));
        EXPECT_TRUE(test::readFile(app.home + file) == test::readFile(copy.home + file))
            << "what ssh-copy-id leaves:\n"
            << test::readFile(copy.home + file) << "\nthe application's:\n"
            << test::readFile(app.home + file);
        if (c.present) {
            EXPECT_TRUE(test::readFile(app.home + file) == *c.content) << "the file as it was";
        }
        EXPECT_FALSE(std::filesystem::exists(app.home + "/.ssh/authorized_keys2"));
        if (c.rootsFile) {
            struct stat info {};
            ASSERT_EQ(::stat((app.home + file).c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, 0u);
            EXPECT_EQ(info.st_mode & 07777, 0644u);
        }

        // What the line claims, ssh -i finds.
        EXPECT_EQ(asked, 0);
        if (!c.keyWorks)
            continue;
        const test::ProcessResult signIn = sshWithKey(app, port, "127.0.0.1");
        EXPECT_EQ(signIn.exitCode, *c.keyWorks ? 0 : 255) << signIn.err;
        if (c.content == restricted) {
            EXPECT_EQ(signIn.out, "restricted\n") << "the forced command, not the one asked for";
            const test::ProcessResult elsewhere = sshWithKey(app, port, "127.0.0.2");
            EXPECT_EQ(elsewhere.exitCode, 255)
                << "from another address the key is refused: " << elsewhere.out;
        }
    }
}

} // namespace
} // namespace tavik
