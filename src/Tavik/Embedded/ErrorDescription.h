#pragma once

#include <QString>
#include <exception>

namespace korvane {
class LoginTimedOut;
}

namespace tavik {

// The sentence a user sees for an error: the transport's own description where there is one, a
// sentence that names the likely cause for the SSH library's, the engine's and the network's
// errors, never an internal case name.
QString describeError(std::exception_ptr error);

// Why a login that was under way ran out of time, by the step it had reached (the server never
// identified itself, the key exchange stalled, the authentication did not end): the connection
// itself was made.
QString loginTimedOutReason(const korvane::LoginTimedOut& timedOut);

// A user's key file holding an RSA key under 1024 bits, refused as OpenSSH refuses it.
QString shortRSAKeyFileSentence(const QString& path, int bits);

} // namespace tavik
