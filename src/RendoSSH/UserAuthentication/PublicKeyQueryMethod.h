#pragma once

#include "RendoSSH/KeysAndSignatures/RendoSSHPrivateKey.h"

#include <functional>
#include <optional>

namespace runtime {
template <class T> class Promise;
} // namespace runtime

namespace rendossh {

// The client's side of a public-key query (RFC 4252 section 7: a request without signature): a
// shared object that carries what to do once the server would take the key from the offer to where
// the request is written. Never put on the wire; two are equal only when they are the same object.
class PublicKeyQueryMethod {
public:
    // Called once, when the server answers USERAUTH_PK_OK, with a promise of the private key to sign
    // the real request with. None goes on to the delegate's next offer; a failure gives up the login
    // as a failed offer promise does.
    using Handler = std::function<void(runtime::Promise<std::optional<RendoSSHPrivateKey>>)>;

    explicit PublicKeyQueryMethod(Handler handler) : handler(std::move(handler)) {}
    PublicKeyQueryMethod(const PublicKeyQueryMethod&) = delete;
    PublicKeyQueryMethod& operator=(const PublicKeyQueryMethod&) = delete;

    Handler handler;
};

} // namespace rendossh
