#pragma once

#include "Korvane/Client/SSHClientTimeouts.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"

#include <memory>

namespace tavik {

class PasswordVault;

// The factory the application installs at start-up: every session gets an embedded SSH
// transport whose logins may use the vault's stored passwords and the real home's default keys.
// `timeouts`: the library's limits, the usual ones unless a caller (a test) raises them.
EmbeddedTransportRegistry::Factory embeddedTransportFactory(std::shared_ptr<PasswordVault> vault,
                                                            korvane::SSHClientTimeouts timeouts = {});

} // namespace tavik
