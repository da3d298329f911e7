// The gate between a connection's authentication requests and the owner's delegate, with user
// certificates made by ssh-keygen: source addresses refuse before the delegate is asked, a forced
// command reaches the connection, options nothing enforces refuse the certificate, and the
// connection learns when its client is in.
#include "Common/TestSupport.h"
#include "Korvane/Server/ServerAuthenticationGate.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKey.h"
#include "Runtime/EventLoopGroup.h"
#include "Support/SSHClientTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

using namespace korvane;
using namespace korvane::test;
using rendossh::RendoSSHUserAuthenticationOutcome;
using rendossh::RendoSSHUserAuthenticationRequest;

namespace {

// Answers every request with one outcome and counts the requests it saw.
class FixedDelegate final : public rendossh::RendoSSHServerUserAuthenticationDelegate {
public:
    explicit FixedDelegate(RendoSSHUserAuthenticationOutcome outcome) : outcome_(std::move(outcome)) {}
    rendossh::RendoSSHAvailableUserAuthenticationMethods supportedAuthenticationMethods() const override
    {
        return rendossh::RendoSSHAvailableUserAuthenticationMethods::publicKey();
    }
    void requestReceived(RendoSSHUserAuthenticationRequest,
                         runtime::Promise<RendoSSHUserAuthenticationOutcome> promise) override
    {
        // Counted before the answer is given: the answer wakes the test thread, which then reads
        // the count.
        ++asked;
        promise.succeed(outcome_);
    }
    // Atomic because it is raised on the event loop and read from the test thread.
    std::atomic<int> asked{0};

private:
    RendoSSHUserAuthenticationOutcome outcome_;
};

// A user key and a certificate for it with the given critical options.
rendossh::RendoSSHPublicKey certificate(const tavik::test::TempDir& dir,
                                        const std::vector<std::string>& options)
{
    // Keeps counting across calls and tests, giving user1, user2 and so on, so that no call meets
    // the key files of an earlier one in the same directory.
    static int serial = 0;
    const auto name = "user" + std::to_string(++serial);
    // The signing key is made on the first call for a directory and used again by later calls.
    if (!std::filesystem::exists(dir.file("ca")))
        tavik::test::generateKey("ed25519", dir.file("ca"));
    tavik::test::generateKey("ed25519", dir.file(name));
    // Signs with the key named after -s; -I gives the certificate an identity and -n the user name
    // it is valid for. The name has to be "tester", the one the requests below log in with.
    std::vector<std::string> sign{"ssh-keygen", "-q", "-s", dir.file("ca"), "-I", "test", "-n", "tester"};
    // Each option becomes its own -O pair. An empty list adds nothing and gives a certificate
    // without restrictions.
    for (const auto& option : options)
        sign.insert(sign.end(), {"-O", option});
    // The file to sign goes last. For user1.pub ssh-keygen writes user1-cert.pub beside it, which
    // is the file read back below.
    sign.push_back(dir.file(name + ".pub"));
    const auto r = tavik::test::runProcess(sign);
    // An exception rather than an assertion, because gtest's fatal assertions cannot be used in a
    // function that returns a value. The error text of ssh-keygen becomes the message.
    if (r.exitCode != 0)
        throw std::runtime_error(r.err);
    return rendossh::RendoSSHPublicKey::fromOpenSSHPublicKey(
        tavik::test::readFile(dir.file(name + "-cert.pub")));
}

TEST(ServerAuthenticationGate, HoldsTheCriticalOptionsOfUserCertificates)
{
    tavik::test::TempDir dir;
    tavik::test::generateKey("ed25519", dir.file("plain"));
    const auto plainKey =
        rendossh::RendoSSHPublicKey::fromOpenSSHPublicKey(tavik::test::readFile(dir.file("plain.pub")));
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> certificateOptions; // none: a plain key
        RendoSSHUserAuthenticationOutcome delegateSays;
        // Tells the two kinds of refusal apart. Both leave the client logged out, but only a
        // refusal by the gate leaves the delegate unasked.
        bool delegateAsked;
        bool loggedIn;
        std::optional<std::string> forcedCommand;
    };
    using O = RendoSSHUserAuthenticationOutcome;
    const std::vector<Case> cases{
        {"a plain key", std::nullopt, O::success(), true, true, std::nullopt},
        {"a certificate without options", std::vector<std::string>{}, O::success(), true, true, std::nullopt},
        {"a forced command", std::vector<std::string>{"force-command=backup --daily"}, O::success(), true,
         true, "backup --daily"},
        {"a source address that holds the peer",
         std::vector<std::string>{"source-address=10.0.0.0/8,192.0.2.0/24"}, O::success(), true, true,
         std::nullopt},
        {"a source address that does not", std::vector<std::string>{"source-address=10.0.0.0/8"},
         O::success(), false, false, std::nullopt},
        {"an option nothing here enforces", std::vector<std::string>{"verify-required"}, O::success(), false,
         false, std::nullopt},
        {"the delegate refuses", std::vector<std::string>{"force-command=backup"}, O::failure(), true, false,
         std::nullopt},
    };
    const auto peer = asio::ip::make_address("192.0.2.7");
    auto& loop = runtime::EventLoopGroup::shared().next();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto key = c.certificateOptions ? certificate(dir, *c.certificateOptions) : plainKey;
        // Both caps are far above the single connection of a case. Admitting it makes the
        // unauthenticated count 1, which the last check expects to fall to 0 on a login.
        auto counter = std::make_shared<ServerConnectionCounter>(10, 10);
        ASSERT_TRUE(counter->admit());
        // An hour is far longer than a case takes, so no time limit plays a part in the outcome.
        auto connection = std::make_shared<ServerConnection>(counter, std::chrono::hours(1), nullptr);
        auto delegate = std::make_shared<FixedDelegate>(c.delegateSays);
        auto gate = std::make_shared<ServerAuthenticationGate>(delegate, connection, peer, nullptr);
        runtime::Promise<O> answered(loop);
        // The request is handed over on the event loop, as it would be for a real connection. The
        // captured references stay valid because the test waits for the answer before leaving the
        // scope.
        loop.execute([&] {
            gate->requestReceived(
                RendoSSHUserAuthenticationRequest("tester", "ssh-connection",
                                                  RendoSSHUserAuthenticationRequest::PublicKey(key)),
                answered);
        });
        const auto outcome = await(answered.future());
        EXPECT_EQ(std::holds_alternative<O::Success>(outcome.value), c.loggedIn);
        EXPECT_EQ(delegate->asked.load(), c.delegateAsked ? 1 : 0);
        // The connection's state is read on the same loop that handled the request, not from the
        // test thread, and the wait finishes the checks before the next case begins.
        loop.submit([&] {
                EXPECT_EQ(connection->isAuthenticated(), c.loggedIn);
                EXPECT_EQ(connection->forcedCommand(), c.forcedCommand);
            })
            .wait();
        // A refused connection goes on counting as unauthenticated, since a failed request does
        // not end it and the client may try again.
        EXPECT_EQ(counter->unauthenticated(), c.loggedIn ? 0u : 1u);
    }
}

TEST(ServerAuthenticationGate, AForcedCommandOfAFirstStepHoldsForTheWholeLogin)
{
    tavik::test::TempDir dir;
    using O = RendoSSHUserAuthenticationOutcome;
    auto& loop = runtime::EventLoopGroup::shared().next();
    auto counter = std::make_shared<ServerConnectionCounter>(10, 10);
    ASSERT_TRUE(counter->admit());
    auto connection = std::make_shared<ServerConnection>(counter, std::chrono::hours(1), nullptr);
    // The first step (a certificate) partly succeeds; the second, a password, completes the login.
    struct TwoSteps final : rendossh::RendoSSHServerUserAuthenticationDelegate {
        rendossh::RendoSSHAvailableUserAuthenticationMethods supportedAuthenticationMethods() const override
        {
            return rendossh::RendoSSHAvailableUserAuthenticationMethods::all();
        }
        void requestReceived(RendoSSHUserAuthenticationRequest request, runtime::Promise<O> promise) override
        {
            // The kind of request alone decides the answer, so the delegate keeps no state; the
            // order of the two steps comes from the loop below.
            if (std::holds_alternative<RendoSSHUserAuthenticationRequest::PublicKey>(request.request))
                promise.succeed(
                    O::partialSuccess(rendossh::RendoSSHAvailableUserAuthenticationMethods::password()));
            else
                promise.succeed(O::success());
        }
    };
    // One gate and one connection serve both steps. What the first step leaves behind has to be
    // kept in them, as the delegate remembers nothing.
    auto gate = std::make_shared<ServerAuthenticationGate>(std::make_shared<TwoSteps>(), connection,
                                                           asio::ip::make_address("127.0.0.1"), nullptr);
    // Only the certificate carries the command. The password request has no options, so a "backup"
    // found at the end must have come from the first step.
    const auto key = certificate(dir, {"force-command=backup"});
    for (const auto& request :
         {RendoSSHUserAuthenticationRequest("tester", "ssh-connection",
                                            RendoSSHUserAuthenticationRequest::PublicKey(key)),
          RendoSSHUserAuthenticationRequest("tester", "ssh-connection",
                                            RendoSSHUserAuthenticationRequest::Password{"secret"})}) {
        // A promise is answered once, so each step has its own. Waiting for it before the next
        // request keeps the password from overtaking the certificate.
        runtime::Promise<O> answered(loop);
        loop.execute([&] { gate->requestReceived(request, answered); });
        await(answered.future());
    }
    // The login is complete only after the second step, and that step must not clear or replace
    // the command the first one set.
    loop.submit([&] {
            EXPECT_TRUE(connection->isAuthenticated());
            EXPECT_EQ(connection->forcedCommand(), std::optional<std::string>("backup"));
        })
        .wait();
}

} // namespace
