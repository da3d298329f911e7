// The client against dropbear: connect and run a command.
#include "Korvane/Client/SSHClient.h"
#include "Korvane/Keys/Curve25519SigningPrivateKey.h"
#include "Support/SSHClientTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace korvane;
using namespace korvane::test;
using namespace std::chrono_literals;

namespace {

// Runs a real dropbear on a free loopback port with keys made for this run, logs in as root with
// the matching private key, and checks the output of one command. The server's log goes to a file
// so that a failure can print it.
TEST(SSHClientDropbearInterop, ConnectsAndRunsACommand)
{
    // dropbear reads authorized_keys from the account's home only; a private mount namespace puts a
    // temporary home in its place for this one server.
    if (geteuid() != 0 || tavik::test::runProcess({"unshare", "-m", "true"}).exitCode != 0)
        GTEST_SKIP() << "needs root and mount namespaces to give dropbear a temporary home";
    tavik::test::TempDir dir;
    auto home = dir.file("home");
    std::filesystem::create_directories(home + "/.ssh");
    // dropbear ignores authorized_keys when the home or .ssh directory is writable by group or
    // others, so both are closed to everyone but the owner.
    std::filesystem::permissions(home, std::filesystem::perms(0700));
    std::filesystem::permissions(home + "/.ssh", std::filesystem::perms(0700));
    tavik::test::generateKey("ed25519", dir.file("id_ed25519"));
    tavik::test::writeFile(home + "/.ssh/authorized_keys", tavik::test::readFile(dir.file("id_ed25519.pub")),
                           0600);
    ASSERT_EQ(tavik::test::runProcess({"dropbearkey", "-t", "ed25519", "-f", dir.file("host_key")}).exitCode,
              0);

    int port = tavik::test::freeTcpPort();
    // The arguments after the script become $0, $1 and $2: the home, the host key and the port.
    // The bind mount over /root exists only inside the unshared namespace, and exec makes dropbear
    // replace the shell.
    tavik::test::BackgroundProcess dropbear(
        {"unshare", "-m", "sh", "-c",
         "mount --bind \"$0\" /root && exec dropbear -F -E -s -r \"$1\" -p 127.0.0.1:\"$2\"", home,
         dir.file("host_key"), std::to_string(port)},
        dir.file("dropbear.log"));
    ASSERT_TRUE(tavik::test::waitForTcpPort(port, 20s)) << tavik::test::readFile(dir.file("dropbear.log"));

    auto key = Curve25519SigningPrivateKey::fromSSHEd25519(tavik::test::readFile(dir.file("id_ed25519")))
                   .engineKey();
    auto method = SSHAuthenticationMethod::ed25519("root", key);
    // The settings take a function that makes a fresh copy of the method at each call. The host
    // key is new in every run, so there is nothing to compare it with.
    SSHClientSettings settings(
        "127.0.0.1", port, [method] { return method->freshCopy(); }, SSHHostKeyValidator::acceptAnything());
    settings.timeouts = korvane::test::patientTimeouts();
    auto client = await(SSHClient::connect(settings));
    EXPECT_EQ(await(client->executeCommand("echo ok", 64)).readableString(), "ok\n")
        << tavik::test::readFile(dir.file("dropbear.log"));
    await(client->close());
}

} // namespace
