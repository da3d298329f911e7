/*
 * Provides a complete key type whose signing and verification are the same XOR, so tests can
 * predict every signature byte. toyKey registers the public key and signature types and wraps a
 * private key that offers the given algorithm names. The private key stamps the requested name on
 * the signature it makes, and the public key checks only the bytes.
 */
#pragma once
// An added key type for the engine's tests that, like RSA, signs under a newer and an older name.
// Its "signature" is the data with every byte XOR-ed with the key byte, whatever the name: only the
// engine can tell a signature made under the older name from one made under the newer.

#include "RendoSSH/KeysAndSignatures/RendoSSHPrivateKey.h"
#include "RendoSSH/RendoSSHAlgorithms.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rendossh::test {

constexpr std::string_view toyNew = "toy-sha2@example.com";
constexpr std::string_view toyOld = "toy@example.com";

class ToySignature final : public RendoSSHSignatureProtocol {
public:
    static constexpr std::string_view prefix = toyOld;
    static constexpr std::array<std::string_view, 2> algorithms{toyNew, toyOld};
    // The name is copied into a string, so the view passed in need not outlive the call.
    ToySignature(std::vector<std::uint8_t> v, std::string_view name) : v_(std::move(v)), name_(name) {}
    std::string signaturePrefix() const override { return name_; }
    std::vector<std::uint8_t> rawRepresentation() const override { return v_; }
    // Writes the signature bytes alone. The name is not included, which is why read() has to be
    // given it.
    std::size_t write(ByteBuffer& b) const override
    {
        return b.writeSSHString(std::span<const std::uint8_t>(v_));
    }
    static std::shared_ptr<const ToySignature> read(ByteBuffer& b, std::string_view name)
    {
        // Yields null when no complete SSH string can be read.
        auto s = b.readSSHString();
        return s ? std::make_shared<ToySignature>(s->readableBytesVector(), name) : nullptr;
    }

private:
    std::vector<std::uint8_t> v_;
    std::string name_;
};

class ToyPublicKey final : public RendoSSHPublicKeyProtocol {
public:
    static constexpr std::string_view prefix = toyOld;
    explicit ToyPublicKey(std::uint8_t k) : k_(k) {}
    std::string publicKeyPrefix() const override { return std::string(prefix); }
    std::vector<std::uint8_t> rawRepresentation() const override { return {k_}; }
    bool isValidSignature(const RendoSSHSignatureProtocol& signature,
                          std::span<const std::uint8_t> data) const override
    {
        // Counted before any check, so a signature refused for its type or length counts as well.
        ++verifications;
        const auto raw = signature.rawRepresentation();
        // A signature of another class is refused, and equal sizes keep data[i] in range in the
        // loop below. The algorithm name is not compared.
        if (!dynamic_cast<const ToySignature*>(&signature) || raw.size() != data.size())
            return false;
        // With key byte 0x5A, data byte 0x01 needs signature byte 0x5B. Empty data with an empty
        // signature passes.
        for (std::size_t i = 0; i < raw.size(); ++i)
            if (raw[i] != (data[i] ^ k_))
                return false;
        return true;
    }
    std::size_t write(ByteBuffer& b) const override
    {
        return b.writeSSHString(std::vector<std::uint8_t>{k_});
    }
    static std::shared_ptr<const ToyPublicKey> read(ByteBuffer& b)
    {
        auto s = b.readSSHString();
        // The key is exactly one byte long; an unreadable string or any other length gives null.
        return s && s->readableBytes() == 1 ? std::make_shared<ToyPublicKey>(s->readableBytesView()[0])
                                            : nullptr;
    }

    // Signatures checked with any toy key, for tests that show one was or was not checked.
    static inline std::atomic<int> verifications{0};

private:
    std::uint8_t k_;
};

class ToyPrivateKey final : public RendoSSHPrivateKeyProtocol {
public:
    // The names are reported as they are by signatureAlgorithms(), and signing does not check the
    // requested name against them.
    explicit ToyPrivateKey(std::vector<std::string> names) : names_(std::move(names)) {}
    std::string keyPrefix() const override { return std::string(toyOld); }
    std::shared_ptr<const RendoSSHPublicKeyProtocol> publicKey() const override
    {
        // Must equal the byte used in signature() below, or signatures over non-empty data would
        // stop verifying.
        return std::make_shared<ToyPublicKey>(0x5A);
    }
    std::shared_ptr<const RendoSSHSignatureProtocol>
    signature(std::span<const std::uint8_t> data) const override
    {
        // Signing without a name falls back to the older one.
        return signature(data, toyOld);
    }
    std::vector<std::string> signatureAlgorithms() const override { return names_; }
    std::shared_ptr<const RendoSSHSignatureProtocol> signature(std::span<const std::uint8_t> data,
                                                               std::string_view name) const override
    {
        std::vector<std::uint8_t> v(data.begin(), data.end());
        for (auto& b : v)
            b ^= 0x5A;
        return std::make_shared<ToySignature>(std::move(v), name);
    }

private:
    std::vector<std::string> names_;
};

inline RendoSSHPrivateKey toyKey(std::vector<std::string> names)
{
    // Runs on each call before the key is built, so a test that holds a toy key has already
    // registered its types.
    RendoSSHAlgorithms::registerPublicKey<ToyPublicKey, ToySignature>();
    return RendoSSHPrivateKey::custom(std::make_shared<ToyPrivateKey>(std::move(names)));
}

} // namespace rendossh::test
