/*
 * Exercises authentication methods directly, with an event loop but no server: a test plays the
 * server's part by passing the set of methods it accepts and looking at the offer or error that
 * comes back. Methods built around one password or key spend their offer on the first call,
 * whether or not it suited the server, and fail from then on. A custom method instead hands each
 * call to its delegate. The ask helper turns the promise-based call into a plain result that both
 * kinds of test can inspect.
 */
#include "Korvane/Client/SSHAuthenticationMethod.h"
#include "Korvane/Client/SSHClientError.h"
#include "Runtime/EventLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace korvane;
using rendossh::RendoSSHAvailableUserAuthenticationMethods;
using Offer = rendossh::RendoSSHUserAuthenticationOffer;
using Methods = RendoSSHAvailableUserAuthenticationMethods;

namespace {

// At most one of the two is set; both stay empty if the method succeeds without an offer.
struct Asked {
    std::optional<Offer> offer;
    std::optional<SSHClientError> error;
};

// Blocks until the promise is completed. An SSHClientError becomes part of the result so that
// tests can compare it, while an exception of another type passes through and fails the test.
Asked ask(runtime::EventLoop& loop, SSHAuthenticationMethod& method, Methods available)
{
    runtime::Promise<std::optional<Offer>> promise(loop);
    method.nextAuthenticationType(available, promise);
    Asked asked;
    try {
        asked.offer = promise.future().wait();
    } catch (const SSHClientError& e) {
        asked.error = e;
    }
    return asked;
}

struct Factory {
    std::string name;
    std::function<std::shared_ptr<SSHAuthenticationMethod>()> make;
    std::size_t offerIndex; // index of the offer kind in the variant
};

// Functions rather than finished methods, because a method is used up by its first call and each
// test needs a new one. The order matters too: the table of refused offers below picks entries by
// index, such as 0 for the password and 4 for p521.
std::vector<Factory> factories()
{
    return {
        {"password", [] { return SSHAuthenticationMethod::passwordBased("alice", "secret"); }, 1},
        {"ed25519",
         [] { return SSHAuthenticationMethod::ed25519("alice", rendossh::Ed25519PrivateKey::generate()); },
         0},
        {"p256",
         [] {
             return SSHAuthenticationMethod::p256(
                 "alice", rendossh::ECDSAPrivateKey::generate(rendossh::ECDSACurve::p256));
         },
         0},
        {"p384",
         [] {
             return SSHAuthenticationMethod::p384(
                 "alice", rendossh::ECDSAPrivateKey::generate(rendossh::ECDSACurve::p384));
         },
         0},
        {"p521",
         [] {
             return SSHAuthenticationMethod::p521(
                 "alice", rendossh::ECDSAPrivateKey::generate(rendossh::ECDSACurve::p521));
         },
         0},
    };
}

TEST(SSHAuthenticationMethod, OneFixedOfferIsMadeOnceWhenTheServerTakesIt)
{
    runtime::EventLoop loop;
    for (const auto& f : factories()) {
        SCOPED_TRACE(f.name);
        auto method = f.make();
        auto first = ask(loop, *method, Methods::all());
        ASSERT_TRUE(first.offer) << (first.error ? first.error->what() : "no offer");
        EXPECT_EQ(first.offer->username, "alice");
        EXPECT_EQ(first.offer->offer.index(), f.offerIndex);
        if (auto* pw = std::get_if<Offer::Password>(&first.offer->offer)) {
            EXPECT_EQ(pw->password, "secret");
        }
        // The server refused it: nothing is left.
        auto second = ask(loop, *method, Methods::all());
        ASSERT_TRUE(second.error);
        EXPECT_EQ(*second.error, SSHClientError::allAuthenticationOptionsFailed());
    }
}

TEST(SSHAuthenticationMethod, AnOfferTheServerDoesNotTakeFailsAndIsConsumed)
{
    runtime::EventLoop loop;
    struct Case {
        std::size_t factory;
        Methods available;
        SSHClientError expected;
    };
    // The error depends on the kind of offer held, not on what the server would take: a password
    // against publicKey reports the password as unsupported, and a key against an empty set
    // reports the key.
    std::vector<Case> cases{
        {0, Methods::publicKey(), SSHClientError::unsupportedPasswordAuthentication()},
        {0, Methods::keyboardInteractive(), SSHClientError::unsupportedPasswordAuthentication()},
        {1, Methods::password(), SSHClientError::unsupportedPrivateKeyAuthentication()},
        {2, Methods::password() | Methods::keyboardInteractive(),
         SSHClientError::unsupportedPrivateKeyAuthentication()},
        {4, Methods(), SSHClientError::unsupportedPrivateKeyAuthentication()},
    };
    auto all = factories();
    for (const auto& c : cases) {
        SCOPED_TRACE(all[c.factory].name + " against " + std::to_string(c.available.rawValue));
        auto method = all[c.factory].make();
        auto first = ask(loop, *method, c.available);
        ASSERT_TRUE(first.error);
        EXPECT_EQ(*first.error, c.expected);
        // The unsuitable offer is gone as well, so asking again with all methods available still
        // yields no offer.
        EXPECT_EQ(method->remainingImplementations(), 0u);
        auto second = ask(loop, *method, Methods::all());
        ASSERT_TRUE(second.error);
        EXPECT_EQ(*second.error, SSHClientError::allAuthenticationOptionsFailed());
    }
}

// A delegate that records its calls and answers with a none offer.
class CountingDelegate final : public rendossh::RendoSSHClientUserAuthenticationDelegate {
public:
    void nextAuthenticationType(Methods available, runtime::Promise<std::optional<Offer>> promise) override
    {
        seen.push_back(available.rawValue);
        promise.succeed(std::optional<Offer>(Offer("bob", "ssh-connection", Offer::None{})));
    }
    std::vector<std::uint8_t> seen;
};

TEST(SSHAuthenticationMethod, CustomForwardsEveryCallUnchanged)
{
    runtime::EventLoop loop;
    auto delegate = std::make_shared<CountingDelegate>();
    auto method = SSHAuthenticationMethod::custom(delegate);
    // Ten calls on one method all get an offer, where a fixed method would fail from the second
    // on. The raw values 0 to 9 must reach the delegate as they are, in this order.
    for (std::uint8_t i = 0; i < 10; ++i) {
        auto asked = ask(loop, *method, Methods(i));
        ASSERT_TRUE(asked.offer);
        EXPECT_EQ(asked.offer->username, "bob");
    }
    std::vector<std::uint8_t> expected{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(delegate->seen, expected);
}

} // namespace
