#include "Korvane/Keys/SHA512Hook.h"

#include "Korvane/CKorvaneBcrypt/CKorvaneBcrypt.h"

#include <openssl/evp.h>

namespace korvane {
namespace {

int sha512(uint8_t* out, const uint8_t* in, uint64_t inlen)
{
    return EVP_Digest(in, static_cast<size_t>(inlen), out, nullptr, EVP_sha512(), nullptr);
}

} // namespace

bool SHA512Hook::didInit()
{
    static const bool installed = [] {
        korvane_set_crypto_hash_sha512(&sha512);
        return true;
    }();
    return installed;
}

} // namespace korvane
