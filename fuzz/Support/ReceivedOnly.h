#pragma once

#include "RendoSSH/SSHMessage.h"

namespace tavik::fuzz {

// A message the engine reads but never writes, so nothing of it is kept to write back: an
// unrecognised message number, a sign-in request by a method the engine does not speak, a
// public-key request for an algorithm it does not know.
bool isReceivedOnly(const rendossh::SSHMessage& message);

} // namespace tavik::fuzz
