/*
 * Brings a signature to the full length of the modulus, then lets libcrypto verify it under the
 * named digest.
 */
#include "Korvane/Algorithms/RSASignatureVerification.h"

#include "Korvane/Algorithms/RSASignatureAlgorithm.h"

#include <vector>

namespace korvane {

bool isValidRSASignature(EVP_PKEY* key, std::string_view algorithm, std::span<const std::uint8_t> signature,
                         std::span<const std::uint8_t> data)
{
    const EVP_MD* digest = RSASignatureAlgorithm::digest(algorithm);
    const int modulusBytes = key ? EVP_PKEY_get_size(key) : 0;
    // A null key counts as size 0 and ends here; the size test also keeps the subtraction below
    // from wrapping around.
    if (!digest || modulusBytes <= 0 || signature.size() > static_cast<std::size_t>(modulusBytes))
        return false;
    // With a 256-byte modulus, a 254-byte signature gets two zero bytes in front.
    std::vector<std::uint8_t> padded(static_cast<std::size_t>(modulusBytes) - signature.size(), 0);
    padded.insert(padded.end(), signature.begin(), signature.end());
    rendossh::openssl::MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, digest, nullptr, key) != 1)
        return false;
    // Libcrypto may return 0 or a negative value on failure, so only exactly 1 counts as valid.
    return EVP_DigestVerify(ctx.get(), padded.data(), padded.size(), data.data(), data.size()) == 1;
}

} // namespace korvane
