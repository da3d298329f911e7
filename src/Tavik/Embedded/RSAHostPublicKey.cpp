/*
 * Carries an "ssh-rsa" host key between its wire form and libcrypto. Reading keeps the key twice:
 * as stripped number bytes, which writing encodes again, and as a shared libcrypto handle, which
 * checks signatures.
 */
#include "Tavik/Embedded/RSAHostPublicKey.h"

#include "Korvane/Algorithms/RSAKeyHandles.h"
#include "Korvane/Algorithms/RSAKeyTooShort.h"
#include "Korvane/Algorithms/RSASignatureVerification.h"
#include "RendoSSH/KeysAndSignatures/CryptographyError.h"
#include "RendoSSH/RendoSSHAlgorithms.h"
#include "Tavik/Embedded/RSAHostKeyBuffer.h"
#include "Tavik/Embedded/RSAHostKeyError.h"

namespace tavik {

std::shared_ptr<const RSAHostPublicKey> RSAHostPublicKey::read(rendossh::ByteBuffer& buffer)
{
    // The exponent comes before the modulus on the wire, and write() keeps that order; swapping
    // either one alone would break the round trip.
    auto e = readSSHStringBytes(buffer);
    if (!e) {
        throw RSAHostKeyError::malformed();
    }
    auto n = readSSHStringBytes(buffer);
    if (!n) {
        throw RSAHostKeyError::malformed();
    }
    // Stripping gives one stored form per number: a modulus sent as 00 C1 ... or as C1 ... ends up
    // as the same bytes.
    auto strippedN = stripLeadingZeros(*n);
    auto strippedE = stripLeadingZeros(*e);
    rendossh::openssl::BigNum bn(BN_bin2bn(strippedN.data(), static_cast<int>(strippedN.size()), nullptr));
    rendossh::openssl::BigNum be(BN_bin2bn(strippedE.data(), static_cast<int>(strippedE.size()), nullptr));
    // BN_bin2bn gives null when it fails, so the length check is skipped then and the null reaches
    // the CryptographyError below.
    if (bn)
        korvane::RSAKeyTooShort::refuseIfShort(bn.get());
    auto key = bn && be ? korvane::makeRSAKey(bn.get(), be.get(), nullptr) : nullptr;
    if (!key) {
        throw rendossh::CryptographyError(rendossh::CryptographyError::Kind::invalidKeyBytes,
                                          "libcrypto refused the ssh-rsa host key");
    }
    return std::make_shared<const RSAHostPublicKey>(std::move(strippedN), std::move(strippedE),
                                                    rendossh::openssl::share(std::move(key)));
}

void RSAHostPublicKey::registerWithEngine()
{
    rendossh::RendoSSHAlgorithms::registerPublicKey<RSAHostPublicKey, RSAHostSignature>();
}

std::vector<std::uint8_t> RSAHostPublicKey::rawRepresentation() const
{
    rendossh::ByteBuffer buffer;
    write(buffer);
    return buffer.readableBytesVector();
}

std::size_t RSAHostPublicKey::write(rendossh::ByteBuffer& buffer) const
{
    // The sign byte that read() stripped is put back here, so a modulus starting with C1 goes out
    // as 00 C1.
    const std::size_t written = writeSSHPositiveMPInt(buffer, e_);
    return written + writeSSHPositiveMPInt(buffer, n_);
}

bool RSAHostPublicKey::isValidSignature(const rendossh::RendoSSHSignatureProtocol& signature,
                                        std::span<const std::uint8_t> data) const
{
    // The pointer form of the cast gives null for another signature type, so a mismatch is an
    // invalid signature, not an exception.
    const auto* rsa = dynamic_cast<const RSAHostSignature*>(&signature);
    return rsa && korvane::isValidRSASignature(key_.get(), rsa->algorithm(), rsa->bytes(), data);
}

} // namespace tavik
