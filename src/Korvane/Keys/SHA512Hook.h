#pragma once

namespace korvane {

// Installs the library's SHA-512 as the inner hash of bcrypt_pbkdf, once per process.
struct SHA512Hook {
    // The first call installs the hook; every call returns true afterwards. Key derivation reads it
    // first, so the hook is in place before any derivation, whichever thread gets there first.
    static bool didInit();
};

} // namespace korvane
