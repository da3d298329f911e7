#pragma once
// Drives a packet parser that has switched to a protection scheme with the fixed keys of
// PacketSealer. The input is a list of records, each a control byte, a two-byte big-endian length
// and that many bytes. The control byte's low two bits say what the bytes are:
//   0  raw bytes as they would arrive on the wire,
//   1  a payload the peer frames and seals correctly,
//   2  a plaintext packet (length and padding fields as given) the peer seals,
//   3  like 1, with one byte of the sealed packet flipped afterwards.
// The other six bits pick where a sealed packet is cut in two (kinds 1 and 2) or which byte is
// flipped (kind 3). The first input byte picks the MAC where the scheme has a choice.

#include "FuzzTarget.h"
#include "RendoSSH/TransportProtection/RendoSSHTransportProtection.h"
#include "Support/PacketSealer.h"

#include <functional>
#include <memory>

namespace tavik::fuzz {

using SchemeFactory = std::function<std::shared_ptr<rendossh::RendoSSHTransportProtection>(
    const rendossh::RendoSSHSessionKeys&)>;

// The receiving side's keys for a sealer of the given cipher and MAC.
rendossh::RendoSSHSessionKeys fixedSessionKeys(PacketSealer::Cipher cipher, PacketSealer::Mac mac);

void feedProtectedStream(Input input, PacketSealer::Cipher cipher, PacketSealer::Mac mac,
                         const SchemeFactory& makeScheme);

} // namespace tavik::fuzz
