/*
 * Wraps an OpenSSL digest context as an incremental hasher: construct, update any number of times,
 * then finalize once. Copying duplicates the running state, so two digests can continue from one
 * shared prefix.
 */
#include "RendoSSH/KeyExchange/SHA2Hasher.h"

#include "RendoSSH/KeysAndSignatures/CryptographyError.h"

namespace rendossh {

namespace {
const EVP_MD* md(SHA2Hasher::Algorithm a)
{
    switch (a) {
    case SHA2Hasher::Algorithm::sha256:
        return EVP_sha256();
    case SHA2Hasher::Algorithm::sha384:
        return EVP_sha384();
    case SHA2Hasher::Algorithm::sha512:
        return EVP_sha512();
    }
    return nullptr;
}
// OpenSSL's digest calls return 1 on success; anything else becomes an exception.
void check(int ok)
{
    if (ok != 1)
        throw CryptographyError(CryptographyError::Kind::libraryFailure);
}
} // namespace

SHA2Hasher::SHA2Hasher(Algorithm algorithm) : algorithm_(algorithm), ctx_(EVP_MD_CTX_new())
{
    if (!ctx_)
        throw CryptographyError(CryptographyError::Kind::libraryFailure);
    check(EVP_DigestInit_ex(ctx_.get(), md(algorithm), nullptr));
}

SHA2Hasher::SHA2Hasher(const SHA2Hasher& other) : algorithm_(other.algorithm_), ctx_(EVP_MD_CTX_new())
{
    if (!ctx_)
        throw CryptographyError(CryptographyError::Kind::libraryFailure);
    check(EVP_MD_CTX_copy_ex(ctx_.get(), other.ctx_.get()));
}

// The copy is built first and then moved in, so if copying throws, this hasher keeps its old
// state. The move operator does the final step, so the call does not recurse.
SHA2Hasher& SHA2Hasher::operator=(const SHA2Hasher& other)
{
    if (this != &other) {
        SHA2Hasher copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void SHA2Hasher::update(std::span<const std::uint8_t> data)
{
    check(EVP_DigestUpdate(ctx_.get(), data.data(), data.size()));
}

// After EVP_DigestFinal_ex the context takes no more updates until it is initialised again, which
// this class does not do.
std::vector<std::uint8_t> SHA2Hasher::finalize()
{
    std::vector<std::uint8_t> out(digestLength());
    unsigned int len = 0;
    check(EVP_DigestFinal_ex(ctx_.get(), out.data(), &len));
    return out;
}

std::vector<std::uint8_t> SHA2Hasher::hash(Algorithm algorithm, std::span<const std::uint8_t> data)
{
    SHA2Hasher h(algorithm);
    h.update(data);
    return h.finalize();
}

} // namespace rendossh
