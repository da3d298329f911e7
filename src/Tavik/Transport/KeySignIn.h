#pragma once

namespace tavik {

// What a sign-in with one key alone showed of the server.
enum class KeySignIn {
    // The server let the user in with the key.
    accepted,
    // The server refused the key, and took no other offer instead.
    refused,
    // The sign-in could not tell: the key needs a passphrase, the server could not be reached, the
    // transport cannot make such a sign-in.
    unknown,
};

} // namespace tavik
