#pragma once
// HMAC-SHA-1 / HMAC-SHA-256 / HMAC-SHA-512 with a key fixed at construction; each code is computed over one
// or more updates. isValidAuthenticationCode compares in constant time.

#include "RendoSSH/KeysAndSignatures/OpenSSLHandles.h"

#include <cstdint>
#include <span>
#include <vector>

namespace rendossh {

class HMAC {
public:
    enum class Algorithm { sha1, sha256, sha512 };

    HMAC(Algorithm algorithm, std::span<const std::uint8_t> key);
    std::size_t codeLength() const
    {
        return algorithm_ == Algorithm::sha1 ? 20 : algorithm_ == Algorithm::sha256 ? 32 : 64;
    }

    // Starts a new code under the same key.
    void begin();
    void update(std::span<const std::uint8_t> data);
    // Writes codeLength() bytes.
    void finish(std::span<std::uint8_t> out);

    static std::vector<std::uint8_t> authenticationCode(Algorithm algorithm,
                                                        std::span<const std::uint8_t> key,
                                                        std::span<const std::uint8_t> data);
    static bool isValidAuthenticationCode(std::span<const std::uint8_t> code,
                                          std::span<const std::uint8_t> expected);

private:
    Algorithm algorithm_;
    openssl::MacCtx ctx_;
};

} // namespace rendossh
