#pragma once

#include <cstddef>

namespace rendossh {

// How many bytes of IV, cipher key and MAC key the key derivation must produce for one scheme.
struct ExpectedKeySizes {
    std::size_t ivSize = 0;
    std::size_t encryptionKeySize = 0;
    std::size_t macKeySize = 0;

    friend bool operator==(const ExpectedKeySizes&, const ExpectedKeySizes&) = default;
};

} // namespace rendossh
