#pragma once

#include "RendoSSH/KeysAndSignatures/OpenSSLHandles.h"

namespace korvane {

// A libcrypto RSA key from its numbers (d may be null for a public key); null when libcrypto refuses
// them. Built afresh for every operation, so the key objects are only ever read.
rendossh::openssl::PKey makeRSAKey(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d);

} // namespace korvane
