// Bounded random and mutated input through the message reader and the packet parser: every outcome
// must be a message, nothing, or one of the engine's own errors. Runs under ASan and UBSan too.
#include "RendoSSH/KeysAndSignatures/CryptographyError.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPrivateKey.h"
#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/SSHMessageCodec.h"
#include "RendoSSH/SSHPacketParser.h"
#include "RendoSSH/SSHPacketSerializer.h"

#include <gtest/gtest.h>

#include <random>

using namespace rendossh;
using M = SSHMessage;

namespace {

// Random payloads get one of these as first byte. Left to chance, a random byte would match one of
// the 30 about 12% of the time, and most inputs would end as unknown numbers without reaching a
// message's fields.
const std::vector<std::uint8_t> knownNumbers = {1,  2,  3,  4,  5,  6,  20, 21, 30, 31, 50, 51, 52, 53, 60,
                                                61, 80, 81, 82, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100};

// Runs fn and reports whether it ended in an error that is not one of the engine's own.
template <class F> bool onlyExpectedOutcomes(F&& fn, std::string& what)
{
    // Handlers are tried in order, so the engine's own errors must stand above std::exception;
    // below it, those derived from it would be reported as unexpected.
    try {
        fn();
    } catch (const RendoSSHError&) {
    } catch (const SSHMessage::ParsingError&) {
    } catch (const CryptographyError&) {
    } catch (const IPEndpoint::ParsingError&) {
    } catch (const std::exception& e) {
        // Filled in only for an unexpected error; after a true result it keeps whatever it held
        // before.
        what = e.what();
        return false;
    }
    // Reached both when fn returns normally and when it ends in one of the errors listed above.
    return true;
}

// Encodes valid messages as starting points for mutation. Small edits to them get deep into nested
// fields such as keys, signatures and name lists, where purely random bytes would mostly fail at
// the first length.
std::vector<std::vector<std::uint8_t>> seedPayloads()
{
    // The keys come from fixed bytes so that no random key generation is involved. They also give
    // the seeds real public keys and signatures to carry.
    auto host =
        RendoSSHPrivateKey(ECDSAPrivateKey::fromScalar(ECDSACurve::p256, std::vector<std::uint8_t>(32, 9)));
    auto user = RendoSSHPrivateKey(Ed25519PrivateKey::fromSeed(std::vector<std::uint8_t>(32, 3)));
    std::vector<std::uint8_t> hash(32, 1);
    using R = M::UserAuthRequestMessage;
    SSHTerminalModes modes;
    modes.modeMapping.insert({SSHTerminalModes::Opcode::ECHO, 0});
    const std::vector<SSHMessage> messages = {
        M::KeyExchangeMessage{ByteBuffer(std::vector<std::uint8_t>(16, 1)),
                              {"curve25519-sha256"},
                              {"ssh-ed25519"},
                              {"aes256-ctr"},
                              {"aes256-ctr"},
                              {"hmac-sha2-256"},
                              {"hmac-sha2-256"},
                              {"none"},
                              {"none"},
                              {},
                              {},
                              false,
                              std::nullopt},
        M::KeyExchangeECDHReplyMessage{host.publicKey(), ByteBuffer(std::vector<std::uint8_t>(65, 4)),
                                       host.sign(hash)},
        R{"u", "ssh-connection",
          R::PublicKeyAuthType{R::PublicKeyAuthType::Known{user.publicKey(), user.sign(hash)}}},
        M::UserAuthPKOKMessage{host.publicKey()},
        M::UserAuthInfoRequestMessage{"n", "i", "", {{"p", false}}},
        M::ChannelOpenMessage{M::ChannelOpenMessage::DirectTCPIP{"h", 22, IPEndpoint::parse("10.0.0.1", 5)},
                              1, 2, 3},
        M::ChannelRequestMessage{0, M::ChannelRequestMessage::PtyReq{"xterm", 80, 24, 0, 0, modes}, true},
        M::GlobalRequestMessage{true, M::GlobalRequestMessage::TcpipForward{"", 0}},
    };
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& m : messages) {
        ByteBuffer b;
        // Writes the bare payload without packet framing, which is the form readSSHMessage takes.
        writeSSHMessage(b, m);
        out.push_back(b.readableBytesVector());
    }
    return out;
}

} // namespace

TEST(RandomInput, MessageReaderSurvivesRandomAndMutatedPayloads)
{
    // A fixed seed repeats the same run, so the index in a failure message leads back to its
    // input.
    std::mt19937 rng(20261213);
    const auto seeds = seedPayloads();
    std::string what;
    for (int i = 0; i < 20000; ++i) {
        std::vector<std::uint8_t> payload;
        if (i % 2 == 0) {
            // Sizes run from 0 to 199. An empty payload is kept as a case of its own, which is why
            // the first byte is set only when there is one.
            payload.resize(rng() % 200);
            for (auto& b : payload)
                b = static_cast<std::uint8_t>(rng());
            if (!payload.empty())
                payload[0] = knownNumbers[rng() % knownNumbers.size()];
        } else {
            payload = seeds[rng() % seeds.size()];
            const int edits = 1 + static_cast<int>(rng() % 4);
            // A truncation can leave the payload empty, and the loop must then stop, because the
            // edits take a remainder by its size.
            for (int e = 0; e < edits && !payload.empty(); ++e) {
                switch (rng() % 3) {
                case 0:
                    payload[rng() % payload.size()] = static_cast<std::uint8_t>(rng());
                    break;
                case 1:
                    // The new size is always below the old one, so this cuts at least one byte and
                    // may cut them all.
                    payload.resize(rng() % payload.size());
                    break;
                default:
                    payload.insert(payload.begin() + static_cast<std::ptrdiff_t>(rng() % payload.size()),
                                   static_cast<std::uint8_t>(rng()));
                }
            }
        }
        // The flag is tried both ways, each on a new buffer since reading moves the index. In the
        // SSH standards number 60 means either a public key being acceptable or an information
        // request, and the seeds hold both.
        for (bool kbd : {false, true}) {
            ByteBuffer b(payload);
            ASSERT_TRUE(onlyExpectedOutcomes([&] { readSSHMessage(b, kbd); }, what)) << what << " at " << i;
            // Holds after an error as well: a reader that failed must not have moved past the end
            // of the payload.
            EXPECT_LE(b.readerIndex(), payload.size());
        }
    }
}

TEST(RandomInput, PacketParserSurvivesRandomStreams)
{
    std::mt19937 rng(7);
    std::string what;
    for (int i = 0; i < 3000; ++i) {
        // The smallest size seen to be accepted, so that many random lengths are over the limit.
        SSHPacketParser p(32768);
        p.append(ByteBuffer::fromString("SSH-2.0-fuzz\r\n"));
        ASSERT_TRUE(p.nextPacket());
        // Set on the first error, after which this parser gets no more chunks and the next round
        // starts a new one.
        bool failed = false;
        for (int chunk = 0; chunk < 8 && !failed; ++chunk) {
            std::vector<std::uint8_t> bytes(rng() % 64);
            for (auto& b : bytes)
                b = static_cast<std::uint8_t>(rng());
            // Mostly small lengths, so that whole packets form and reach the message reader.
            if (bytes.size() >= 6 && rng() % 2 == 0) {
                // Shapes the chunk as one whole packet: 20 bytes get length 16. This fits only
                // when the parser stands at a packet boundary; otherwise the bytes just continue
                // the packet before. Padding runs from 0 to 7, so about half fall under the
                // minimum of 4.
                bytes[0] = bytes[1] = bytes[2] = 0;
                bytes[3] = static_cast<std::uint8_t>(bytes.size() - 4);
                bytes[4] = static_cast<std::uint8_t>(rng() % 8);
                bytes[5] = knownNumbers[rng() % knownNumbers.size()];
            }
            p.append(bytes);
            ASSERT_TRUE(onlyExpectedOutcomes(
                [&] {
                    try {
                        while (p.nextPacket()) {
                        }
                    } catch (...) {
                        // Notes the error and throws it on, so that the wrapper outside can still
                        // judge whether its type is expected.
                        failed = true;
                        throw;
                    }
                },
                what))
                << what << " at " << i;
        }
    }
}
