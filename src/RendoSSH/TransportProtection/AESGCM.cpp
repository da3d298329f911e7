/*
 * Seals and opens AES-GCM messages with two OpenSSL contexts, one for each operation, both keyed
 * in the constructor. Each call loads its nonce, feeds the additional data, then the text, and
 * ends with the tag. seal reads the tag out after the final step, while open sets it before,
 * because the final step does the comparison. A failed comparison is reported as
 * authenticationFailure, other failed OpenSSL calls as libraryFailure.
 */
#include "RendoSSH/TransportProtection/AESGCM.h"

#include "RendoSSH/KeysAndSignatures/CryptographyError.h"

#include <climits>

namespace rendossh {

namespace {
void checkGcm(int ok)
{
    if (ok != 1)
        throw CryptographyError(CryptographyError::Kind::libraryFailure);
}
} // namespace

AESGCM::AESGCM(std::span<const std::uint8_t> key)
{
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_gcm()
                               : key.size() == 32 ? EVP_aes_256_gcm()
                                                  : nullptr;
    if (!cipher)
        throw CryptographyError(CryptographyError::Kind::invalidKeySize);
    enc_.reset(EVP_CIPHER_CTX_new());
    dec_.reset(EVP_CIPHER_CTX_new());
    if (!enc_ || !dec_)
        throw CryptographyError(CryptographyError::Kind::libraryFailure);
    checkGcm(EVP_EncryptInit_ex(enc_.get(), cipher, nullptr, key.data(), nullptr));
    checkGcm(EVP_DecryptInit_ex(dec_.get(), cipher, nullptr, key.data(), nullptr));
}

void AESGCM::seal(std::span<const std::uint8_t, nonceLength> nonce, std::span<const std::uint8_t> aad,
                  std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                  std::span<std::uint8_t, tagLength> tag)
{
    int len = 0;
    // Both lengths are cast to int for OpenSSL, and the output is as long as the input.
    if (in.size() > INT_MAX || aad.size() > INT_MAX || out.size() < in.size())
        throw CryptographyError(CryptographyError::Kind::libraryFailure);
    checkGcm(EVP_EncryptInit_ex(enc_.get(), nullptr, nullptr, nullptr, nonce.data()));
    // The null output pointer marks these bytes as additional data: they count towards the tag but
    // produce no output.
    if (!aad.empty())
        checkGcm(EVP_EncryptUpdate(enc_.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())));
    if (!in.empty())
        checkGcm(EVP_EncryptUpdate(enc_.get(), out.data(), &len, in.data(), static_cast<int>(in.size())));
    // The tag can be fetched only after this call has completed the computation.
    checkGcm(EVP_EncryptFinal_ex(enc_.get(), out.data() + in.size(), &len));
    checkGcm(EVP_CIPHER_CTX_ctrl(enc_.get(), EVP_CTRL_GCM_GET_TAG, tagLength, tag.data()));
}

void AESGCM::open(std::span<const std::uint8_t, nonceLength> nonce, std::span<const std::uint8_t> aad,
                  std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                  std::span<const std::uint8_t, tagLength> tag)
{
    int len = 0;
    if (in.size() > INT_MAX || aad.size() > INT_MAX || out.size() < in.size())
        throw CryptographyError(CryptographyError::Kind::libraryFailure);
    checkGcm(EVP_DecryptInit_ex(dec_.get(), nullptr, nullptr, nullptr, nonce.data()));
    if (!aad.empty())
        checkGcm(EVP_DecryptUpdate(dec_.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())));
    if (!in.empty())
        checkGcm(EVP_DecryptUpdate(dec_.get(), out.data(), &len, in.data(), static_cast<int>(in.size())));
    // The control call takes a non-const pointer for every command; setting the tag only reads
    // from it.
    checkGcm(EVP_CIPHER_CTX_ctrl(dec_.get(), EVP_CTRL_GCM_SET_TAG, tagLength,
                                 const_cast<std::uint8_t*>(tag.data())));
    // By now the text has already been decrypted into out, so the caller learns of a mismatch only
    // through this exception.
    if (EVP_DecryptFinal_ex(dec_.get(), out.data() + in.size(), &len) != 1)
        throw CryptographyError(CryptographyError::Kind::authenticationFailure);
}

} // namespace rendossh
