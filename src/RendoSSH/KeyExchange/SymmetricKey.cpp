/*
 * Overwrites key bytes before their storage is reused or released, with both assignments and the
 * destructor sharing one helper.
 */
#include "RendoSSH/KeyExchange/SymmetricKey.h"

#include <openssl/crypto.h>

namespace rendossh {

SymmetricKey& SymmetricKey::operator=(const SymmetricKey& other)
{
    if (this != &other) {
        // Assignment may free the old buffer, so it is cleared first; the self-check above keeps a
        // key from erasing itself.
        wipe();
        bytes_ = other.bytes_;
    }
    return *this;
}

SymmetricKey::SymmetricKey(SymmetricKey&& other) noexcept : bytes_(std::move(other.bytes_))
{
    other.bytes_.clear();
}

SymmetricKey& SymmetricKey::operator=(SymmetricKey&& other) noexcept
{
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

SymmetricKey::~SymmetricKey()
{
    wipe();
}

void SymmetricKey::wipe()
{
    if (!bytes_.empty())
        OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

bool operator==(const SymmetricKey& a, const SymmetricKey& b)
{
    // Lengths must match first, as CRYPTO_memcmp takes a single length.
    return a.bytes_.size() == b.bytes_.size() &&
           (a.bytes_.empty() || CRYPTO_memcmp(a.bytes_.data(), b.bytes_.data(), a.bytes_.size()) == 0);
}

} // namespace rendossh
