// Seal + open throughput of each packet protection scheme at 32 KiB payloads, next to the raw
// primitives: measured in this process with the same OpenSSL calls and no framing, and as
// `openssl speed` reports them on this machine in the same run.

#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/TransportProtection/AES128GCMOpenSSHTransportProtection.h"
#include "RendoSSH/TransportProtection/AES256GCMOpenSSHTransportProtection.h"
#include "RendoSSH/TransportProtection/AESCTRTransportProtection.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace rendossh;

namespace {

constexpr std::size_t payloadSize = 32 * 1024;
constexpr auto roundLength = std::chrono::milliseconds(150);
constexpr int rounds = 10;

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

// MB/s of payload in one round of a step that handles one 32 KiB payload per call.
double rate(const std::function<void()>& step)
{
    const auto start = std::chrono::steady_clock::now();
    std::size_t bytes = 0;
    while (std::chrono::steady_clock::now() - start < roundLength) {
        for (int i = 0; i < 16; ++i)
            step();
        bytes += 16 * payloadSize;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return bytes / seconds / 1e6;
}

// The machine is shared: rounds of the two steps alternate and each keeps its best round, so a
// busy moment does not land on one side only.
std::pair<double, double> bestOf(const std::function<void()>& ours, const std::function<void()>& raw)
{
    double a = 0, b = 0;
    for (int i = 0; i < rounds; ++i) {
        a = std::max(a, rate(ours));
        b = std::max(b, rate(raw));
    }
    return {a, b};
}

// One seal and one open per step, as a connection does it: the outbound buffer lives on (the
// connection writes it out and reuses it), the receiver hands the packet over as the parser does.
std::function<void()> ours(RendoSSHTransportProtection& rx,
                           std::function<void(ByteBuffer&, std::uint32_t)> seal)
{
    auto wire = std::make_shared<ByteBuffer>(ByteBuffer::withCapacity(payloadSize + 128));
    auto seq = std::make_shared<std::uint32_t>(0);
    return [&rx, seal = std::move(seal), wire, seq] {
        wire->clear();
        seal(*wire, *seq);
        rx.decryptFirstBlock(*wire);
        auto length = *wire->getInteger<std::uint32_t>(wire->readerIndex());
        auto slice = *wire->readExclusiveSlice(4 + length + rx.macBytes());
        auto out = rx.decryptAndVerifyRemainingPacket(slice, *seq);
        if (out.readableBytes() != payloadSize)
            std::abort();
        ++*seq;
    };
}

void check(int ok)
{
    if (ok != 1)
        std::abort();
}

struct CipherContexts {
    EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
    CipherContexts() = default;
    CipherContexts(const CipherContexts&) = delete;
    CipherContexts& operator=(const CipherContexts&) = delete;
    ~CipherContexts()
    {
        EVP_CIPHER_CTX_free(enc);
        EVP_CIPHER_CTX_free(dec);
    }
};

// The same work with the bare primitives: GCM seal and open of one payload with a fresh nonce and
// its tag, in place.
std::function<void()> rawGCM(const EVP_CIPHER* cipher, std::size_t keyLength)
{
    auto ctx = std::make_shared<CipherContexts>();
    auto buffer = std::make_shared<std::vector<std::uint8_t>>(payloadSize + 4 + 16, 0x5a);
    std::vector<std::uint8_t> key(keyLength, 1);
    check(EVP_EncryptInit_ex(ctx->enc, cipher, nullptr, key.data(), nullptr));
    check(EVP_DecryptInit_ex(ctx->dec, cipher, nullptr, key.data(), nullptr));
    auto iv = std::make_shared<std::array<std::uint8_t, 12>>();
    return [ctx, buffer, iv] {
        const int n = static_cast<int>(payloadSize);
        std::uint8_t* aad = buffer->data();
        std::uint8_t* text = buffer->data() + 4;
        std::uint8_t tag[16];
        int len = 0;
        ++(*iv)[11];
        check(EVP_EncryptInit_ex(ctx->enc, nullptr, nullptr, nullptr, iv->data()));
        check(EVP_EncryptUpdate(ctx->enc, nullptr, &len, aad, 4));
        check(EVP_EncryptUpdate(ctx->enc, text, &len, text, n));
        check(EVP_EncryptFinal_ex(ctx->enc, text + n, &len));
        check(EVP_CIPHER_CTX_ctrl(ctx->enc, EVP_CTRL_GCM_GET_TAG, 16, tag));
        check(EVP_DecryptInit_ex(ctx->dec, nullptr, nullptr, nullptr, iv->data()));
        check(EVP_DecryptUpdate(ctx->dec, nullptr, &len, aad, 4));
        check(EVP_DecryptUpdate(ctx->dec, text, &len, text, n));
        check(EVP_CIPHER_CTX_ctrl(ctx->dec, EVP_CTRL_GCM_SET_TAG, 16, tag));
        check(EVP_DecryptFinal_ex(ctx->dec, text + n, &len));
    };
}

// AES-256-CTR over the payload plus an HMAC over it, twice (seal and open).
std::function<void()> rawCTR(const EVP_MD* md)
{
    auto ctx = std::make_shared<CipherContexts>();
    auto buffer = std::make_shared<std::vector<std::uint8_t>>(payloadSize, 0x5a);
    std::vector<std::uint8_t> key(32, 1);
    check(EVP_EncryptInit_ex(ctx->enc, EVP_aes_256_ctr(), nullptr, key.data(), nullptr));
    auto macKey = std::make_shared<std::vector<std::uint8_t>>(EVP_MD_get_size(md), 3);
    return [ctx, buffer, macKey, md] {
        const int n = static_cast<int>(payloadSize);
        std::uint8_t counter[16] = {}, code[64];
        for (int pass = 0; pass < 2; ++pass) {
            int len = 0;
            unsigned int codeLength = 0;
            if (!::HMAC(md, macKey->data(), static_cast<int>(macKey->size()), buffer->data(), buffer->size(),
                        code, &codeLength))
                std::abort();
            check(EVP_EncryptInit_ex(ctx->enc, nullptr, nullptr, nullptr, counter));
            check(EVP_EncryptUpdate(ctx->enc, buffer->data(), &len, buffer->data(), n));
        }
    };
}

// One-way MB/s that `openssl speed` reports for 32 KiB blocks; 0 when unavailable.
double opensslSpeed(const std::string& arguments)
{
    std::string cmd = "openssl speed -seconds 2 -bytes 32768 " + arguments + " 2>/dev/null | tail -1";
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

// Seal plus open passes every byte through each primitive twice; chained primitives add their
// times per byte.
double sealPlusOpen(std::initializer_list<double> oneWay)
{
    double secondsPerMB = 0;
    for (double r : oneWay) {
        if (r <= 0)
            return 0;
        secondsPerMB += 1 / r;
    }
    return 1 / secondsPerMB / 2;
}

} // namespace

int main()
{
    const std::vector<std::uint8_t> payload(payloadSize, 0x5a);
    auto writer = [&](ByteBuffer& b) { return b.writeBytes(payload); };
    struct Row {
        std::string name;
        std::pair<double, double> oursAndRaw;
        double peer;
    };
    std::vector<Row> rows;
    {
        AES128GCMOpenSSHTransportProtection tx(keys(12, 16, 16, false), std::nullopt),
            rx(keys(12, 16, 16, true), std::nullopt);
        rows.push_back({"aes128-gcm@openssh.com",
                        bestOf(ours(rx, [&](ByteBuffer& b, std::uint32_t) { tx.encryptPayload(writer, b); }),
                               rawGCM(EVP_aes_128_gcm(), 16)),
                        sealPlusOpen({opensslSpeed("-evp aes-128-gcm")})});
    }
    {
        AES256GCMOpenSSHTransportProtection tx(keys(12, 32, 16, false), std::nullopt),
            rx(keys(12, 32, 16, true), std::nullopt);
        rows.push_back({"aes256-gcm@openssh.com",
                        bestOf(ours(rx, [&](ByteBuffer& b, std::uint32_t) { tx.encryptPayload(writer, b); }),
                               rawGCM(EVP_aes_256_gcm(), 32)),
                        sealPlusOpen({opensslSpeed("-evp aes-256-gcm")})});
    }
    const double ctrSpeed = opensslSpeed("-evp aes-256-ctr");
    for (const char* mac : {"hmac-sha2-256", "hmac-sha2-512"}) {
        const bool sha256 = std::string(mac) == "hmac-sha2-256";
        const std::size_t macLength = sha256 ? 32 : 64;
        AESCTRTransportProtection tx(keys(16, 32, macLength, false), mac),
            rx(keys(16, 32, macLength, true), mac);
        rows.push_back(
            {std::string("aes256-ctr + ") + mac,
             bestOf(ours(rx, [&](ByteBuffer& b, std::uint32_t s) { tx.encryptPayload(writer, b, s); }),
                    rawCTR(sha256 ? EVP_sha256() : EVP_sha512())),
             sealPlusOpen({ctrSpeed, opensslSpeed(sha256 ? "-hmac sha256" : "-hmac sha512")})});
    }

    std::printf("seal + open of one %zu-byte payload, MB/s of payload (best of %d rounds)\n", payloadSize,
                rounds);
    std::printf("%-28s %9s %9s %9s %12s %12s\n", "scheme", "ours", "raw", "openssl", "ours/raw",
                "ours/openssl");
    for (const auto& r : rows) {
        const auto [o, raw] = r.oursAndRaw;
        std::printf("%-28s %9.1f %9.1f %9.1f %12.2f %12.2f\n", r.name.c_str(), o, raw, r.peer,
                    raw > 0 ? o / raw : 0.0, r.peer > 0 ? o / r.peer : 0.0);
    }
    std::printf("raw: the same OpenSSL calls in this process without framing (GCM: nonce and tag per "
                "packet; CTR: cipher and HMAC).\n"
                "openssl: `openssl speed` one-way figures halved (CTR: cipher and HMAC chained); its "
                "GCM figure streams without a nonce or tag per packet.\n"
                "Goal: framing costs under 10%% over the raw cipher, i.e. ours/raw >= 0.90.\n");
    return 0;
}
