/*
 * Holds the two public RSA numbers, moves them to and from their SSH form and checks signatures
 * with them. Reading takes two SSH strings, turns them into big numbers and refuses a short
 * modulus before a key object exists; writing appends the numbers in the same order. A check goes
 * from the protocol type to the concrete signature, then builds a libcrypto key for that one call
 * and hands it to isValidRSASignature.
 */
#include "Korvane/Algorithms/RSAPublicKey.h"

#include "Korvane/Algorithms/RSAError.h"
#include "Korvane/Algorithms/RSAKeyHandles.h"
#include "Korvane/Algorithms/RSAKeyTooShort.h"
#include "Korvane/Algorithms/RSASignatureVerification.h"
#include "Korvane/Algorithms/WriteMPBignum.h"
#include "Korvane/KorvaneError.h"

namespace korvane::Insecure::RSA {

using rendossh::openssl::BigNum;

PublicKey::PublicKey(BigNum publicExponent, BigNum modulus)
    : e_(std::move(publicExponent)), n_(std::move(modulus))
{}

std::shared_ptr<const PublicKey> PublicKey::read(rendossh::ByteBuffer& buffer)
{
    // Kept so that the reader can go back to the start when e was read but n is missing.
    const std::size_t start = buffer.readerIndex();
    auto e = buffer.readSSHString();
    auto n = e ? buffer.readSSHString() : std::nullopt;
    if (!e || !n) {
        buffer.moveReaderIndex(start);
        throw RSAError("Invalid signature format");
    }
    // The bytes count as an unsigned magnitude, so an mpint's leading zero changes nothing: 00 80
    // gives 128.
    auto toBignum = [](const rendossh::ByteBuffer& bytes) {
        const auto view = bytes.readableBytesView();
        return BigNum(BN_bin2bn(view.data(), static_cast<int>(view.size()), nullptr));
    };
    BigNum eNumber = toBignum(*e), nNumber = toBignum(*n);
    if (!eNumber || !nNumber) {
        throw RSAError("Invalid signature format");
    }
    // The constructor takes a modulus of any size, so the length has to be checked before it is
    // called.
    RSAKeyTooShort::refuseIfShort(nNumber.get());
    return std::make_shared<const PublicKey>(std::move(eNumber), std::move(nNumber));
}

std::vector<std::uint8_t> PublicKey::rawRepresentation() const
{
    rendossh::ByteBuffer buffer;
    write(buffer);
    return buffer.readableBytesVector();
}

std::size_t PublicKey::write(rendossh::ByteBuffer& buffer) const
{
    const std::size_t written = writeMPBignum(buffer, e_.get());
    return written + writeMPBignum(buffer, n_.get());
}

bool PublicKey::isValidSignature(const rendossh::RendoSSHSignatureProtocol& signature,
                                 std::span<const std::uint8_t> data) const
{
    const auto* rsa = dynamic_cast<const Signature*>(&signature);
    return rsa && isValidSignature(*rsa, data);
}

bool PublicKey::isValidSignature(const Signature& signature, std::span<const std::uint8_t> data) const
{
    // The work of a check grows with the exponent's size, which whoever made the key chose: beyond
    // 64 bits (OpenSSL's own bound for moduli above 3072 bits; no real key comes near) it is refused.
    if (BN_num_bits(e_.get()) > 64)
        return false;
    // A null key needs no test here: isValidRSASignature gives it a size of 0 and answers false.
    const auto key = makeRSAKey(n_.get(), e_.get(), nullptr);
    return isValidRSASignature(key.get(), signature.algorithm(), signature.rawRepresentation(), data);
}

void PublicKey::encrypt(std::span<const std::uint8_t>) const
{
    throw KorvaneError::unsupported();
}

} // namespace korvane::Insecure::RSA
