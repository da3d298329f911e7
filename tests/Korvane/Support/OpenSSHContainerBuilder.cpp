#include "Support/OpenSSHContainerBuilder.h"

#include "Korvane/CKorvaneBcrypt/CKorvaneBcrypt.h"
#include "Korvane/Keys/SHA512Hook.h"
#include "RendoSSH/Base64.h"
#include "RendoSSH/KeysAndSignatures/Ed25519.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace korvane::test {

using rendossh::ByteBuffer;

namespace {

const std::vector<uint8_t> seed(32, 0x42);

std::vector<uint8_t> ed25519Public()
{
    const auto key = rendossh::Ed25519PrivateKey::fromSeed(seed).publicKey().rawRepresentation();
    return {key.begin(), key.end()};
}

// A fixed 1024-bit RSA modulus, the least a key may have: not a real key, but the reader does no
// arithmetic.
const char* const rsaN = "c2e4d3a1f0a8c7e6d5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a3928170f6e5"
                         "d4c3b2a1908f7e6d5c4b3a29180f7e6d5c4b3a2918f0e1d2c3b4a5968778695a4b"
                         "c2e4d3a1f0a8c7e6d5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a3928170f6e5"
                         "d4c3b2a1908f7e6d5c4b3a29180f7e6d5c4b3a2918f0e1d2c3b4a5968778695a4b";
const char* const rsaD = "1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f809"
                         "1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f801";

void writeMpint(ByteBuffer& b, const char* hex)
{
    BIGNUM* n = nullptr;
    BN_hex2bn(&n, hex);
    std::vector<uint8_t> bytes(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, bytes.data());
    BN_free(n);
    if (!bytes.empty() && (bytes[0] & 0x80)) {
        bytes.insert(bytes.begin(), 0);
    }
    b.writeSSHString(std::span<const uint8_t>(bytes));
}

} // namespace

ByteBuffer OpenSSHSectionBuilder::build(size_t blockSize) const
{
    ByteBuffer b;
    if (check1) {
        b.writeInteger(*check1);
    }
    if (check2) {
        b.writeInteger(*check2);
    }
    if (keyType) {
        b.writeSSHString(std::string_view(*keyType));
    }
    b.writeBuffer(keyFields);
    if (comment) {
        b.writeSSHString(std::string_view(*comment));
    }
    if (padding) {
        b.writeBytes(*padding);
    } else {
        for (uint8_t i = 1; b.readableBytes() % blockSize != 0; ++i) {
            b.writeInteger(i);
        }
    }
    return b;
}

ByteBuffer OpenSSHContainerBuilder::ed25519Blob()
{
    ByteBuffer blob;
    blob.writeSSHString(std::string_view("ssh-ed25519"));
    blob.writeSSHString(std::span<const uint8_t>(ed25519Public()));
    return blob;
}

ByteBuffer OpenSSHContainerBuilder::rsaBlob()
{
    ByteBuffer blob;
    blob.writeSSHString(std::string_view("ssh-rsa"));
    writeMpint(blob, "010001");
    writeMpint(blob, rsaN);
    return blob;
}

OpenSSHSectionBuilder OpenSSHContainerBuilder::ed25519Section()
{
    OpenSSHSectionBuilder s;
    s.keyType = "ssh-ed25519";
    const auto pub = ed25519Public();
    s.keyFields.writeSSHString(std::span<const uint8_t>(pub));
    std::vector<uint8_t> secret = seed;
    secret.insert(secret.end(), pub.begin(), pub.end());
    s.keyFields.writeSSHString(std::span<const uint8_t>(secret));
    return s;
}

OpenSSHSectionBuilder OpenSSHContainerBuilder::rsaSection()
{
    OpenSSHSectionBuilder s;
    s.keyType = "ssh-rsa";
    writeMpint(s.keyFields, rsaN);
    writeMpint(s.keyFields, "010001");
    writeMpint(s.keyFields, rsaD);
    writeMpint(s.keyFields, "0badc0de"); // iqmp, p, q: read and dropped
    writeMpint(s.keyFields, "0f0f0f0f");
    writeMpint(s.keyFields, "0e0e0e0e");
    return s;
}

OpenSSHContainerBuilder OpenSSHContainerBuilder::ed25519()
{
    OpenSSHContainerBuilder c;
    c.publicBlob = ed25519Blob();
    c.privateSection = ed25519Section().build(8);
    return c;
}

OpenSSHContainerBuilder OpenSSHContainerBuilder::rsa()
{
    OpenSSHContainerBuilder c;
    c.publicBlob = rsaBlob();
    c.privateSection = rsaSection().build(8);
    return c;
}

ByteBuffer OpenSSHContainerBuilder::bcryptOptions(const std::string& salt, uint32_t rounds)
{
    ByteBuffer options;
    options.writeSSHString(std::string_view(salt));
    options.writeInteger(rounds);
    return options;
}

void OpenSSHContainerBuilder::encrypt(const std::string& cipherName, const std::string& passphrase,
                                      const std::string& salt, uint32_t rounds)
{
    korvane::SHA512Hook::didInit();
    const bool aes128 = cipherName == "aes128-ctr";
    const size_t keyLength = aes128 ? 16 : 32;
    std::vector<uint8_t> derived(keyLength + 16);
    if (korvane_bcrypt_pbkdf(reinterpret_cast<const uint8_t*>(passphrase.data()), passphrase.size(),
                             reinterpret_cast<const uint8_t*>(salt.data()), salt.size(), derived.data(),
                             derived.size(), rounds) != 0) {
        throw std::runtime_error("bcrypt_pbkdf refused the test inputs");
    }
    cipher = cipherName;
    kdfName = "bcrypt";
    kdfOptions = bcryptOptions(salt, rounds);
    auto plain = privateSection->readableBytesVector();
    std::vector<uint8_t> out(plain.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(ctx, aes128 ? EVP_aes_128_ctr() : EVP_aes_256_ctr(), nullptr, derived.data(),
                       derived.data() + keyLength);
    EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
    EVP_CIPHER_CTX_free(ctx);
    privateSection = ByteBuffer(out);
}

std::vector<uint8_t> OpenSSHContainerBuilder::bytes() const
{
    ByteBuffer b;
    b.writeString(magic);
    if (terminator) {
        b.writeInteger(*terminator);
    }
    if (cipher) {
        b.writeSSHString(std::string_view(*cipher));
    }
    if (kdfName) {
        b.writeSSHString(std::string_view(*kdfName));
    }
    if (kdfOptions) {
        b.writeSSHString(*kdfOptions);
    }
    if (numberOfKeys) {
        b.writeInteger(*numberOfKeys);
    }
    if (publicBlob) {
        b.writeSSHString(*publicBlob);
    }
    if (privateSection) {
        b.writeSSHString(*privateSection);
    }
    return b.readableBytesVector();
}

std::string OpenSSHContainerBuilder::text(size_t width) const
{
    const std::string base64 = rendossh::base64Encode(bytes());
    std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    for (size_t i = 0; i < base64.size(); i += (width ? width : base64.size())) {
        text += base64.substr(i, width ? width : base64.size()) + "\n";
    }
    return text + "-----END OPENSSH PRIVATE KEY-----\n";
}

} // namespace korvane::test
