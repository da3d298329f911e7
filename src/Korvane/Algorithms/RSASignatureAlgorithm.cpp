/*
 * Matches a signature name exactly, case included; on the null for other names, signing throws and
 * verification answers false.
 */
#include "Korvane/Algorithms/RSASignatureAlgorithm.h"

namespace korvane {

const EVP_MD* RSASignatureAlgorithm::digest(std::string_view name)
{
    if (name == "rsa-sha2-512")
        return EVP_sha512();
    if (name == "rsa-sha2-256")
        return EVP_sha256();
    if (name == "ssh-rsa")
        return EVP_sha1();
    return nullptr;
}

} // namespace korvane
