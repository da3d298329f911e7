#pragma once

#include "Korvane/Client/SSHClient.h"

#include <optional>
#include <string>

namespace peers {

// The embedded client as these benchmarks run it: a login with the key file, any host key
// accepted, only the cipher under test offered and, when one is named, only that key exchange.
// Throws when the client does not offer them.
korvane::SSHClientSettings clientSettings(const std::string& host, int port, const std::string& user,
                                          const std::string& keyFile, const std::string& cipher,
                                          const std::optional<std::string>& keyExchange = std::nullopt);

} // namespace peers
