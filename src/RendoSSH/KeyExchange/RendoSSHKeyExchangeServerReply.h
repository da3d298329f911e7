#pragma once

#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKey.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHSignature.h"

namespace rendossh {

// The server's half of an exchange: host key, ephemeral public value, signature over the hash.
struct RendoSSHKeyExchangeServerReply {
    RendoSSHPublicKey hostKey;
    ByteBuffer publicKey;
    RendoSSHSignature signature;
};

} // namespace rendossh
