/*
 * Runs AES-CTR through one OpenSSL context: the constructor picks the cipher by key length and
 * sets the key, and each apply loads only a counter block, so no keystream position carries over
 * between calls.
 */
#include "RendoSSH/TransportProtection/AESCTR.h"

#include "RendoSSH/KeysAndSignatures/CryptographyError.h"

#include <climits>

namespace rendossh {

AESCTR::AESCTR(std::span<const std::uint8_t> key)
{
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ctr()
                               : key.size() == 24 ? EVP_aes_192_ctr()
                               : key.size() == 32 ? EVP_aes_256_ctr()
                                                  : nullptr;
    if (!cipher)
        throw CryptographyError(CryptographyError::Kind::invalidKeySize);
    ctx_.reset(EVP_CIPHER_CTX_new());
    if (!ctx_ || EVP_EncryptInit_ex(ctx_.get(), cipher, nullptr, key.data(), nullptr) != 1)
        throw CryptographyError(CryptographyError::Kind::libraryFailure);
}

void AESCTR::apply(const std::array<std::uint8_t, 16>& counter, std::span<const std::uint8_t> in,
                   std::span<std::uint8_t> out)
{
    int len = 0;
    // The null cipher and key keep those set in the constructor while the counter restarts the
    // keystream. The INT_MAX bound keeps the cast to int exact.
    if (out.size() < in.size() || in.size() > INT_MAX ||
        EVP_EncryptInit_ex(ctx_.get(), nullptr, nullptr, nullptr, counter.data()) != 1 ||
        (!in.empty() &&
         EVP_EncryptUpdate(ctx_.get(), out.data(), &len, in.data(), static_cast<int>(in.size())) != 1))
        throw CryptographyError(CryptographyError::Kind::libraryFailure);
}

} // namespace rendossh
