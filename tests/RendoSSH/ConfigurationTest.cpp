/*
 * Checks what client and server configurations hold when only their required arguments are given,
 * and how method sets and forwarding replies convert to and from their message forms. Stub
 * delegates settle their promises at once, so a configuration can be built and the fallback from
 * certificate check to host key check can be watched. Where a future is involved, the test makes a
 * local event loop, lets a delegate settle the promise, waits on the future, and shuts the loop
 * down last. The tests share no state and can run in any order.
 */
#include "RendoSSH/DefaultGlobalRequestDelegate.h"
#include "RendoSSH/GlobalRequest.h"
#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/SSHConnectionRole.h"
#include "RendoSSH/UserAuthentication/RendoSSHAvailableUserAuthenticationMethods.h"
#include "RendoSSH/UserAuthentication/RendoSSHUserAuthenticationRequest.h"
#include "Runtime/EventLoop.h"

#include "Support/WireTestSupport.h"

#include <gtest/gtest.h>

using namespace rendossh;
using Methods = RendoSSHAvailableUserAuthenticationMethods;

namespace {

// Fills the required constructor argument. Its answer, an empty optional, means that there is
// nothing to offer; the tests here never ask for it.
class NoOffers : public RendoSSHClientUserAuthenticationDelegate {
public:
    void nextAuthenticationType(Methods,
                                runtime::Promise<std::optional<RendoSSHUserAuthenticationOffer>> p) override
    {
        p.succeed(std::optional<RendoSSHUserAuthenticationOffer>());
    }
};

class RecordingHostKeys : public RendoSSHClientServerAuthenticationDelegate {
public:
    void validateHostKey(const RendoSSHPublicKey& hostKey, runtime::Promise<void> promise) override
    {
        // The key is stored before the promise is settled, so whoever waits on the future finds it
        // set.
        seen = hostKey;
        promise.succeed();
    }
    std::optional<RendoSSHPublicKey> seen;
};

// Names public key as its one method and then refuses every request, by succeeding the promise
// with a Failure outcome rather than failing the promise.
class DenyAll : public RendoSSHServerUserAuthenticationDelegate {
public:
    Methods supportedAuthenticationMethods() const override { return Methods::publicKey(); }
    void requestReceived(RendoSSHUserAuthenticationRequest,
                         runtime::Promise<RendoSSHUserAuthenticationOutcome> p) override
    {
        p.succeed(RendoSSHUserAuthenticationOutcome{RendoSSHUserAuthenticationOutcome::Failure{}});
    }
};

// Makes a table entry for the name-listing checks. Those read back only the names, so the other
// fields merely have to be filled.
RendoSSHKeyExchangeAlgorithmProtocol::Algorithm fakeExchange(std::type_index type,
                                                             std::vector<std::string> names)
{
    return {type, std::move(names), 30, 31, nullptr};
}

} // namespace

TEST(Configuration, ClientDefaults)
{
    // The test keeps its own pointer so that it can later read which key the delegate was shown.
    auto hostKeys = std::make_shared<RecordingHostKeys>();
    SSHClientConfiguration client(std::make_shared<NoOffers>(), hostKeys);
    EXPECT_EQ(client.maximumPacketSize, 262144u);
    EXPECT_TRUE(client.trustedHostCAKeys.empty());
    EXPECT_FALSE(client.hostname);
    // No delegate was passed, so the constructor must have installed the default one. ASSERT stops
    // the test here because the pointer is used further down.
    ASSERT_NE(dynamic_cast<DefaultGlobalRequestDelegate*>(client.globalRequestDelegate.get()), nullptr);
    std::vector<std::string> ciphers;
    for (const auto& scheme : client.transportProtectionSchemes)
        ciphers.push_back(scheme.cipherName);
    // The comparison covers order as well as content, since in SSH negotiation the client's order
    // decides: the first of its ciphers that the server also has is chosen.
    EXPECT_EQ(ciphers,
              (std::vector<std::string>{"aes256-gcm@openssh.com", "aes128-gcm@openssh.com", "aes256-ctr"}));

    // A given delegate is kept.
    auto own = std::make_shared<GlobalRequestDelegate>();
    SSHClientConfiguration withDelegate(std::make_shared<NoOffers>(), hostKeys, own);
    // This compares pointers, so the very same object must be held, not an equal one.
    EXPECT_EQ(withDelegate.globalRequestDelegate, own);

    // The default delegate refuses every forwarding request with unsupportedGlobalRequest. It never
    // touches the handler, so the test has none to give it.
    runtime::EventLoop loop;
    auto promise = loop.makePromise<GlobalRequest::TCPForwardingResponse>();
    client.globalRequestDelegate->tcpForwardingRequest(
        GlobalRequest::TCPForwardingRequest{GlobalRequest::TCPForwardingRequest::Listen{"0.0.0.0", 8022}},
        *reinterpret_cast<RendoSSHHandler*>(&loop), promise);
    // The refusal arrives as a failed promise, not as an exception from the call above, so it
    // surfaces only in wait().
    try {
        promise.future().wait();
        ADD_FAILURE();
    } catch (const RendoSSHError& e) {
        EXPECT_TRUE(e.type() == RendoSSHError::ErrorType::unsupportedGlobalRequest);
        EXPECT_FALSE(e.diagnostics());
    }

    // Without a certificate check of its own, a delegate sees the host key through validateHostKey.
    auto key = RendoSSHPrivateKey(Ed25519PrivateKey::generate()).publicKey();
    auto done = loop.makePromise<void>();
    RendoSSHClientServerAuthenticationDelegate& base = *hostKeys;
    ByteBuffer sig;
    auto ca = RendoSSHPrivateKey(Ed25519PrivateKey::generate());
    // The signature covers a single byte, not the certificate's fields. That is enough here,
    // because the step under test only passes the key on.
    RendoSSHCertifiedPublicKey cert(ByteBuffer::fromString("n"), 1,
                                    RendoSSHCertifiedPublicKey::CertificateType::host, key, "id", {}, 0, 1,
                                    {}, {}, ca.publicKey(), ca.sign(std::vector<std::uint8_t>{1}));
    // RecordingHostKeys does not override this method, so the call runs the inherited default,
    // which has to reach validateHostKey with the same promise or the wait below would not end.
    base.validateHostCertificate(RendoSSHPublicKey(cert), cert, done);
    done.future().wait();
    ASSERT_TRUE(hostKeys->seen);
    // The delegate must get the key with its certificate attached, not the bare key inside it.
    EXPECT_TRUE(*hostKeys->seen == RendoSSHPublicKey(cert));
    loop.shutdown();
}

TEST(Configuration, ServerDefaultsAndRole)
{
    std::vector<RendoSSHPrivateKey> keys = {RendoSSHPrivateKey(Ed25519PrivateKey::generate())};
    SSHServerConfiguration server(keys, std::make_shared<DenyAll>());
    EXPECT_EQ(server.maximumPacketSize, 262144u);
    EXPECT_TRUE(server.trustedUserCAKeys.empty());
    EXPECT_EQ(server.acceptableCriticalOptions,
              (std::vector<std::string>{"force-command", "source-address"}));
    EXPECT_FALSE(server.banner);
    EXPECT_NE(dynamic_cast<DefaultGlobalRequestDelegate*>(server.globalRequestDelegate.get()), nullptr);
    // The null argument stands in the place of the global request delegate, which has to be given
    // before a banner can be.
    SSHServerConfiguration withBanner(keys, std::make_shared<DenyAll>(), nullptr,
                                      SSHServerConfiguration::UserAuthBanner{"welcome", "en"});
    EXPECT_EQ(withBanner.banner->message, "welcome");

    // Empty local types serve only to give the two entries different type indexes.
    struct Curve25519 {};
    struct P384 {};
    server.keyExchangeAlgorithms = {
        fakeExchange(typeid(P384), {"ecdh-sha2-nistp384"}),
        fakeExchange(typeid(Curve25519), {"curve25519-sha256", "curve25519-sha256@libssh.org"})};
    server.maximumPacketSize = 40000;
    // The role is made after the edits above, so it must report the changed size of 40000 and not
    // the default.
    SSHConnectionRole role(server);
    EXPECT_TRUE(role.isServer());
    EXPECT_EQ(role.maximumPacketSize(), 40000u);
    // The names come out flat, in table order and then in each entry's own order: one from the
    // first entry and two from the second.
    EXPECT_EQ(role.keyExchangeAlgorithmNames(),
              (std::vector<std::string>{"ecdh-sha2-nistp384", "curve25519-sha256",
                                        "curve25519-sha256@libssh.org"}));
    server.keyExchangeAlgorithms.clear();
    // An empty table must give an empty list. A new role is built because the configuration has
    // changed since the last one.
    EXPECT_TRUE(SSHConnectionRole(server).keyExchangeAlgorithmNames().empty());
}

TEST(Configuration, AuthenticationMethodSets)
{
    // The strings come in a fixed order, so a set made from two methods lists them in this same
    // order.
    EXPECT_EQ(Methods::all().strings(),
              (std::vector<std::string>{"password", "publickey", "hostbased", "keyboard-interactive"}));
    EXPECT_EQ((Methods::publicKey() | Methods::keyboardInteractive()).strings(),
              (std::vector<std::string>{"publickey", "keyboard-interactive"}));
    EXPECT_TRUE(Methods().strings().empty());
    // Five names give two methods: the match is case-sensitive, so "PASSWORD" is skipped,
    // "gssapi-with-mic" has no counterpart here, and the second "publickey" adds nothing.
    Methods fromFailure(SSHMessage::UserAuthFailureMessage{
        {"publickey", "PASSWORD", "gssapi-with-mic", "keyboard-interactive", "publickey"}, true});
    EXPECT_TRUE(fromFailure == (Methods::publicKey() | Methods::keyboardInteractive()));

    // A request for a certificate carries the certificate; a plain key none.
    auto key = RendoSSHPrivateKey(Ed25519PrivateKey::generate()).publicKey();
    EXPECT_FALSE(RendoSSHUserAuthenticationRequest::PublicKey(key).certifiedKey);
}

TEST(Configuration, ForwardingResponsesOnTheWire)
{
    auto bound = GlobalRequest::TCPForwardingResponse{8022}.successMessage();
    // The port travels as a 32-bit big-endian number: 8022 is 31 * 256 + 86, hence 1f 56 after two
    // zero bytes.
    EXPECT_EQ(test::toHex(bound.buffer.readableBytesView()), "00001f56");
    EXPECT_EQ(GlobalRequest::TCPForwardingResponse::fromSuccessMessage(bound).boundPort, 8022u);
    // With no port the body is empty, and reading it back gives no port instead of port zero.
    auto none = GlobalRequest::TCPForwardingResponse{}.successMessage();
    EXPECT_EQ(none.buffer.readableBytes(), 0u);
    EXPECT_FALSE(GlobalRequest::TCPForwardingResponse::fromSuccessMessage(none).boundPort);
    using R = GlobalRequest::TCPForwardingRequest;
    // Host and port are equal, so the two differ only in kind. Equality must take the kind into
    // account, or a cancel could pass for a listen.
    EXPECT_FALSE((R{R::Listen{"h", 1}} == R{R::Cancel{"h", 1}}));
}
