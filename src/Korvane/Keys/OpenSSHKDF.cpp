#include "Korvane/Keys/OpenSSHKDF.h"

#include "Korvane/CKorvaneBcrypt/CKorvaneBcrypt.h"
#include "Korvane/Keys/InvalidOpenSSHKey.h"
#include "Korvane/Keys/OpenSSHKeyError.h"
#include "Korvane/Keys/SHA512Hook.h"
#include "Korvane/SSHBufferHelpers.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace korvane::OpenSSH {

KDF KDF::read(rendossh::ByteBuffer& buffer)
{
    using Feature = InvalidOpenSSHKey::UnsupportedFeature;
    const auto name = readSSHString(buffer);
    if (!name) {
        throw InvalidOpenSSHKey::unsupported(Feature::unsupportedKDF);
    }
    if (*name == "none") {
        const auto options = readSSHBuffer(buffer);
        if (!options) {
            throw InvalidOpenSSHKey::unsupported(Feature::unsupportedKDF);
        }
        if (options->readableBytes() != 0) {
            throw InvalidOpenSSHKey("unexpectedKDFNoneOptions");
        }
        return none();
    }
    if (*name == "bcrypt") {
        auto options = readSSHBuffer(buffer);
        if (!options) {
            throw InvalidOpenSSHKey::unsupported(Feature::unsupportedKDF);
        }
        auto salt = readSSHBuffer(*options);
        const auto rounds = salt ? options->readInteger<std::uint32_t>() : std::nullopt;
        if (!salt || !rounds || *rounds > maximumRounds) {
            throw InvalidOpenSSHKey("invalidOrUnsupportedBCryptConfig");
        }
        return bcrypt(std::move(*salt), *rounds);
    }
    throw InvalidOpenSSHKey::unsupported(Feature::unsupportedKDF);
}

void KDF::withKeyAndIV(
    Cipher cipher, std::span<const std::uint8_t> passphrase,
    const std::function<void(std::span<const std::uint8_t>, std::span<const std::uint8_t>)>& perform) const
{
    if (!SHA512Hook::didInit())
        throw KeyError(KeyError::Kind::cryptoError);
    const std::size_t keyLength = keySize(cipher);
    std::vector<std::uint8_t> derived(keyLength + ivSize(cipher));
    const auto saltBytes = salt.readableBytesView();
    const int rc = korvane_bcrypt_pbkdf(passphrase.data(), passphrase.size(), saltBytes.data(),
                                        saltBytes.size(), derived.data(), derived.size(), iterations);
    if (rc != 0 || kind != Kind::bcrypt) {
        OPENSSL_cleanse(derived.data(), derived.size());
        throw KeyError(KeyError::Kind::cryptoError);
    }
    const std::span<const std::uint8_t> all(derived);
    try {
        perform(all.first(keyLength), all.subspan(keyLength));
    } catch (...) {
        OPENSSL_cleanse(derived.data(), derived.size());
        throw;
    }
    OPENSSL_cleanse(derived.data(), derived.size());
}

} // namespace korvane::OpenSSH
