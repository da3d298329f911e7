// OpenSSH key files as a user (or an imported bundle) names them: private-key containers, one-line
// public keys and certificates, and the binary key and signature blobs a server sends.
#include "FuzzTarget.h"
#include "Korvane/Algorithms/RSAPrivateKey.h"
#include "Korvane/Keys/Curve25519SigningPrivateKey.h"
#include "Korvane/Keys/OpenSSHKDF.h"
#include "Korvane/Keys/OpenSSHPrivateKey.h"
#include "Korvane/Keys/SSHKeyDetection.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKey.h"
#include "Support/LibraryErrors.h"

#include <chrono>
#include <string>

namespace tavik::fuzz {

namespace {

template <class F> void tolerateKeyErrors(F&& step)
{
    tolerate<korvane::InvalidOpenSSHKey, korvane::OpenSSH::KeyError, korvane::SSHKeyDetectionError,
             korvane::KorvaneError, korvane::RSAError, korvane::RSAKeyTooShort, rendossh::CryptographyError,
             rendossh::RendoSSHError>(std::forward<F>(step));
}

// The passphrase of the protected test keys. A file that asks for more than a few bcrypt rounds is
// only read without it: each round costs milliseconds, and the rounds are the file's to choose.
constexpr std::string_view passphrase = "correct horse";
constexpr std::uint32_t affordableRounds = 4;

bool worthThePassphrase(std::string_view text)
{
    bool cheap = false;
    tolerateKeyErrors([&] {
        const auto bytes = korvane::SSHKeyDetection::parseOpenSSHPrivateKey(text);
        constexpr std::size_t magic = 15; // "openssh-key-v1\0"
        if (bytes.size() < magic)
            return;
        rendossh::ByteBuffer buffer{std::span(bytes).subspan(magic)};
        if (!buffer.readSSHString())
            return;
        const auto kdf = korvane::OpenSSH::KDF::read(buffer);
        cheap = kdf.kind == korvane::OpenSSH::KDF::Kind::bcrypt && kdf.iterations <= affordableRounds;
    });
    return cheap;
}

void readPrivateKeys(std::string_view text, std::optional<std::span<const std::uint8_t>> key)
{
    tolerateKeyErrors([&] {
        const auto ed25519 = korvane::Curve25519SigningPrivateKey::fromSSHEd25519(text, key);
        // Written out and read again, the key is the same key.
        const auto again =
            korvane::Curve25519SigningPrivateKey::fromSSHEd25519(ed25519.makeSSHRepresentation("c"));
        require(again.rawRepresentation() == ed25519.rawRepresentation(), "an Ed25519 key file round-trips");
        require(again.publicKey().rawRepresentation() == ed25519.publicKey().rawRepresentation(),
                "an Ed25519 public key round-trips");
    });
    tolerateKeyErrors([&] { (void)korvane::Insecure::RSA::PrivateKey::fromSSHRsa(text, key); });
}

} // namespace

void openSSHPrivateKey(Input input)
{
    registerLibraryAlgorithms();
    std::string_view text;
    tolerateKeyErrors([&] { text = korvane::OpenSSH::textOfKeyFile(input); });
    if (text.data() == nullptr)
        return;
    tolerateKeyErrors([&] { (void)korvane::SSHKeyDetection::detectPrivateKeyType(text); });
    readPrivateKeys(text, std::nullopt);
    if (worthThePassphrase(text))
        readPrivateKeys(
            text, std::span(reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size()));
}

void openSSHPublicKey(Input input)
{
    registerLibraryAlgorithms();
    const auto text = asText(input);
    tolerateKeyErrors([&] { (void)korvane::SSHKeyDetection::detectPublicKeyType(text); });
    std::optional<rendossh::RendoSSHPublicKey> key;
    tolerateKeyErrors([&] { key = rendossh::RendoSSHPublicKey::fromOpenSSHPublicKey(text); });
    if (!key)
        return;
    (void)key->description();
    const auto line = key->openSSHPublicKey();
    const auto again = rendossh::RendoSSHPublicKey::fromOpenSSHPublicKey(line);
    require(again == *key, "a public key written as a line reads back as the same key");
    require(again.openSSHPublicKey() == line, "a public key line is written the same way twice");
    if (const auto certificate = key->certifiedKey()) {
        (void)certificate->debugDescription();
        // As a host certificate for a fixed host and moment, signed by the authority it names.
        const auto moment = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
        tolerateKeyErrors([&] {
            (void)certificate->validate("host.example",
                                        rendossh::RendoSSHCertifiedPublicKey::CertificateType::host,
                                        {certificate->signatureKey()}, {}, moment);
        });
    }
}

// A host key blob followed by a signature blob, as a key-exchange reply carries them; the signature
// is checked over fixed bytes, as the exchange hash would be.
void sshKeyBlob(Input input)
{
    registerLibraryAlgorithms();
    rendossh::ByteBuffer buffer(input);
    std::optional<rendossh::RendoSSHPublicKey> key;
    tolerateKeyErrors([&] { key = rendossh::readSSHHostKey(buffer); });
    std::optional<rendossh::RendoSSHSignature> signature;
    tolerateKeyErrors([&] { signature = rendossh::readSSHSignature(buffer); });
    if (key) {
        rendossh::ByteBuffer written;
        rendossh::writeSSHHostKey(written, *key);
        const auto again = rendossh::readSSHHostKey(written);
        require(again.has_value() && *again == *key, "a host key blob written back reads as the same key");
        require(written.readableBytes() == 0, "a host key blob written back reads to its last byte");
    }
    if (key && signature) {
        static constexpr std::uint8_t exchangeHash[32] = {1, 2, 3, 4, 5, 6, 7, 8};
        (void)key->isValidSignature(*signature, std::span(exchangeHash));
    }
}

} // namespace tavik::fuzz
