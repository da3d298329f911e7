// Packet framing throughput: SSH_MSG_CHANNEL_DATA messages serialized and parsed again in
// cleartext (no protection scheme), against the cost of AES-256-GCM sealing the same bytes with
// libcrypto in the same run, so later cipher work can be judged against the framing cost.
#include "RendoSSH/SSHMessage.h"
#include "RendoSSH/SSHPacketParser.h"
#include "RendoSSH/SSHPacketSerializer.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <vector>

using namespace rendossh;
using Clock = std::chrono::steady_clock;

namespace {

// Times one serialize and parse round trip per packet, with both ends in the same thread, and
// returns the payload bytes that came back per second, in units of 10^6 bytes.
double framingMBps(std::size_t payloadSize, std::size_t totalBytes)
{
    SSHPacketSerializer serializer;
    SSHPacketParser parser(131072);
    ByteBuffer wire;
    // SSH sends the version line before any binary packet, so it goes through both ends before the
    // clock starts and its parsed result is dropped.
    serializer.serialize(SSHMessage::Version{"SSH-2.0-RendoSSH_1.0"}, wire);
    parser.append(wire);
    parser.nextPacket();
    const SSHMessage message =
        SSHMessage::ChannelDataMessage{1, ByteBuffer(std::vector<std::uint8_t>(payloadSize, 0x5A))};
    // Integer division drops a partial last packet; 536870912 bytes at 1024 per payload gives
    // 524288 packets exactly.
    const std::size_t packets = totalBytes / payloadSize;
    std::size_t seen = 0;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < packets; ++i) {
        // A new buffer for each packet keeps its allocation inside the measured time.
        ByteBuffer out;
        serializer.serialize(message, out);
        parser.append(out);
        while (auto m = parser.nextPacket())
            seen += m->as<SSHMessage::ChannelDataMessage>()->data.readableBytes();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A mismatch is only reported on stderr; the rate is still returned, computed from the bytes
    // that did arrive.
    if (seen != packets * payloadSize)
        std::fprintf(stderr, "lost data: %zu of %zu\n", seen, packets * payloadSize);
    return static_cast<double>(seen) / seconds / 1e6;
}

double aesGcmMBps(std::size_t payloadSize, std::size_t totalBytes)
{
    // The input has 20 bytes beyond the payload: for 1024 it is 1044 bytes, 4 authenticated only
    // and 1040 encrypted, while the rate counts just 1024.
    std::vector<unsigned char> key(32, 7), iv(12, 9), in(payloadSize + 20, 0x5A), out(payloadSize + 64);
    unsigned char tag[16];
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const std::size_t packets = totalBytes / payloadSize;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < packets; ++i) {
        int len = 0;
        // Passing the key on each call repeats the key setup for every packet, so that cost is
        // part of the figure.
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), iv.data());
        // With a null output pointer the 4 bytes enter the tag as associated data and are not
        // encrypted.
        EVP_EncryptUpdate(ctx, nullptr, &len, in.data(), 4);
        EVP_EncryptUpdate(ctx, out.data(), &len, in.data() + 4, static_cast<int>(in.size() - 4));
        EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
        ++iv[11];
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EVP_CIPHER_CTX_free(ctx);
    return static_cast<double>(packets * payloadSize) / seconds / 1e6;
}

} // namespace

int main()
{
    const std::size_t total = 512u * 1024 * 1024;
    std::printf("%-28s %14s %18s %8s\n", "payload", "framing MB/s", "aes256-gcm MB/s", "ratio");
    for (std::size_t size : {1024u, 16384u, 32768u}) {
        const double framing = framingMBps(size, total);
        const double gcm = aesGcmMBps(size, total);
        // A ratio above 1 means framing moves payload faster than AES-GCM seals it.
        std::printf("channel data %6zu bytes    %14.1f %18.1f %8.2f\n", size, framing, gcm, framing / gcm);
    }
    return 0;
}
