#pragma once
// Incremental SHA-256/384/512. A hasher can be copied mid-stream (its state is duplicated), so a
// common prefix is hashed once and reused.

#include "RendoSSH/KeysAndSignatures/OpenSSLHandles.h"

#include <cstdint>
#include <span>
#include <vector>

namespace rendossh {

class SHA2Hasher {
public:
    enum class Algorithm { sha256, sha384, sha512 };

    explicit SHA2Hasher(Algorithm algorithm);
    SHA2Hasher(const SHA2Hasher& other);
    SHA2Hasher& operator=(const SHA2Hasher& other);
    SHA2Hasher(SHA2Hasher&&) noexcept = default;
    SHA2Hasher& operator=(SHA2Hasher&&) noexcept = default;

    Algorithm algorithm() const { return algorithm_; }
    std::size_t digestLength() const { return digestLength(algorithm_); }
    static std::size_t digestLength(Algorithm a)
    {
        return a == Algorithm::sha256 ? 32 : a == Algorithm::sha384 ? 48 : 64;
    }

    void update(std::span<const std::uint8_t> data);
    // Ends this hasher; a copy taken before may go on.
    std::vector<std::uint8_t> finalize();

    static std::vector<std::uint8_t> hash(Algorithm algorithm, std::span<const std::uint8_t> data);

private:
    Algorithm algorithm_;
    openssl::MdCtx ctx_;
};

} // namespace rendossh
