#pragma once

#include "Tavik/Transport/EmbeddedTransportRegistry.h"

#include <memory>

namespace tavik {

class PasswordVault;

// The factory the application installs at start-up: every session gets an embedded SSH
// transport whose logins may use the vault's stored passwords and the real home's default keys.
EmbeddedTransportRegistry::Factory embeddedTransportFactory(std::shared_ptr<PasswordVault> vault);

} // namespace tavik
