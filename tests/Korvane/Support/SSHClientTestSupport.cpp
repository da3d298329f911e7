/*
 * Supplies the SSH client's tests with network peers, keys and settings. The proxy does its socket
 * work on one thread of its own and reports to the test through atomic counters, which the test
 * can poll with a time limit. The Python peer is a child process that announces its port through
 * its log. The remaining functions turn a test sshd's files and address into authentication
 * methods and client settings, with either short or generous time limits.
 */
#include "SSHClientTestSupport.h"

#include "Korvane/Keys/Curve25519SigningPrivateKey.h"
#include "PythonOracle.h"
#include "RendoSSH/Base64.h"

#include <asio.hpp>

#include <fstream>
#include <list>
#include <mutex>
#include <sstream>

namespace korvane::test {

using asio::ip::tcp;

// Once the thread runs, the handlers and the work posted by dropAll all execute on it, so the
// socket list needs no lock. Values shared with the test thread live in the owner as atomics.
struct TcpProxy::Impl {
    asio::io_context context;
    tcp::acceptor acceptor{context};
    int targetPort = 0;
    std::list<std::shared_ptr<tcp::socket>> sockets;
    std::thread thread;
    TcpProxy* owner = nullptr;

    // Handles one connection, then calls itself for the next. An accept error ends the chain, and
    // no more connections are taken.
    void accept()
    {
        auto client = std::make_shared<tcp::socket>(context);
        acceptor.async_accept(*client, [this, client](const std::error_code& ec) {
            if (ec)
                return;
            // Counted before the mode is looked at, so refused and swallowed connections count
            // too. The mode is read afresh for each connection, so setMode affects later ones and
            // leaves existing ones as they are.
            ++owner->accepted_;
            switch (owner->mode_.load()) {
            case Mode::refuse: {
                std::error_code ignored;
                client->close(ignored);
                break;
            }
            case Mode::swallow:
                sockets.push_back(client);
                swallow(client);
                break;
            case Mode::forward:
                connectTarget(client);
                break;
            }
            accept();
        });
    }

    void connectTarget(const std::shared_ptr<tcp::socket>& client)
    {
        auto server = std::make_shared<tcp::socket>(context);
        server->async_connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(targetPort)),
            [this, client, server](const std::error_code& ec) {
                // With no target to reach, closing the client lets it see the connection end
                // instead of waiting for an answer.
                if (ec) {
                    std::error_code ignored;
                    client->close(ignored);
                    return;
                }
                sockets.push_back(client);
                sockets.push_back(server);
                // One pump for each direction. Only the one reading from the client may raise the
                // closed count, so a target that closes first is not taken for a client.
                pump(client, server, true);
                pump(server, client, false);
            });
    }

    // Reads and discards until the client's end closes, adding up the bytes. Each pending read
    // holds the socket and its buffer, which keeps both alive until the handler has run.
    void swallow(const std::shared_ptr<tcp::socket>& client)
    {
        auto buffer = std::make_shared<std::vector<char>>(4096);
        client->async_read_some(asio::buffer(*buffer),
                                [this, client, buffer](const std::error_code& ec, std::size_t n) {
                                    if (ec) {
                                        // Closing a socket on this side cancels its pending read
                                        // with operation_aborted, which must not count as the
                                        // client leaving.
                                        if (ec != asio::error::operation_aborted)
                                            ++owner->clientClosed_;
                                        return;
                                    }
                                    owner->swallowedBytes_ += n;
                                    swallow(client);
                                });
    }

    // Moves bytes one way: read up to 64 KiB, write all of it, then read again. With one chunk in
    // flight at a time the order is kept, and a slow receiver holds back the sender.
    void pump(const std::shared_ptr<tcp::socket>& from, const std::shared_ptr<tcp::socket>& to,
              bool fromClient)
    {
        auto buffer = std::make_shared<std::vector<char>>(64 * 1024);
        from->async_read_some(asio::buffer(*buffer), [this, from, to, buffer,
                                                      fromClient](const std::error_code& ec, std::size_t n) {
            if (ec) {
                if (fromClient && ec != asio::error::operation_aborted)
                    ++owner->clientClosed_;
                std::error_code ignored;
                // Only the sending half is shut down, passing the end of stream on while the
                // opposite pump can still deliver what remains, such as a reply sent after the
                // client finished writing.
                to->shutdown(tcp::socket::shutdown_send, ignored);
                return;
            }
            asio::async_write(*to, asio::buffer(buffer->data(), n),
                              [this, from, to, buffer, fromClient](const std::error_code& ec2, std::size_t) {
                                  if (!ec2)
                                      pump(from, to, fromClient);
                              });
        });
    }
};

TcpProxy::TcpProxy(int targetPort, Mode mode) : impl_(std::make_unique<Impl>()), mode_(mode)
{
    // The owner must be set before the first accept, since the handlers count through it.
    impl_->owner = this;
    impl_->targetPort = targetPort;
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    // The socket was bound to port 0, so the port the system chose has to be asked for. Listening
    // has already begun, so a client may connect as soon as the constructor returns.
    port_ = impl_->acceptor.local_endpoint().port();
    impl_->accept();
    impl_->thread = std::thread([this] {
        // Keeps run() going even when no accept or read is pending. Without it the thread could
        // end, and a later dropAll would wait for ever for its posted work.
        auto guard = asio::make_work_guard(impl_->context);
        impl_->context.run();
    });
}

// The thread must be joined before the members go, because the handlers use them and destroying a
// joinable std::thread terminates the program.
TcpProxy::~TcpProxy()
{
    impl_->context.stop();
    impl_->thread.join();
}

// Closes the listed sockets on the proxy's thread and returns only when that is done, so the
// reference to the local promise stays valid. Calling it from a handler would deadlock. The
// acceptor stays open, so clients can reconnect at once.
void TcpProxy::dropAll()
{
    std::promise<void> done;
    asio::post(impl_->context, [this, &done] {
        for (auto& s : impl_->sockets) {
            std::error_code ignored;
            s->shutdown(tcp::socket::shutdown_both, ignored);
            s->close(ignored);
        }
        impl_->sockets.clear();
        done.set_value();
    });
    done.get_future().wait();
}

bool TcpProxy::waitForAccepted(int count, std::chrono::milliseconds bound) const
{
    return eventually([&] { return accepted_ >= count; }, bound);
}

// Checks every 2 ms and once more after the limit, so a condition that came true during the last
// sleep still counts. A limit of zero gives exactly one check.
bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds bound)
{
    auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return predicate();
}

PythonPeer::PythonPeer(const std::string& script, const std::vector<std::string>& args) : port_(0)
{
    // The peer binds a port of the system's choosing and names it: a port picked here and bound
    // there later could be taken by another test in between.
    std::vector<std::string> argv{"/usr/bin/python3", script, "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The log lives in the temporary folder. The process member is declared after the folder, so
    // it is destroyed first, while the folder still exists.
    process_.emplace(argv, dir_.file("peer.log"));
    port_ = tavik::test::waitForReadyPort(dir_.file("peer.log"), std::chrono::seconds(20));
    // Port 0 means no ready line was obtained; the peer's own output goes into the exception to
    // show why.
    if (port_ == 0)
        throw std::runtime_error("python peer did not start: " + log());
}

std::string PythonPeer::log() const
{
    return tavik::test::readFile(dir_.file("peer.log"));
}

namespace {

// Any other name, "ecdsa" included, gives P-256.
rendossh::ECDSACurve curveOf(const std::string& type)
{
    if (type == "ecdsa384")
        return rendossh::ECDSACurve::p384;
    if (type == "ecdsa521")
        return rendossh::ECDSACurve::p521;
    return rendossh::ECDSACurve::p256;
}

} // namespace

std::shared_ptr<SSHAuthenticationMethod> clientKeyMethod(const tavik::test::SshdServer& sshd,
                                                         const std::string& type)
{
    auto text = tavik::test::readFile(sshd.clientKeyPath(type));
    if (type == "ed25519")
        return SSHAuthenticationMethod::ed25519(
            sshd.user(), Curve25519SigningPrivateKey::fromSSHEd25519(text).engineKey());
    if (type == "rsa")
        return SSHAuthenticationMethod::rsa(sshd.user(), Insecure::RSA::PrivateKey::fromSSHRsa(text));
    // The key-file reader takes Ed25519 and RSA only; python reads the ECDSA scalar for the test.
    auto lines = pythonLines(R"(
import sys
from cryptography.hazmat.primitives.serialization import load_ssh_private_key
key = load_ssh_private_key(open(sys.argv[1], 'rb').read(), None)
print('%x' % key.private_numbers().private_value)
)",
                             {sshd.clientKeyPath(type)});
    // The %x format drops leading zeros, so the digit count can be odd. A zero in front restores
    // whole bytes: "abc" becomes "0abc", read as 0a and bc. If python printed nothing, at()
    // throws.
    auto hex = lines.at(0);
    if (hex.size() % 2)
        hex = "0" + hex;
    std::vector<std::uint8_t> scalar;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        scalar.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    auto curve = curveOf(type);
    auto key = rendossh::ECDSAPrivateKey::fromScalar(curve, scalar);
    switch (curve) {
    case rendossh::ECDSACurve::p256:
        return SSHAuthenticationMethod::p256(sshd.user(), key);
    case rendossh::ECDSACurve::p384:
        return SSHAuthenticationMethod::p384(sshd.user(), key);
    case rendossh::ECDSACurve::p521:
        return SSHAuthenticationMethod::p521(sshd.user(), key);
    }
    return nullptr;
}

// A public key line reads "type base64 comment", so the second word is the blob. It stays empty if
// the line has fewer than two words.
std::string publicKeyBlobBase64(const tavik::test::SshdServer& sshd, const std::string& type)
{
    std::istringstream line(sshd.clientPublicKeyLine(type));
    std::string kind, blob;
    line >> kind >> blob;
    return blob;
}

tavik::test::SshdOptions edOnly()
{
    tavik::test::SshdOptions options;
    options.hostKeyTypes = {"ed25519"};
    options.clientKeyTypes = {"ed25519"};
    return options;
}

tavik::test::SshdOptions quietSessions(tavik::test::SshdOptions options)
{
    // Last, since everything after a Match line belongs to it. A raised SHLVL keeps bash from
    // reading the user's ~/.bashrc for every command (it does so when it sees it was started by
    // sshd), which on a developer's machine can take seconds.
    options.extraConfig.push_back("Match all");
    // Inside a Match block a setting overrides the global one, whereas a second global LogLevel
    // line would be ignored because sshd keeps the first value it reads.
    options.extraConfig.push_back("LogLevel INFO");
    options.extraConfig.push_back("SetEnv SHLVL=5");
    return options;
}

SSHClientSettings sshdSettings(const tavik::test::SshdServer& sshd, const std::string& keyType)
{
    // The key is loaded once, which for ECDSA means starting python, and each call of the lambda
    // then hands out a fresh copy. The lambda shares ownership, so the method lives as long as the
    // settings need it.
    auto method = clientKeyMethod(sshd, keyType);
    SSHClientSettings settings(
        sshd.host(), sshd.port(), [method] { return method->freshCopy(); },
        SSHHostKeyValidator::acceptAnything());
    settings.timeouts = patientTimeouts();
    return settings;
}

SSHClientTimeouts shortTimeouts()
{
    SSHClientTimeouts t;
    t.login = std::chrono::milliseconds(300);
    t.channelCreation = std::chrono::milliseconds(300);
    t.reconnectConnect = std::chrono::seconds(2);
    t.reconnectBackoffInitial = std::chrono::milliseconds(20);
    t.reconnectBackoffCap = std::chrono::milliseconds(80);
    return t;
}

// Starts from the short limits and raises three of them, so the reconnection pauses stay at 20 to
// 80 ms.
SSHClientTimeouts patientTimeouts()
{
    SSHClientTimeouts t = shortTimeouts();
    t.login = std::chrono::seconds(60);
    t.channelCreation = std::chrono::seconds(60);
    t.reconnectConnect = std::chrono::seconds(60);
    return t;
}

} // namespace korvane::test
