/*
 * Turns a private key file into a login method. loginWithKeyFile reads the text once, lets the
 * detected key type pick the parser, and wraps the resulting key with the user name. Ed25519 and
 * RSA go through the key classes' own parsers, while the three ECDSA curves share
 * ecdsaKeyFromFile, which walks the binary layout itself.
 */
#include "Support/KeyFileLogin.h"

#include "Korvane/Algorithms/RSAPrivateKey.h"
#include "Korvane/Keys/Curve25519SigningPrivateKey.h"
#include "Korvane/Keys/SSHKeyDetection.h"
#include "Korvane/Keys/SSHKeyType.h"
#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/KeysAndSignatures/ECDSA.h"
#include "Support/ReadFile.h"

#include <stdexcept>

namespace peers {

namespace {

// The private scalar of an unencrypted OpenSSH ECDSA key file: after the public blob comes the
// private block (two check words, the key type, the curve name, the public point, the scalar).
rendossh::ECDSAPrivateKey ecdsaKeyFromFile(const std::string& text, rendossh::ECDSACurve curve)
{
    const auto bytes = korvane::SSHKeyDetection::parseOpenSSHPrivateKey(text);
    rendossh::ByteBuffer buffer{std::span<const std::uint8_t>(bytes)};
    const std::string magic = "openssh-key-v1";
    // The magic is followed by a NUL byte, so 14 + 1 = 15 bytes are skipped.
    buffer.moveReaderIndexForwardBy(magic.size() + 1);
    // Each read moves the reader on, so the order must follow the file format; fields whose
    // content is not used, such as the KDF options and the public blob, are still read to get past
    // them.
    auto cipher = buffer.readSSHStringAsString();
    auto kdf = buffer.readSSHStringAsString();
    auto kdfOptions = buffer.readSSHString();
    auto count = buffer.readInteger<std::uint32_t>();
    auto publicBlob = buffer.readSSHString();
    auto privateBlock = buffer.readSSHString();
    // A read that fails leaves its result empty, so one test after all the reads covers a
    // truncated file too.
    if (!cipher || *cipher != "none" || !kdf || !kdfOptions || !count || *count != 1 || !publicBlob ||
        !privateBlock)
        throw std::runtime_error("not an unencrypted OpenSSH key file holding one key");
    auto& block = *privateBlock;
    auto check1 = block.readInteger<std::uint32_t>();
    auto check2 = block.readInteger<std::uint32_t>();
    auto type = block.readSSHStringAsString();
    auto curveName = block.readSSHStringAsString();
    auto point = block.readSSHString();
    auto scalar = block.readSSHString();
    // The format stores the same random word twice, so unequal words mean the block was not read
    // as plain text.
    if (!check1 || !check2 || *check1 != *check2 || !type || !curveName || !point || !scalar)
        throw std::runtime_error("malformed ECDSA key file");
    // The scalar is stored as an SSH mpint, which gains a leading zero byte when its top bit is
    // set: a P-256 scalar can take 33 bytes and is cut back to 32 here. At least one byte is kept.
    auto d = scalar->readableBytesVector();
    while (d.size() > 1 && d.front() == 0)
        d.erase(d.begin());
    return rendossh::ECDSAPrivateKey::fromScalar(curve, d);
}

} // namespace

std::shared_ptr<korvane::SSHAuthenticationMethod> loginWithKeyFile(const std::string& user,
                                                                   const std::string& keyFile)
{
    using korvane::SSHAuthenticationMethod;
    using Backing = korvane::SSHKeyType::BackingKeyType;
    const auto text = readFile(keyFile);
    // There is no default case; a key type not listed leaves the switch and reaches the throw
    // below it.
    switch (korvane::SSHKeyDetection::detectPrivateKeyType(text).backing) {
    case Backing::ed25519:
        return SSHAuthenticationMethod::ed25519(
            user, korvane::Curve25519SigningPrivateKey::fromSSHEd25519(text).engineKey());
    case Backing::rsa:
        return SSHAuthenticationMethod::rsa(user, korvane::Insecure::RSA::PrivateKey::fromSSHRsa(text));
    case Backing::ecdsaP256:
        return SSHAuthenticationMethod::p256(user, ecdsaKeyFromFile(text, rendossh::ECDSACurve::p256));
    case Backing::ecdsaP384:
        return SSHAuthenticationMethod::p384(user, ecdsaKeyFromFile(text, rendossh::ECDSACurve::p384));
    case Backing::ecdsaP521:
        return SSHAuthenticationMethod::p521(user, ecdsaKeyFromFile(text, rendossh::ECDSACurve::p521));
    }
    throw std::runtime_error("unsupported key file: " + keyFile);
}

} // namespace peers
