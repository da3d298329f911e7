// The registry is process-wide and never shrinks, so this executable holds only tests that
// register, and the one test that needs the empty registry runs its steps in order.
#include "RendoSSH/KeysAndSignatures/RendoSSHPrivateKey.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKey.h"
#include "RendoSSH/RendoSSHAlgorithms.h"
#include "RendoSSH/RendoSSHError.h"

#include <gtest/gtest.h>

#include <thread>

using namespace rendossh;

namespace {

// A toy added algorithm: the "signature" of data is the data with every byte XOR-ed with the key
// byte. Enough to exercise the registry without real RSA.
template <int Tag> class ToyKey : public RendoSSHPublicKeyProtocol {
public:
    // Each Tag gives a distinct C++ type with the same algorithm name, so two instantiations
    // collide on "ssh-rsa" and the test can tell which registration is used.
    static constexpr std::string_view prefix = "ssh-rsa";
    explicit ToyKey(std::uint8_t k) : k_(k) {}
    std::string publicKeyPrefix() const override { return std::string(prefix); }
    std::vector<std::uint8_t> rawRepresentation() const override { return {k_}; }
    bool isValidSignature(const RendoSSHSignatureProtocol& signature,
                          std::span<const std::uint8_t> data) const override;
    // Writes the key byte as one SSH string without the algorithm name. The caller puts the name
    // in front, and the byte comparison with toyKeyBlob in the test depends on that.
    std::size_t write(ByteBuffer& b) const override
    {
        return b.writeSSHString(std::vector<std::uint8_t>{k_});
    }
    // Returns null when no string can be read and throws when the string is there but is not
    // exactly one byte long, so missing input stays distinct from malformed input.
    static std::shared_ptr<const ToyKey> read(ByteBuffer& b)
    {
        auto s = b.readSSHString();
        if (!s)
            return nullptr;
        if (s->readableBytes() != 1)
            throw RendoSSHError::invalidSSHMessage("toy key");
        return std::make_shared<ToyKey>(s->readableBytesView()[0]);
    }
    static inline int reads = 0;

private:
    std::uint8_t k_;
};

template <int Tag> class ToySignature : public RendoSSHSignatureProtocol {
public:
    static constexpr std::string_view prefix = "ssh-rsa";
    explicit ToySignature(std::vector<std::uint8_t> v) : v_(std::move(v)) {}
    std::string signaturePrefix() const override { return std::string(prefix); }
    std::vector<std::uint8_t> rawRepresentation() const override { return v_; }
    std::size_t write(ByteBuffer& b) const override
    {
        return b.writeSSHString(std::span<const std::uint8_t>(v_));
    }
    // Takes a string of any length, even an empty one. A wrong length is noticed only in
    // isValidSignature, which compares it with the length of the data.
    static std::shared_ptr<const ToySignature> read(ByteBuffer& b)
    {
        auto s = b.readSSHString();
        if (!s)
            return nullptr;
        return std::make_shared<ToySignature>(s->readableBytesVector());
    }

private:
    std::vector<std::uint8_t> v_;
};

// Defined below ToySignature because the dynamic_cast needs that class to be complete. A signature
// of another type, including ToySignature with a different Tag, fails the cast and counts as
// invalid instead of raising an error.
template <int Tag>
bool ToyKey<Tag>::isValidSignature(const RendoSSHSignatureProtocol& signature,
                                   std::span<const std::uint8_t> data) const
{
    auto* own = dynamic_cast<const ToySignature<Tag>*>(&signature);
    if (!own)
        return false;
    auto raw = own->rawRepresentation();
    // Checked before the loop, which indexes data by the signature's length and would otherwise
    // run past its end. Empty data with an empty signature passes.
    if (raw.size() != data.size())
        return false;
    for (std::size_t i = 0; i < raw.size(); ++i)
        if (raw[i] != (data[i] ^ k_))
            return false;
    return true;
}

// The key byte is fixed at 0x5A. publicKey() and signature() must agree on that byte and on Tag 0,
// or nothing signed here would verify with the key handed out.
class ToyPrivateKey : public RendoSSHPrivateKeyProtocol {
public:
    std::string keyPrefix() const override { return "ssh-rsa"; }
    std::shared_ptr<const RendoSSHPublicKeyProtocol> publicKey() const override
    {
        return std::make_shared<ToyKey<0>>(0x5A);
    }
    std::shared_ptr<const RendoSSHSignatureProtocol>
    signature(std::span<const std::uint8_t> data) const override
    {
        std::vector<std::uint8_t> v(data.begin(), data.end());
        for (auto& b : v)
            b ^= 0x5A;
        return std::make_shared<ToySignature<0>>(v);
    }
};

// Builds the complete host key form: the name and then the key byte, each as an SSH string with a
// four-byte length. That makes 4 + 7 + 4 + 1 = 16 bytes.
ByteBuffer toyKeyBlob(std::uint8_t k)
{
    ByteBuffer b;
    b.writeSSHString(std::string_view("ssh-rsa"));
    b.writeSSHString(std::vector<std::uint8_t>{k});
    return b;
}

// The order counts, because knownAlgorithms() is compared with this list as a vector. Added names
// are expected after these four.
const std::vector<std::string> builtIn = {"ssh-ed25519", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp256",
                                          "ecdsa-sha2-nistp521"};

} // namespace

// The first expectation holds only once per process, so repeating the test within one run would
// find "ssh-rsa" already registered. The two blobs refused at the start are read again after
// registration, which shows that the registry alone makes the difference.
TEST(AlgorithmRegistry, AddedTypesJoinReadingAndTheKnownNames)
{
    // Nothing registered yet.
    EXPECT_EQ(RendoSSHPublicKey::knownAlgorithms(), builtIn);
    auto blob = toyKeyBlob(0x5A);
    try {
        // The blob is well formed, so only the unregistered name can be the reason for the
        // refusal, and the error has to carry that name.
        readSSHHostKey(blob);
        ADD_FAILURE();
    } catch (const RendoSSHError& e) {
        EXPECT_TRUE(e.type() == RendoSSHError::ErrorType::unknownPublicKey);
        EXPECT_EQ(*e.diagnostics(), "ssh-rsa");
    }
    ByteBuffer sigBlob;
    sigBlob.writeSSHString(std::string_view("ssh-rsa"));
    sigBlob.writeSSHString(std::string_view("xyz"));
    try {
        readSSHSignature(sigBlob);
        ADD_FAILURE();
    } catch (const RendoSSHError& e) {
        EXPECT_TRUE(e.type() == RendoSSHError::ErrorType::unknownSignature);
        EXPECT_EQ(*e.diagnostics(), "ssh-rsa");
    }

    // Registered from several threads at once: one entry, the first signature type only.
    std::vector<std::thread> threads;
    // All eight threads offer the same pair of types, so the outcome does not depend on which of
    // them gets there first.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([] { RendoSSHAlgorithms::registerPublicKey<ToyKey<0>, ToySignature<0>>(); });
    for (auto& t : threads)
        t.join();
    // The key type is already known, so this call must neither add a second entry nor bring in the
    // other signature type.
    RendoSSHAlgorithms::registerPublicKey<ToyKey<0>, ToySignature<1>>();
    EXPECT_EQ(RendoSSHAlgorithms::publicKeyAlgorithms().size(), 1u);
    ASSERT_EQ(RendoSSHAlgorithms::signatures().size(), 1u);
    EXPECT_TRUE(RendoSSHAlgorithms::signatures()[0].type == std::type_index(typeid(ToySignature<0>)));

    auto expected = builtIn;
    expected.push_back("ssh-rsa");
    EXPECT_EQ(RendoSSHPublicKey::knownAlgorithms(), expected);

    // The same bytes now read as custom values, and a second type with the same name is never used.
    RendoSSHAlgorithms::registerPublicKey<ToyKey<1>, ToySignature<1>>();
    // The refused read above may have consumed part of the blob, so reading starts again from the
    // first byte.
    blob.moveReaderIndex(0);
    auto key = readSSHHostKey(blob);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->kind(), RendoSSHPublicKey::Kind::custom);
    // Both ToyKey types could parse this blob, and the kind is custom for either. Only the cast
    // shows that the type registered first did the reading.
    EXPECT_NE(
        dynamic_cast<const ToyKey<0>*>(std::get<RendoSSHPublicKey::Custom>(key->backingKey()).value.get()),
        nullptr);
    sigBlob.moveReaderIndex(0);
    auto signature = readSSHSignature(sigBlob);
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->kind(), RendoSSHSignature::Kind::custom);

    // Writing gives back the same bytes; the text form round-trips.
    ByteBuffer again;
    writeSSHHostKey(again, *key);
    EXPECT_TRUE(again == toyKeyBlob(0x5A));
    EXPECT_TRUE(RendoSSHPublicKey::fromOpenSSHPublicKey(key->openSSHPublicKey()) == *key);

    // An added private key signs; its public key verifies through the added types.
    auto priv = RendoSSHPrivateKey::custom(std::make_shared<ToyPrivateKey>());
    EXPECT_EQ(priv.hostKeyAlgorithms(), std::vector<std::string>{"ssh-rsa"});
    // The two keys are separate objects, one made by ToyPrivateKey and one read from bytes, so
    // they must compare by content.
    EXPECT_TRUE(priv.publicKey() == *key);
    std::vector<std::uint8_t> data = {1, 2, 3};
    auto made = priv.sign(data);
    // Signing {1, 2, 3} with 0x5A gives {0x5B, 0x58, 0x59}. With the last data byte changed to 4
    // the check would need 0x5E there, so the next line must fail.
    EXPECT_TRUE(key->isValidSignature(made, data));
    EXPECT_FALSE(key->isValidSignature(made, std::vector<std::uint8_t>{1, 2, 4}));
    auto ed = RendoSSHPrivateKey(Ed25519PrivateKey::generate());
    // Mixing key and signature types must give a plain false in both directions, not an exception.
    EXPECT_FALSE(key->isValidSignature(ed.sign(data), data));
    EXPECT_FALSE(ed.publicKey().isValidSignature(made, data));

    // Signatures of different added types with the same bytes are not equal.
    auto s0 = RendoSSHSignature::custom(std::make_shared<ToySignature<0>>(std::vector<std::uint8_t>{7}));
    // Wraps a second object with the same type and bytes, so equality cannot come from a shared
    // pointer. Equal signatures must also have equal hashes.
    auto s0b = RendoSSHSignature::custom(std::make_shared<ToySignature<0>>(std::vector<std::uint8_t>{7}));
    EXPECT_TRUE(s0 == s0b);
    EXPECT_EQ(s0.hashValue(), s0b.hashValue());
}

TEST(AlgorithmRegistry, KeyExchangeAndSchemeTypesAreKeptOnceEach)
{
    // A and B carry no behaviour; they only supply two different type_index values to register
    // under.
    struct A {};
    struct B {};
    auto algorithm = [](std::type_index t, std::string name) {
        return RendoSSHKeyExchangeAlgorithmProtocol::Algorithm{t, {name}, 30, 31, nullptr};
    };
    // Counted relative to the present size, since the registry belongs to the whole process and
    // may already hold entries.
    const auto before = RendoSSHAlgorithms::keyExchangeAlgorithms().size();
    RendoSSHAlgorithms::registerKeyExchangeAlgorithm(algorithm(typeid(A), "a"));
    // Same type under another name: the type decides what is a duplicate, and the entry named "a"
    // must survive unchanged.
    RendoSSHAlgorithms::registerKeyExchangeAlgorithm(algorithm(typeid(A), "a-again"));
    RendoSSHAlgorithms::registerKeyExchangeAlgorithm(algorithm(typeid(B), "b"));
    auto list = RendoSSHAlgorithms::keyExchangeAlgorithms();
    ASSERT_EQ(list.size(), before + 2);
    EXPECT_EQ(list[before].keyExchangeAlgorithmNames, std::vector<std::string>{"a"});
    EXPECT_EQ(list[before + 1].keyExchangeAlgorithmNames, std::vector<std::string>{"b"});

    auto scheme = [](std::type_index t, std::string name) {
        return RendoSSHTransportProtection::Scheme{t, name, {}, 16, nullptr, nullptr};
    };
    const auto schemesBefore = RendoSSHAlgorithms::transportProtectionSchemes().size();
    RendoSSHAlgorithms::registerTransportProtectionScheme(scheme(typeid(A), "x"));
    // Type and name both repeat here, so this shows only that an exact duplicate is not added
    // again.
    RendoSSHAlgorithms::registerTransportProtectionScheme(scheme(typeid(A), "x"));
    EXPECT_EQ(RendoSSHAlgorithms::transportProtectionSchemes().size(), schemesBefore + 1);
}
