#pragma once
// The errors the engine and the client library document for input they refuse, and the one-time
// registration of the library's extra key types, so that ssh-rsa keys parse as they do in the
// client.

#include "FuzzTarget.h"
#include "Korvane/Algorithms/RSAError.h"
#include "Korvane/Algorithms/RSAKeyTooShort.h"
#include "Korvane/Keys/InvalidOpenSSHKey.h"
#include "Korvane/Keys/OpenSSHKeyError.h"
#include "Korvane/Keys/SSHKeyDetectionError.h"
#include "Korvane/KorvaneError.h"
#include "Korvane/SFTP/SFTPError.h"
#include "RendoSSH/IPEndpoint.h"
#include "RendoSSH/KeysAndSignatures/CryptographyError.h"
#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/SSHMessage.h"

namespace tavik::fuzz {

void registerLibraryAlgorithms();

// What the connection's inbound path turns into a closed connection.
template <class F> void tolerateWireErrors(F&& step)
{
    tolerate<rendossh::RendoSSHError, rendossh::SSHMessage::ParsingError, rendossh::CryptographyError,
             rendossh::IPEndpoint::ParsingError, korvane::KorvaneError, korvane::RSAError,
             korvane::RSAKeyTooShort>(std::forward<F>(step));
}

} // namespace tavik::fuzz
