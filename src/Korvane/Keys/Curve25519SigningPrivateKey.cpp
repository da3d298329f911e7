#include "Korvane/Keys/Curve25519SigningPrivateKey.h"

#include "Korvane/Keys/OpenSSHPrivateKey.h"
#include "RendoSSH/Base64.h"
#include "RendoSSH/KeysAndSignatures/CryptographyError.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdlib>

namespace korvane {

Curve25519SigningPrivateKey
Curve25519SigningPrivateKey::fromRawRepresentation(std::span<const std::uint8_t> seed)
{
    if (seed.size() != 32) {
        throw rendossh::CryptographyError(rendossh::CryptographyError::Kind::invalidKeyBytes,
                                          "Ed25519 private key must be 32 bytes");
    }
    std::array<std::uint8_t, 32> raw{};
    std::copy(seed.begin(), seed.end(), raw.begin());
    auto publicKey = rendossh::Ed25519PrivateKey::fromSeed(raw).publicKey();
    Curve25519SigningPrivateKey key(raw, std::move(publicKey));
    OPENSSL_cleanse(raw.data(), raw.size());
    return key;
}

Curve25519SigningPrivateKey Curve25519SigningPrivateKey::generate()
{
    std::array<std::uint8_t, 32> seed{};
    if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1) {
        throw rendossh::CryptographyError(rendossh::CryptographyError::Kind::libraryFailure,
                                          "no random bytes for a new key");
    }
    auto key = fromRawRepresentation(seed);
    OPENSSL_cleanse(seed.data(), seed.size());
    return key;
}

Curve25519SigningPrivateKey::~Curve25519SigningPrivateKey()
{
    OPENSSL_cleanse(seed_.data(), seed_.size());
}

rendossh::Ed25519PrivateKey Curve25519SigningPrivateKey::engineKey() const
{
    return rendossh::Ed25519PrivateKey::fromSeed(seed_);
}

std::size_t Curve25519SigningPrivateKey::write(rendossh::ByteBuffer& buffer) const
{
    buffer.writeBytes(seed_);
    buffer.writeBytes(publicKey_.rawRepresentation());
    return 64;
}

std::string Curve25519SigningPrivateKey::makeSSHRepresentation(std::string_view comment) const
{
    using rendossh::ByteBuffer;
    const auto publicBytes = std::span<const std::uint8_t>(publicKey_.rawRepresentation());

    ByteBuffer container;
    container.writeString("openssh-key-v1");
    container.writeInteger<std::uint8_t>(0);
    container.writeSSHString(std::string_view("none"));
    container.writeSSHString(std::string_view("none"));
    container.writeSSHString(std::string_view(""));
    container.writeInteger<std::uint32_t>(1);

    ByteBuffer blob;
    blob.writeSSHString(std::string_view("ssh-ed25519"));
    blob.writeSSHString(publicBytes);
    container.writeSSHString(blob);

    ByteBuffer section;
    const std::uint32_t check = arc4random();
    section.writeInteger(check);
    section.writeInteger(check);
    section.writeSSHString(std::string_view("ssh-ed25519"));
    section.writeSSHString(publicBytes);
    section.writeCompositeSSHString([this](ByteBuffer& b) { return write(b); });
    section.writeSSHString(comment);
    for (std::uint8_t pad = 1; section.readableBytes() % 8 != 0; ++pad) {
        section.writeInteger(pad);
    }
    container.writeSSHString(section);

    auto wipe = [](ByteBuffer& b) {
        auto bytes = b.mutableBytes(0, b.writerIndex());
        OPENSSL_cleanse(bytes.data(), bytes.size());
    };
    std::string base64 = rendossh::base64Encode(container.readableBytesView());
    wipe(section);
    wipe(container);
    std::string text;
    text.reserve(OpenSSH::beginLine.size() + base64.size() + OpenSSH::endLine.size() + 3);
    text.append(OpenSSH::beginLine)
        .append("\n")
        .append(base64)
        .append("\n")
        .append(OpenSSH::endLine)
        .append("\n");
    OPENSSL_cleanse(base64.data(), base64.size());
    return text;
}

} // namespace korvane
