// The packet parser under the client library's aes128-ctr scheme, with each of its three MACs.
#include "FuzzTarget.h"
#include "Korvane/Algorithms/AES128CTR.h"
#include "Support/ProtectedPacketStream.h"

namespace tavik::fuzz {

void packetAes128Ctr(Input input)
{
    if (input.empty())
        return;
    static constexpr PacketSealer::Mac macs[] = {PacketSealer::Mac::sha1, PacketSealer::Mac::sha256,
                                                 PacketSealer::Mac::sha512};
    static constexpr const char* names[] = {"hmac-sha1", "hmac-sha2-256", "hmac-sha2-512"};
    const std::size_t pick = input[0] % 3;
    feedProtectedStream(input.subspan(1), PacketSealer::Cipher::aes128ctr, macs[pick], [&](const auto& keys) {
        return std::make_shared<korvane::AES128CTR>(keys, std::string(names[pick]));
    });
}

} // namespace tavik::fuzz
