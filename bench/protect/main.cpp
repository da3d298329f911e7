// Seal + open throughput of each packet protection scheme at 32 KiB payloads, next to the raw
// cipher as `openssl speed -evp` measures it on this machine in the same run.

#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/TransportProtection/AES128GCMOpenSSHTransportProtection.h"
#include "RendoSSH/TransportProtection/AES256GCMOpenSSHTransportProtection.h"
#include "RendoSSH/TransportProtection/AESCTRTransportProtection.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace rendossh;

namespace {

RendoSSHSessionKeys keys(std::size_t iv, std::size_t key, std::size_t mac, bool swapped)
{
    std::vector<std::uint8_t> a(key, 1), b(key, 2), ma(mac, 3), mb(mac, 4), ia(iv, 5), ib(iv, 6);
    if (swapped) {
        std::swap(a, b);
        std::swap(ma, mb);
        std::swap(ia, ib);
    }
    return {ia, ib, SymmetricKey(a), SymmetricKey(b), SymmetricKey(ma), SymmetricKey(mb)};
}

// MB/s of one seal plus one open of a 32 KiB payload (counted once).
double measure(RendoSSHTransportProtection& tx, RendoSSHTransportProtection& rx,
               const std::function<void(ByteBuffer&, std::uint32_t)>& seal)
{
    const std::size_t payload = 32 * 1024;
    const auto start = std::chrono::steady_clock::now();
    std::uint32_t seq = 0;
    std::size_t bytes = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
        ByteBuffer wire = ByteBuffer::withCapacity(payload + 128);
        seal(wire, seq);
        rx.decryptFirstBlock(wire);
        auto length = *wire.getInteger<std::uint32_t>(wire.readerIndex());
        auto slice = *wire.readSlice(4 + length + rx.macBytes());
        auto out = rx.decryptAndVerifyRemainingPacket(slice, seq);
        if (out.readableBytes() != payload)
            std::abort();
        bytes += payload;
        ++seq;
    }
    (void)tx;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return bytes / seconds / 1e6;
}

// The 16384-byte column of `openssl speed -evp <cipher>` (kB/s), in MB/s; 0 when unavailable.
double opensslSpeed(const std::string& cipher)
{
    std::string cmd = "openssl speed -seconds 2 -bytes 32768 -evp " + cipher + " 2>/dev/null | tail -1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return 0;
    char line[512] = {};
    std::string last;
    while (fgets(line, sizeof line, p))
        last = line;
    pclose(p);
    // "<name>  <kB/s>k"
    auto pos = last.find_last_of(' ');
    if (pos == std::string::npos)
        return 0;
    return std::atof(last.c_str() + pos + 1) / 1000.0;
}

} // namespace

int main()
{
    const std::vector<std::uint8_t> payload(32 * 1024, 0x5a);
    auto writer = [&](ByteBuffer& b) { return b.writeBytes(payload); };
    struct Row {
        const char* name;
        const char* evp;
        double ours;
    };
    std::vector<Row> rows;
    {
        AES128GCMOpenSSHTransportProtection tx(keys(12, 16, 16, false), std::nullopt),
            rx(keys(12, 16, 16, true), std::nullopt);
        rows.push_back(
            {"aes128-gcm@openssh.com", "aes-128-gcm",
             measure(tx, rx, [&](ByteBuffer& b, std::uint32_t) { tx.encryptPayload(writer, b); })});
    }
    {
        AES256GCMOpenSSHTransportProtection tx(keys(12, 32, 16, false), std::nullopt),
            rx(keys(12, 32, 16, true), std::nullopt);
        rows.push_back(
            {"aes256-gcm@openssh.com", "aes-256-gcm",
             measure(tx, rx, [&](ByteBuffer& b, std::uint32_t) { tx.encryptPayload(writer, b); })});
    }
    for (const char* mac : {"hmac-sha2-256", "hmac-sha2-512"}) {
        std::size_t macLen = std::string(mac) == "hmac-sha2-256" ? 32 : 64;
        AESCTRTransportProtection tx(keys(16, 32, macLen, false), mac), rx(keys(16, 32, macLen, true), mac);
        rows.push_back({std::string(mac) == "hmac-sha2-256" ? "aes256-ctr + hmac-sha2-256"
                                                            : "aes256-ctr + hmac-sha2-512",
                        "aes-256-ctr", measure(tx, rx, [&](ByteBuffer& b, std::uint32_t s) {
                            tx.encryptPayload(writer, b, s);
                        })});
    }
    std::printf("%-28s %14s %22s %8s\n", "scheme", "seal+open MB/s", "openssl -evp MB/s / 2", "ratio");
    for (const auto& r : rows) {
        // Seal plus open runs the cipher twice per payload byte; the peer figure is one pass.
        const double raw = opensslSpeed(r.evp) / 2.0;
        std::printf("%-28s %14.1f %22.1f %8.2f\n", r.name, r.ours, raw, raw > 0 ? r.ours / raw : 0.0);
    }
    std::printf(
        "ratio = ours / (openssl one-way / 2); 1.00 means framing costs nothing over the raw cipher.\n"
        "For CTR schemes the peer is the cipher alone, so the ratio also carries the HMAC.\n");
    return 0;
}
