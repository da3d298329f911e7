#include "Korvane/Client/InvalidHostKey.h"
#include "Korvane/Client/SSHHostKeyValidator.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPrivateKey.h"
#include "Runtime/EventLoop.h"

#include <gtest/gtest.h>

using namespace korvane;
using rendossh::RendoSSHPublicKey;

namespace {

enum class Outcome { accepted, invalidHostKey, otherError, pending };

Outcome check(runtime::EventLoop& loop, SSHHostKeyValidator& validator, const RendoSSHPublicKey& key)
{
    runtime::Promise<void> promise(loop);
    validator.validateHostKey(key, promise);
    if (!promise.future().isDone())
        return Outcome::pending;
    try {
        promise.future().wait();
        return Outcome::accepted;
    } catch (const InvalidHostKey&) {
        return Outcome::invalidHostKey;
    } catch (...) {
        return Outcome::otherError;
    }
}

// Keeps the promise for a later decision, as a person's answer would.
class DeferringDelegate final : public rendossh::RendoSSHClientServerAuthenticationDelegate {
public:
    void validateHostKey(const RendoSSHPublicKey& key, runtime::Promise<void> promise) override
    {
        keys.push_back(key);
        pending.emplace(std::move(promise));
    }
    std::vector<RendoSSHPublicKey> keys;
    std::optional<runtime::Promise<void>> pending;
};

TEST(SSHHostKeyValidator, DecidesByItsKind)
{
    runtime::EventLoop loop;
    auto known = rendossh::RendoSSHPrivateKey(rendossh::Ed25519PrivateKey::generate()).publicKey();
    auto other = rendossh::RendoSSHPrivateKey(rendossh::Ed25519PrivateKey::generate()).publicKey();
    auto ecdsa = rendossh::RendoSSHPrivateKey(rendossh::ECDSAPrivateKey::generate(rendossh::ECDSACurve::p256))
                     .publicKey();

    struct Case {
        const char* name;
        SSHHostKeyValidator validator;
        RendoSSHPublicKey key;
        Outcome expected;
    };
    std::vector<Case> cases{
        {"trusted set holds the key", SSHHostKeyValidator::trustedKeys({ecdsa, known}), known,
         Outcome::accepted},
        {"trusted set lacks the key", SSHHostKeyValidator::trustedKeys({known}), other,
         Outcome::invalidHostKey},
        {"empty trusted set", SSHHostKeyValidator::trustedKeys({}), known, Outcome::invalidHostKey},
        {"accept anything", SSHHostKeyValidator::acceptAnything(), other, Outcome::accepted},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(loop, c.validator, c.key), c.expected);
    }
}

TEST(SSHHostKeyValidator, CustomDelegateIsAskedAndDecidesLater)
{
    runtime::EventLoop loop;
    auto delegate = std::make_shared<DeferringDelegate>();
    auto validator = SSHHostKeyValidator::custom(delegate);
    auto key = rendossh::RendoSSHPrivateKey(rendossh::Ed25519PrivateKey::generate()).publicKey();

    runtime::Promise<void> promise(loop);
    validator.validateHostKey(key, promise);
    EXPECT_FALSE(promise.future().isDone());
    ASSERT_EQ(delegate->keys.size(), 1u);
    EXPECT_TRUE(delegate->keys[0] == key);
    delegate->pending->fail(std::runtime_error("refused by the user"));
    EXPECT_THROW(promise.future().wait(), std::runtime_error);
}

} // namespace
