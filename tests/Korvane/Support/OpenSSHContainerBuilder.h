#pragma once

#include "RendoSSH/ByteBuffer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::test {

// Builds "openssh-key-v1" texts field by field, so that each refusal of the reader can be shown with
// a container that is right in every other respect. Fields left at nullopt are written as absent
// (the container ends before them).
struct OpenSSHSectionBuilder {
    std::optional<uint32_t> check1 = 0x11223344;
    std::optional<uint32_t> check2 = 0x11223344;
    std::optional<std::string> keyType;
    rendossh::ByteBuffer keyFields;
    std::optional<std::string> comment = std::string("test");
    // Padding 1, 2, 3, ... up to the block size, unless given.
    std::optional<std::vector<uint8_t>> padding;

    rendossh::ByteBuffer build(size_t blockSize) const;
};

struct OpenSSHContainerBuilder {
    std::string magic = "openssh-key-v1";
    std::optional<uint8_t> terminator = 0;
    std::optional<std::string> cipher = std::string("none");
    std::optional<std::string> kdfName = std::string("none");
    std::optional<rendossh::ByteBuffer> kdfOptions = rendossh::ByteBuffer();
    std::optional<uint32_t> numberOfKeys = 1;
    std::optional<rendossh::ByteBuffer> publicBlob;
    std::optional<rendossh::ByteBuffer> privateSection;

    // A valid Ed25519 or RSA container around a fixed test key.
    static OpenSSHContainerBuilder ed25519();
    static OpenSSHContainerBuilder rsa();
    static OpenSSHSectionBuilder ed25519Section();
    static OpenSSHSectionBuilder rsaSection();
    static rendossh::ByteBuffer ed25519Blob();
    static rendossh::ByteBuffer rsaBlob();
    static rendossh::ByteBuffer bcryptOptions(const std::string& salt, uint32_t rounds);

    // Derives key and IV with bcrypt_pbkdf and enciphers the section in place (CTR both ways).
    void encrypt(const std::string& cipherName, const std::string& passphrase, const std::string& salt,
                 uint32_t rounds);

    std::vector<uint8_t> bytes() const;
    // Armour lines around the Base64 text wrapped at `width` columns (0: one line).
    std::string text(size_t width = 70) const;
};

} // namespace korvane::test
