#include "Korvane/Keys/OpenSSHCipher.h"

#include "Korvane/Keys/InvalidOpenSSHKey.h"
#include "Korvane/Keys/OpenSSHKeyError.h"
#include "Korvane/KorvaneError.h"

#include <openssl/evp.h>

#include <memory>

namespace korvane::OpenSSH {

std::optional<Cipher> cipherFromRawValue(std::string_view name)
{
    for (Cipher c : {Cipher::none, Cipher::aes128ctr, Cipher::aes256ctr}) {
        if (rawValue(c) == name) {
            return c;
        }
    }
    return std::nullopt;
}

std::string_view rawValue(Cipher cipher)
{
    switch (cipher) {
    case Cipher::none:
        return "none";
    case Cipher::aes128ctr:
        return "aes128-ctr";
    case Cipher::aes256ctr:
        return "aes256-ctr";
    }
    return "";
}

std::size_t blockSize(Cipher cipher)
{
    return cipher == Cipher::none ? 8 : 16;
}

std::size_t keySize(Cipher cipher)
{
    return cipher == Cipher::none ? 0 : cipher == Cipher::aes128ctr ? 16 : 32;
}

std::size_t ivSize(Cipher cipher)
{
    return cipher == Cipher::none ? 0 : 16;
}

void decryptAES(rendossh::ByteBuffer& buffer, Cipher cipher, std::span<const std::uint8_t> key,
                std::span<const std::uint8_t> iv)
{
    const std::size_t length = buffer.readableBytes();
    if (length % 16 != 0) {
        throw InvalidOpenSSHKey("invalidPadding");
    }
    const EVP_CIPHER* evp = cipher == Cipher::aes128ctr   ? EVP_aes_128_ctr()
                            : cipher == Cipher::aes256ctr ? EVP_aes_256_ctr()
                                                          : nullptr;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    if (!evp || !ctx || key.size() != static_cast<std::size_t>(EVP_CIPHER_get_key_length(evp)) ||
        iv.size() != static_cast<std::size_t>(EVP_CIPHER_get_iv_length(evp)) ||
        EVP_DecryptInit_ex(ctx.get(), evp, nullptr, key.data(), iv.data()) != 1) {
        throw KeyError(KeyError::Kind::cryptoError);
    }
    auto bytes = buffer.mutableBytes(buffer.readerIndex(), length);
    // The counter runs on across blocks, so this equals one pass over the whole section.
    for (std::size_t offset = 0; offset < length; offset += 16) {
        int written = 0;
        if (EVP_DecryptUpdate(ctx.get(), bytes.data() + offset, &written, bytes.data() + offset, 16) != 1 ||
            written != 16) {
            throw KorvaneError::cryptographicError();
        }
    }
}

} // namespace korvane::OpenSSH
