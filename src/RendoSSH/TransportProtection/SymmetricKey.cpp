/*
 * Keeps released key bytes out of freed memory: both assignments wipe the old buffer before
 * replacing it, and the destructor wipes what is left.
 */
#include "RendoSSH/TransportProtection/SymmetricKey.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace rendossh {

SymmetricKey SymmetricKey::truncating(std::span<const std::uint8_t> digest, std::size_t length)
{
    // Clamped because `first` needs a count within the span: asking for 64 bytes of a 32-byte
    // digest gives 32.
    return SymmetricKey(digest.first(std::min(length, digest.size())));
}

SymmetricKey& SymmetricKey::operator=(const SymmetricKey& o)
{
    // Assigning a key to itself would otherwise wipe the bytes it must keep.
    if (this != &o) {
        wipe();
        bytes_ = o.bytes_;
    }
    return *this;
}

SymmetricKey::SymmetricKey(SymmetricKey&& o) noexcept : bytes_(std::move(o.bytes_))
{
    o.bytes_.clear();
}

SymmetricKey& SymmetricKey::operator=(SymmetricKey&& o) noexcept
{
    if (this != &o) {
        wipe();
        bytes_ = std::move(o.bytes_);
        o.bytes_.clear();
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

bool SymmetricKey::operator==(const SymmetricKey& o) const
{
    return bytes_.size() == o.bytes_.size() &&
           CRYPTO_memcmp(bytes_.data(), o.bytes_.data(), bytes_.size()) == 0;
}

} // namespace rendossh
