// The packet parser: in cleartext (identification line and binary packets), and under each of the
// engine's protection schemes with fixed keys.
#include "FuzzTarget.h"
#include "RendoSSH/SSHMessageCodec.h"
#include "RendoSSH/SSHPacketParser.h"
#include "RendoSSH/TransportProtection/AES128GCMOpenSSHTransportProtection.h"
#include "RendoSSH/TransportProtection/AES256GCMOpenSSHTransportProtection.h"
#include "RendoSSH/TransportProtection/AESCTRTransportProtection.h"
#include "Support/LibraryErrors.h"
#include "Support/ProtectedPacketStream.h"
#include "Support/ReceivedOnly.h"

#include <optional>
#include <string>
#include <vector>

namespace tavik::fuzz {

namespace {

// What one pass over the stream yields: each message written back out, and whether it ended in an
// error (the connection would close there).
struct PacketOutcome {
    std::vector<std::vector<std::uint8_t>> messages;
    bool failed = false;
    friend bool operator==(const PacketOutcome&, const PacketOutcome&) = default;
};

// The bytes of a message as the engine writes them; a received message the engine could never
// write stands as its text.
std::vector<std::uint8_t> written(const rendossh::SSHMessage& message)
{
    if (isReceivedOnly(message)) {
        const auto text = message.description();
        return {text.begin(), text.end()};
    }
    rendossh::ByteBuffer out;
    rendossh::writeSSHMessage(out, message);
    return out.readableBytesVector();
}

// Feeds the stream in pieces of `chunk` bytes (all at once for 0).
PacketOutcome parseCleartext(Input input, std::size_t chunk)
{
    rendossh::SSHPacketParser parser(32768);
    PacketOutcome outcome;
    std::size_t at = 0;
    do {
        const std::size_t n = chunk == 0 ? input.size() : std::min(chunk, input.size() - at);
        parser.append(input.subspan(at, n));
        at += n;
        tolerateWireErrors([&] {
            try {
                while (auto message = parser.nextPacket()) {
                    (void)message->description();
                    outcome.messages.push_back(written(*message));
                }
            } catch (...) {
                outcome.failed = true;
                throw;
            }
        });
    } while (!outcome.failed && at < input.size());
    return outcome;
}

} // namespace

// How the bytes arrive must not change what is read: the whole stream at once and the same
// stream in small uneven pieces give the same messages and fail at the same place.
void packetCleartext(Input input)
{
    registerLibraryAlgorithms();
    const PacketOutcome whole = parseCleartext(input, 0);
    const std::size_t chunk = input.empty() ? 1 : 1 + input[0] % 13;
    const PacketOutcome pieces = parseCleartext(input, chunk);
    require(whole == pieces, "the same stream read whole and in pieces gives the same messages");
}

void packetAes256Ctr(Input input)
{
    if (input.empty())
        return;
    const auto mac = input[0] % 2 == 0 ? PacketSealer::Mac::sha256 : PacketSealer::Mac::sha512;
    const std::string macName = mac == PacketSealer::Mac::sha256 ? "hmac-sha2-256" : "hmac-sha2-512";
    feedProtectedStream(input.subspan(1), PacketSealer::Cipher::aes256ctr, mac, [&](const auto& keys) {
        return std::make_shared<rendossh::AESCTRTransportProtection>(keys, macName);
    });
}

void packetAes128Gcm(Input input)
{
    feedProtectedStream(
        input, PacketSealer::Cipher::aes128gcm, PacketSealer::Mac::none, [](const auto& keys) {
            return std::make_shared<rendossh::AES128GCMOpenSSHTransportProtection>(keys, std::nullopt);
        });
}

void packetAes256Gcm(Input input)
{
    feedProtectedStream(
        input, PacketSealer::Cipher::aes256gcm, PacketSealer::Mac::none, [](const auto& keys) {
            return std::make_shared<rendossh::AES256GCMOpenSSHTransportProtection>(keys, std::nullopt);
        });
}

} // namespace tavik::fuzz
