#pragma once

#include "Korvane/Client/SSHAuthenticationMethod.h"

#include <memory>
#include <string>

namespace peers {

// A login for `user` with the key in an unencrypted OpenSSH key file of any of the three kinds
// (ed25519, ECDSA, RSA).
std::shared_ptr<korvane::SSHAuthenticationMethod> loginWithKeyFile(const std::string& user,
                                                                   const std::string& keyFile);

} // namespace peers
