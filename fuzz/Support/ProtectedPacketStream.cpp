/*
 * Plays both ends of a connection: a PacketSealer turns input records into wire bytes and the
 * parser under test opens them with matching keys. The identification line is parsed first, then
 * protection is switched on, then records are delivered until the input runs out or an inbound
 * error stops the stream. Expected wire errors are swallowed; other exceptions leave the function.
 */
#include "Support/ProtectedPacketStream.h"

#include "RendoSSH/SSHPacketParser.h"
#include "Support/LibraryErrors.h"

#include <string_view>

namespace tavik::fuzz {

rendossh::RendoSSHSessionKeys fixedSessionKeys(PacketSealer::Cipher cipher, PacketSealer::Mac mac)
{
    const auto key = PacketSealer::key(cipher);
    const auto iv = PacketSealer::iv(cipher);
    const auto macKey = PacketSealer::macKey(mac);
    rendossh::RendoSSHSessionKeys keys;
    // Both directions get the same values, so the receiver matches the sealer whichever side a
    // scheme takes.
    keys.initialInboundIV = iv;
    keys.initialOutboundIV = iv;
    keys.inboundEncryptionKey = rendossh::SymmetricKey(key);
    keys.outboundEncryptionKey = rendossh::SymmetricKey(key);
    keys.inboundMACKey = rendossh::SymmetricKey(macKey);
    keys.outboundMACKey = rendossh::SymmetricKey(macKey);
    return keys;
}

void feedProtectedStream(Input input, PacketSealer::Cipher cipher, PacketSealer::Mac mac,
                         const SchemeFactory& makeScheme)
{
    registerLibraryAlgorithms();
    PacketSealer peer(cipher, mac);
    rendossh::SSHPacketParser parser(32768);
    constexpr std::string_view version = "SSH-2.0-Peer\r\n";
    parser.append(std::span(reinterpret_cast<const std::uint8_t*>(version.data()), version.size()));
    require(parser.nextPacket().has_value(), "the identification line is read");
    parser.switchProtection(makeScheme(fixedSessionKeys(cipher, mac)));

    bool failed = false;
    auto deliver = [&](std::span<const std::uint8_t> bytes) {
        parser.append(bytes);
        tolerateWireErrors([&] {
            try {
                while (auto message = parser.nextPacket())
                    (void)message->description();
            } catch (...) {
                // The connection closes after any inbound error; nothing is read after it.
                failed = true;
                throw;
            }
        });
    };

    std::size_t at = 0;
    // Fewer than three bytes left cannot hold a record header and are ignored.
    while (!failed && at + 3 <= input.size()) {
        const std::uint8_t control = input[at];
        const std::size_t length = std::size_t{input[at + 1]} << 8 | input[at + 2];
        at += 3;
        // A length beyond the input is clamped to what remains.
        const auto body = input.subspan(at, std::min(length, input.size() - at));
        at += body.size();
        const unsigned selector = control >> 2;
        switch (control & 3) {
        case 0:
            deliver(body);
            break;
        case 1:
        case 2: {
            const auto sealed =
                peer.seal((control & 3) == 1 ? peer.frame(body) : std::vector(body.begin(), body.end()));
            // selector is 0 to 63, so the cut never passes the end: 32 bytes with selector 16
            // split at 8, and selector 0 makes the first part empty.
            const std::size_t cut = sealed.size() * selector / 64;
            deliver(std::span(sealed).first(cut));
            if (!failed)
                deliver(std::span(sealed).subspan(cut));
            break;
        }
        case 3: {
            auto sealed = peer.seal(peer.frame(body));
            // A framed packet is never empty and the index stays below its size, so exactly one
            // bit changes.
            sealed[sealed.size() * selector / 64] ^= 0x01;
            deliver(sealed);
            break;
        }
        }
    }
}

} // namespace tavik::fuzz
