// Our parser reads the identification line and the cleartext KEXINIT of real servers.
#include "RendoSSH/SSHMessageCodec.h"
#include "RendoSSH/SSHPacketParser.h"
#include "RendoSSH/SSHPacketSerializer.h"

#include "Common/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

using namespace rendossh;
using M = SSHMessage;

namespace {

// One server's answers, filled by handshake() and checked by the tests below. The version text and
// the KEXINIT come as separate messages, so the struct is complete only once both have been
// parsed; handshake() throws rather than hand back half of it.
struct Received {
    std::string version;
    M::KeyExchangeMessage kexinit;
};

// Connects, sends our identification line and reads until the peer's KEXINIT is parsed.
Received handshake(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection throws at once with no retry, so the server must be listening before
    // handshake() is called.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("connect failed");
    }
    SSHPacketSerializer serializer;
    ByteBuffer out;
    serializer.serialize(M::Version{"SSH-2.0-RendoSSH_1.0"}, out);
    auto line = out.readableBytesView();
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would kill the test program. A short send counts as failure too, since the peer would be
    // left with part of a line.
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        ::close(fd);
        throw std::runtime_error("send failed");
    }
    SSHPacketParser parser(131072);
    Received result;
    bool haveVersion = false;
    // Bounds the exchange: 200 rounds of at most 512 bytes stop after 102,400 bytes, so a peer
    // that keeps talking without a KEXINIT cannot hold the test forever.
    for (int rounds = 0; rounds < 200; ++rounds) {
        // Drains the parser before waiting on the socket. One read can bring both the version line
        // and the KEXINIT, and polling with the second still buffered could wait for bytes that
        // never come. Messages of other types are dropped.
        while (auto m = parser.nextPacket()) {
            if (auto* v = m->as<M::Version>()) {
                result.version = v->text;
                haveVersion = true;
            } else if (auto* k = m->as<M::KeyExchangeMessage>()) {
                ::close(fd);
                // The identification line must come first in SSH, so a KEXINIT parsed ahead of it
                // is an error even if it is well formed.
                if (!haveVersion)
                    throw std::runtime_error("KEXINIT before version");
                // Copied out because k points into m, which dies with this loop pass.
                result.kexinit = *k;
                return result;
            }
        }
        pollfd p{fd, POLLIN, 0};
        // Zero means ten seconds of silence and a negative value an error; both leave the loop for
        // the final throw.
        if (::poll(&p, 1, 10000) <= 0)
            break;
        std::uint8_t chunk[512];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        // Passes on just the n bytes read. A message longer than one chunk is pieced together over
        // several rounds, with the parser holding the unfinished part.
        parser.append(std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(n)));
    }
    ::close(fd);
    throw std::runtime_error("no KEXINIT received");
}

void expectRewriteGivesReceivedBytes(const M::KeyExchangeMessage& kex)
{
    // Stops this helper before the dereference below if the parser kept no payload; the calling
    // test still runs on.
    ASSERT_TRUE(kex.receivedPayload);
    ByteBuffer rewritten;
    writeSSHMessage(rewritten, SSHMessage(kex));
    // Compares the whole payload, so names and fields that the tests do not check one by one are
    // covered as well.
    EXPECT_TRUE(rewritten == *kex.receivedPayload);
    EXPECT_EQ(kex.cookie.readableBytes(), 16u);
}

} // namespace

// Runs sshd with short, fixed algorithm lists, so what it offers can be compared name by name and
// in order of preference.
TEST(KexInitInterop, OpenSSHServer)
{
    tavik::test::SshdOptions options;
    options.hostKeyTypes = {"ed25519", "ecdsa"};
    options.extraConfig = {
        "KexAlgorithms curve25519-sha256,ecdh-sha2-nistp384,ecdh-sha2-nistp256",
        "Ciphers aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr",
        "MACs hmac-sha2-512,hmac-sha2-256",
        "HostKeyAlgorithms ssh-ed25519,ecdsa-sha2-nistp256",
        "Compression no",
    };
    tavik::test::SshdServer server(options);
    auto received = handshake(server.port());
    // rfind with start 0 can match only at the front, so a result of 0 means "starts with"; the
    // release number after the prefix is left open.
    EXPECT_EQ(received.version.rfind("SSH-2.0-OpenSSH_", 0), 0u) << received.version;
    const auto& k = received.kexinit;

    // The configured exchanges, in order; OpenSSH may append its own extension markers.
    const std::vector<std::string> kex = {"curve25519-sha256", "ecdh-sha2-nistp384", "ecdh-sha2-nistp256"};
    // Must be an ASSERT: std::equal below reads kex.size() names from the received list and would
    // run past the end of a shorter one.
    ASSERT_GE(k.keyExchangeAlgorithms.size(), kex.size());
    EXPECT_TRUE(std::equal(kex.begin(), kex.end(), k.keyExchangeAlgorithms.begin()));
    for (std::size_t i = kex.size(); i < k.keyExchangeAlgorithms.size(); ++i)
        EXPECT_TRUE(k.keyExchangeAlgorithms[i] == "kex-strict-s-v00@openssh.com" ||
                    k.keyExchangeAlgorithms[i] == "ext-info-s")
            << k.keyExchangeAlgorithms[i];

    EXPECT_EQ(k.serverHostKeyAlgorithms, (std::vector<std::string>{"ssh-ed25519", "ecdsa-sha2-nistp256"}));
    const std::vector<std::string> ciphers = {"aes256-gcm@openssh.com", "aes128-gcm@openssh.com",
                                              "aes256-ctr"};
    EXPECT_EQ(k.encryptionAlgorithmsClientToServer, ciphers);
    EXPECT_EQ(k.encryptionAlgorithmsServerToClient, ciphers);
    const std::vector<std::string> macs = {"hmac-sha2-512", "hmac-sha2-256"};
    EXPECT_EQ(k.macAlgorithmsClientToServer, macs);
    EXPECT_EQ(k.macAlgorithmsServerToClient, macs);
    // "Compression no" in the configuration appears on the wire as the single name "none".
    EXPECT_EQ(k.compressionAlgorithmsClientToServer, std::vector<std::string>{"none"});
    EXPECT_EQ(k.compressionAlgorithmsServerToClient, std::vector<std::string>{"none"});
    EXPECT_TRUE(k.languagesClientToServer.empty());
    EXPECT_TRUE(k.languagesServerToClient.empty());
    EXPECT_FALSE(k.firstKexPacketFollows);
    expectRewriteGivesReceivedBytes(k);
}

TEST(KexInitInterop, DropbearServer)
{
    // Declared before the server process, so it is destroyed after it and the key and log files
    // outlast dropbear.
    tavik::test::TempDir dir;
    const auto hostKey = dir.file("hostkey");
    auto made = tavik::test::runProcess({"dropbearkey", "-t", "ed25519", "-f", hostKey});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const int port = tavik::test::freeTcpPort();
    // -F keeps dropbear in the foreground, so the process held here is the server itself and not a
    // parent that exits; -E sends its messages to standard error.
    tavik::test::BackgroundProcess dropbear(
        {"dropbear", "-F", "-E", "-p", "127.0.0.1:" + std::to_string(port), "-r", hostKey}, dir.file("log"));
    ASSERT_TRUE(tavik::test::waitForTcpPort(port, std::chrono::seconds(10)))
        << tavik::test::readFile(dir.file("log"));
    auto received = handshake(port);
    EXPECT_EQ(received.version.rfind("SSH-2.0-dropbear", 0), 0u) << received.version;
    const auto& k = received.kexinit;

    // Membership only: dropbear's lists and their order depend on how it was built, unlike the
    // configured sshd above.
    auto has = [](const std::vector<std::string>& list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    // The host key we gave it (dropbear may add the system's own), and the algorithms every dropbear
    // of this age speaks.
    EXPECT_TRUE(has(k.serverHostKeyAlgorithms, "ssh-ed25519"));
    for (const char* name :
         {"curve25519-sha256", "ecdh-sha2-nistp256", "ecdh-sha2-nistp384", "ecdh-sha2-nistp521"})
        EXPECT_TRUE(has(k.keyExchangeAlgorithms, name)) << name;
    for (const char* name : {"aes128-ctr", "aes256-ctr"}) {
        EXPECT_TRUE(has(k.encryptionAlgorithmsClientToServer, name)) << name;
        EXPECT_TRUE(has(k.encryptionAlgorithmsServerToClient, name)) << name;
    }
    EXPECT_TRUE(has(k.macAlgorithmsClientToServer, "hmac-sha2-256"));
    // Equality of both directions extends the hmac-sha2-256 check above to the server-to-client
    // list.
    EXPECT_EQ(k.macAlgorithmsClientToServer, k.macAlgorithmsServerToClient);
    EXPECT_TRUE(has(k.compressionAlgorithmsServerToClient, "none"));
    EXPECT_FALSE(k.firstKexPacketFollows);
    expectRewriteGivesReceivedBytes(k);
}
