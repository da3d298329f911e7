#include "Korvane/Keys/OpenSSHPrivateKey.h"

#include "Korvane/Algorithms/RSAError.h"
#include "Korvane/Keys/InvalidOpenSSHKey.h"
#include "Korvane/Keys/OpenSSHKeyError.h"
#include "Korvane/KorvaneError.h"
#include "Korvane/SSHBufferHelpers.h"
#include "RendoSSH/Base64.h"
#include "RendoSSH/KeysAndSignatures/CryptographyError.h"
#include "RendoSSH/UTF8Repair.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace korvane::OpenSSH {

using rendossh::ByteBuffer;
using Feature = InvalidOpenSSHKey::UnsupportedFeature;

namespace {

constexpr std::string_view magic = "openssh-key-v1";

// Overwrites the buffer's bytes before it goes: it held the private section.
struct WipeBufferOnExit {
    ByteBuffer& buffer;
    ~WipeBufferOnExit()
    {
        if (buffer.writerIndex() > 0) {
            auto bytes = buffer.mutableBytes(0, buffer.writerIndex());
            OPENSSL_cleanse(bytes.data(), bytes.size());
        }
    }
};

std::vector<std::uint8_t> containerBytes(std::string_view text)
{
    std::string stripped;
    stripped.reserve(text.size());
    std::copy_if(text.begin(), text.end(), std::back_inserter(stripped), [](char c) { return c != '\n'; });
    // Shorter than both lines means the two lines overlap: no container at all.
    if (stripped.size() < beginLine.size() + endLine.size() || !stripped.starts_with(beginLine) ||
        !stripped.ends_with(endLine)) {
        throw InvalidOpenSSHKey("invalidOpenSSHBoundary");
    }
    auto bytes = rendossh::base64Decode(std::string_view(stripped).substr(
        beginLine.size(), stripped.size() - beginLine.size() - endLine.size()));
    OPENSSL_cleanse(stripped.data(), stripped.size());
    if (!bytes) {
        throw InvalidOpenSSHKey("invalidBase64Payload");
    }
    return std::move(*bytes);
}

template <class T> T require(std::optional<T> value, const char* reason)
{
    if (!value) {
        throw InvalidOpenSSHKey(reason);
    }
    return std::move(*value);
}

rendossh::openssl::BigNum bignum(const ByteBuffer& bytes)
{
    const auto view = bytes.readableBytesView();
    rendossh::openssl::BigNum n(BN_secure_new());
    if (!n || !BN_bin2bn(view.data(), static_cast<int>(view.size()), n.get())) {
        throw KorvaneError::cryptographicError();
    }
    return n;
}

rendossh::openssl::BigNum copy(const BIGNUM* n)
{
    rendossh::openssl::BigNum c(BN_dup(n));
    if (!c) {
        throw KorvaneError::cryptographicError();
    }
    return c;
}

} // namespace

std::string_view textOfKeyFile(std::span<const std::uint8_t> fileBytes)
{
    // Repair changes nothing exactly when the bytes are valid UTF-8.
    std::string repaired = rendossh::repairedUTF8(fileBytes);
    const bool valid = repaired.size() == fileBytes.size() &&
                       std::memcmp(repaired.data(), fileBytes.data(), fileBytes.size()) == 0;
    OPENSSL_cleanse(repaired.data(), repaired.size());
    if (!valid) {
        throw InvalidOpenSSHKey("invalidUTF8String");
    }
    return {reinterpret_cast<const char*>(fileBytes.data()), fileBytes.size()};
}

rendossh::Ed25519PublicKey KeyKind<Curve25519SigningPrivateKey>::readPublicKey(ByteBuffer& buffer)
{
    const auto bytes = require(readSSHBuffer(buffer), "missingPublicKeyBuffer");
    return rendossh::Ed25519PublicKey(bytes.readableBytesView());
}

Curve25519SigningPrivateKey KeyKind<Curve25519SigningPrivateKey>::readPrivateKey(ByteBuffer& buffer)
{
    const auto publicKey = require(readSSHBuffer(buffer), "missingPublicKeyBuffer");
    const auto secret = require(readSSHBuffer(buffer), "missingPrivateKeyBuffer");
    const auto secretBytes = secret.readableBytesView();
    if (secretBytes.size() < 32) {
        throw InvalidOpenSSHKey("missingPublicKeyInPrivateKey");
    }
    const auto publicBytes = publicKey.readableBytesView();
    if (!std::equal(secretBytes.begin() + 32, secretBytes.end(), publicBytes.begin(), publicBytes.end())) {
        throw InvalidOpenSSHKey("invalidPublicKeyInPrivateKey");
    }
    return Curve25519SigningPrivateKey::fromRawRepresentation(secretBytes.first(32));
}

std::shared_ptr<const Insecure::RSA::PublicKey>
KeyKind<std::shared_ptr<const Insecure::RSA::PrivateKey>>::readPublicKey(ByteBuffer& buffer)
{
    return Insecure::RSA::PublicKey::read(buffer);
}

std::shared_ptr<const Insecure::RSA::PrivateKey>
KeyKind<std::shared_ptr<const Insecure::RSA::PrivateKey>>::readPrivateKey(ByteBuffer& buffer)
{
    std::optional<ByteBuffer> fields[6]; // n, e, d, iqmp, p, q
    for (auto& field : fields) {
        field = readSSHBuffer(buffer);
        if (!field) {
            throw InvalidOpenSSHKey("invalidLayout");
        }
    }
    return std::make_shared<const Insecure::RSA::PrivateKey>(bignum(*fields[2]), bignum(*fields[1]),
                                                             bignum(*fields[0]));
}

template <class Key>
PrivateKey<Key> PrivateKey<Key>::decode(std::string_view text,
                                        std::optional<std::span<const std::uint8_t>> decryptionKey)
{
    using Kind = KeyKind<Key>;
    auto bytes = containerBytes(text);
    ByteBuffer buffer(bytes);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    WipeBufferOnExit wipeContainer{buffer};

    const auto prefix = buffer.readBytes(magic.size());
    const auto terminator = buffer.readInteger<std::uint8_t>();
    if (!prefix || !std::equal(prefix->begin(), prefix->end(), magic.begin(), magic.end()) ||
        terminator != 0) {
        throw InvalidOpenSSHKey("invalidOpenSSHPrefix");
    }

    const auto cipherName = readSSHString(buffer);
    const auto cipher = cipherName ? cipherFromRawValue(*cipherName) : std::nullopt;
    if (!cipher) {
        throw InvalidOpenSSHKey::unsupported(Feature::unsupportedCipher);
    }
    auto kdf = KDF::read(buffer);

    const auto keys = buffer.readInteger<std::uint32_t>();
    if (keys != 1u) {
        throw InvalidOpenSSHKey::unsupported(Feature::multipleKeys);
    }

    auto blob = require(readSSHBuffer(buffer), "missingPublicKeyBuffer");
    auto checkType = [](const std::optional<std::string>& name, const char* otherKind) {
        const auto type = name ? keyTypeFromRawValue(*name) : std::nullopt;
        if (!type) {
            throw InvalidOpenSSHKey::unsupported(Feature::unsupportedPublicKeyType);
        }
        if (*type != Kind::keyType) {
            throw InvalidOpenSSHKey(otherKind);
        }
    };
    checkType(readSSHString(blob), "invalidPublicKeyPrefix");
    auto publicKey = Kind::readPublicKey(blob);

    auto section = require(readSSHBuffer(buffer), "missingPrivateKeyBuffer");
    WipeBufferOnExit wipeSection{section};
    if (kdf.kind == KDF::Kind::bcrypt) {
        if (!decryptionKey) {
            throw KeyError(KeyError::Kind::missingDecryptionKey);
        }
        kdf.withKeyAndIV(*cipher, *decryptionKey,
                         [&](std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv) {
                             decryptAES(section, *cipher, key, iv);
                         });
    } else if (*cipher != Cipher::none) {
        // An enciphered section with no key derivation names no key material at all.
        throw InvalidOpenSSHKey::unsupported(Feature::unsupportedKDF);
    }

    const auto check1 = section.readInteger<std::uint32_t>();
    const auto check2 = section.readInteger<std::uint32_t>();
    if (!check1 || !check2 || *check1 != *check2) {
        throw InvalidOpenSSHKey("invalidCheck");
    }
    checkType(readSSHString(section), "invalidPublicKeyInPrivateKey");
    auto privateKey = Kind::readPrivateKey(section);
    auto comment = require(readSSHString(section), "missingComment");

    const auto padding = section.readableBytesView();
    if (padding.size() >= blockSize(*cipher)) {
        throw InvalidOpenSSHKey("invalidPadding");
    }
    for (std::size_t i = 0; i < padding.size(); ++i) {
        if (padding[i] != i + 1) {
            throw InvalidOpenSSHKey("invalidPadding");
        }
    }
    return PrivateKey{*cipher,           std::move(kdf), 1, std::move(publicKey), std::move(privateKey),
                      std::move(comment)};
}

template struct PrivateKey<Curve25519SigningPrivateKey>;
template struct PrivateKey<std::shared_ptr<const Insecure::RSA::PrivateKey>>;

} // namespace korvane::OpenSSH

namespace korvane {

Curve25519SigningPrivateKey
Curve25519SigningPrivateKey::fromSSHEd25519(std::string_view text,
                                            std::optional<std::span<const std::uint8_t>> decryptionKey)
{
    return OpenSSH::Ed25519PrivateKeyFile::decode(text, decryptionKey).privateKey;
}

Curve25519SigningPrivateKey
Curve25519SigningPrivateKey::fromSSHEd25519(std::span<const std::uint8_t> fileBytes,
                                            std::optional<std::span<const std::uint8_t>> decryptionKey)
{
    return fromSSHEd25519(OpenSSH::textOfKeyFile(fileBytes), decryptionKey);
}

namespace Insecure::RSA {

std::shared_ptr<const PrivateKey>
PrivateKey::fromSSHRsa(std::string_view text, std::optional<std::span<const std::uint8_t>> decryptionKey)
{
    const auto file = OpenSSH::RSAPrivateKeyFile::decode(text, decryptionKey);
    const auto& key = *file.privateKey;
    return std::make_shared<const PrivateKey>(OpenSSH::copy(key.privateExponent()),
                                              OpenSSH::copy(key.rsaPublicKey()->publicExponent()),
                                              OpenSSH::copy(key.rsaPublicKey()->modulus()));
}

std::shared_ptr<const PrivateKey>
PrivateKey::fromSSHRsa(std::span<const std::uint8_t> fileBytes,
                       std::optional<std::span<const std::uint8_t>> decryptionKey)
{
    return fromSSHRsa(OpenSSH::textOfKeyFile(fileBytes), decryptionKey);
}

} // namespace Insecure::RSA
} // namespace korvane
