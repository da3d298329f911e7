/*
 * Holds SSH signatures and converts them between the wire form and the form the keys work with.
 * For ECDSA these differ: in memory r and s sit side by side, each padded to the curve's point
 * size, while on the wire they are two mpints inside one string. readSSHSignature goes through
 * readBody and ecdsaFromComponents to pad them, and writeSSHSignature strips the padding again
 * through writePositiveMPInt. Ed25519 bytes pass through unchanged, and added types read and write
 * their own fields after the name.
 */
#include "RendoSSH/KeysAndSignatures/RendoSSHSignature.h"

#include "RendoSSH/KeysAndSignatures/CryptographyError.h"
#include "RendoSSH/KeysAndSignatures/KeyHashing.h"
#include "RendoSSH/RendoSSHAlgorithms.h"
#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/UTF8Repair.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace rendossh {

namespace {

std::string nameOf(const ByteBuffer& b)
{
    return b.readableString();
}

// The magnitude of an mpint r or s as OpenSSH reads one: a negative number (top bit set without a
// zero byte before it) is refused, and any number of leading zero bytes is dropped, not just the
// one an mpint needs (some signers pad r and s to the curve size and then add the mpint's zero).
std::span<const std::uint8_t> ecdsaComponent(std::span<const std::uint8_t> mpint)
{
    // The emptiness test must come first, since front() on an empty span is undefined. An empty
    // mpint is zero and passes through as an empty magnitude.
    if (!mpint.empty() && (mpint.front() & 0x80) != 0)
        throw RendoSSHError::invalidSSHMessage("ECDSA signature component is negative");
    while (!mpint.empty() && mpint.front() == 0)
        mpint = mpint.subspan(1);
    return mpint;
}

// Builds the raw form from r and s; a component still longer than the point size without its
// leading zeros is refused before anything is copied.
std::optional<RendoSSHSignature> ecdsaFromComponents(ECDSACurve curve, std::span<const std::uint8_t> r,
                                                     std::span<const std::uint8_t> s)
{
    const std::size_t p = curveInfo(curve).pointSize;
    auto rv = ecdsaComponent(r);
    auto sv = ecdsaComponent(s);
    if (rv.size() > p || sv.size() > p)
        throw RendoSSHError::invalidSSHMessage("ECDSA signature component longer than the curve size");
    // Both numbers are big-endian, so each is aligned to the right of its half and the zeros
    // already in the vector form the padding. With P-256 and p = 32, a 31-byte r starts at offset
    // 1 and a 32-byte s at 64 - 32 = 32. Aligned left, a short r would be multiplied by 256.
    std::vector<std::uint8_t> raw(2 * p, 0);
    std::copy(rv.begin(), rv.end(), raw.begin() + static_cast<std::ptrdiff_t>(p - rv.size()));
    std::copy(sv.begin(), sv.end(), raw.begin() + static_cast<std::ptrdiff_t>(2 * p - sv.size()));
    return RendoSSHSignature::ecdsa(curve, std::move(raw));
}

// Reads the name and then the fields it calls for. It leaves the reader index wherever it stopped,
// even on failure, so it is called through readSSHSignature, which puts the index back.
std::optional<RendoSSHSignature> readBody(ByteBuffer& buffer)
{
    auto name = buffer.readSSHString();
    if (!name)
        return std::nullopt;
    const std::string algorithm = nameOf(*name);
    if (algorithm == "ssh-ed25519") {
        auto bytes = buffer.readSSHString();
        if (!bytes)
            return std::nullopt;
        return RendoSSHSignature::ed25519(std::move(*bytes));
    }
    for (ECDSACurve curve : {ECDSACurve::p256, ECDSACurve::p384, ECDSACurve::p521}) {
        if (algorithm != curveInfo(curve).keyPrefix)
            continue;
        auto body = buffer.readSSHString();
        if (!body)
            return std::nullopt;
        // r and s are read from the inner string, not from the outer buffer, so a wrong length in
        // them cannot run into whatever follows the signature.
        auto r = body->readSSHString();
        if (!r)
            return std::nullopt;
        auto s = body->readSSHString();
        if (!s)
            return std::nullopt;
        return ecdsaFromComponents(curve, r->readableBytesView(), s->readableBytesView());
    }
    // Registered types come after the built-in names, so they cannot replace one. As with keys,
    // null from the reader means the bytes ran out.
    for (const auto& type : RendoSSHAlgorithms::signatures()) {
        if (type.signaturePrefix != algorithm)
            continue;
        auto value = type.read(buffer);
        if (!value)
            return std::nullopt;
        return RendoSSHSignature::custom(std::move(value));
    }
    // An unknown name is an error rather than nothing, because waiting for more bytes would not
    // help.
    throw RendoSSHError::unknownSignature(repairedUTF8(name->readableBytesView()));
}

} // namespace

RendoSSHSignature RendoSSHSignature::ed25519(ByteBuffer rawRepresentation)
{
    return RendoSSHSignature(Ed25519{std::move(rawRepresentation)});
}

RendoSSHSignature RendoSSHSignature::ecdsa(ECDSACurve curve, std::vector<std::uint8_t> rawRepresentation)
{
    // The writer splits this vector at the point size without checking again, so the size is
    // enforced here: 64 bytes for P-256, 96 for P-384 and 132 for P-521.
    if (rawRepresentation.size() != 2 * curveInfo(curve).pointSize)
        throw CryptographyError(CryptographyError::Kind::invalidSignatureBytes,
                                "ECDSA raw signature has the wrong size");
    return RendoSSHSignature(ECDSA{curve, std::move(rawRepresentation)});
}

RendoSSHSignature RendoSSHSignature::custom(std::shared_ptr<const RendoSSHSignatureProtocol> value)
{
    return RendoSSHSignature(Custom{std::move(value)});
}

RendoSSHSignature::Kind RendoSSHSignature::kind() const
{
    if (std::holds_alternative<Ed25519>(backing_))
        return Kind::ed25519;
    if (auto* e = std::get_if<ECDSA>(&backing_))
        return ecdsaKind<Kind>(e->curve);
    return Kind::custom;
}

std::string RendoSSHSignature::algorithmName() const
{
    if (std::holds_alternative<Ed25519>(backing_))
        return "ssh-ed25519";
    if (auto* e = std::get_if<ECDSA>(&backing_))
        return std::string(curveInfo(e->curve).keyPrefix);
    return std::get<Custom>(backing_).value->signaturePrefix();
}

std::string RendoSSHSignature::description() const
{
    return "RendoSSHSignature(" + algorithmName() + ")";
}

bool operator==(const RendoSSHSignature& a, const RendoSSHSignature& b)
{
    // Equal kinds mean the same alternative and, for ECDSA, the same curve, so the std::get calls
    // below cannot throw and only the bytes are left to compare.
    if (a.kind() != b.kind())
        return false;
    if (auto* x = std::get_if<RendoSSHSignature::Ed25519>(&a.backing_))
        return x->rawRepresentation == std::get<RendoSSHSignature::Ed25519>(b.backing_).rawRepresentation;
    if (auto* x = std::get_if<RendoSSHSignature::ECDSA>(&a.backing_))
        return x->rawRepresentation == std::get<RendoSSHSignature::ECDSA>(b.backing_).rawRepresentation;
    const auto& x = std::get<RendoSSHSignature::Custom>(a.backing_).value;
    const auto& y = std::get<RendoSSHSignature::Custom>(b.backing_).value;
    return x->signaturePrefix() == y->signaturePrefix() && x->rawRepresentation() == y->rawRepresentation();
}

// Uses the same parts as operator==, including the prefix of an added type, so equal signatures
// hash alike.
std::size_t RendoSSHSignature::hashValue() const
{
    std::size_t h = static_cast<std::size_t>(kind());
    if (auto* x = std::get_if<Ed25519>(&backing_))
        return combineHash(h, x->rawRepresentation.hashValue());
    if (auto* x = std::get_if<ECDSA>(&backing_))
        return combineHash(h, hashBytes(x->rawRepresentation));
    const auto& c = std::get<Custom>(backing_).value;
    h = combineHash(h, std::hash<std::string>{}(c->signaturePrefix()));
    return combineHash(h, hashBytes(c->rawRepresentation()));
}

// Writes an unsigned number as an SSH mpint and returns the bytes written, length field included.
// Leading zeros are dropped, and one is put back when the top bit is set, since the number would
// otherwise read as negative. 00 00 80 becomes length 2 and 00 80, six bytes in all; 00 7f becomes
// length 1 and 7f, five bytes; all zeros or empty input becomes length 0 alone, four bytes.
std::size_t writePositiveMPInt(ByteBuffer& buffer, std::span<const std::uint8_t> bigEndian)
{
    std::size_t skip = 0;
    while (skip < bigEndian.size() && bigEndian[skip] == 0)
        ++skip;
    auto rest = bigEndian.subspan(skip);
    if (rest.empty())
        return buffer.writeInteger<std::uint32_t>(0);
    if (rest[0] & 0x80) {
        std::size_t n = buffer.writeInteger<std::uint32_t>(static_cast<std::uint32_t>(rest.size() + 1));
        n += buffer.writeInteger<std::uint8_t>(0);
        return n + buffer.writeBytes(rest);
    }
    return buffer.writeSSHString(rest);
}

std::size_t writeSSHSignature(ByteBuffer& buffer, const RendoSSHSignature& signature)
{
    const auto& backing = signature.backingSignature();
    if (auto* e = std::get_if<RendoSSHSignature::Ed25519>(&backing)) {
        std::size_t n = buffer.writeSSHString(std::string_view("ssh-ed25519"));
        return n + buffer.writeSSHString(e->rawRepresentation);
    }
    if (auto* e = std::get_if<RendoSSHSignature::ECDSA>(&backing)) {
        const std::size_t p = curveInfo(e->curve).pointSize;
        std::size_t n = buffer.writeSSHString(curveInfo(e->curve).keyPrefix);
        std::span<const std::uint8_t> raw(e->rawRepresentation);
        // The mpints vary in length, so the enclosing string's length is known only once both are
        // written. The first p bytes are r and the next p are s, and r has to be written first;
        // the operands of + have no fixed order of evaluation in C++.
        return n + buffer.writeCompositeSSHString([&](ByteBuffer& body) {
            return writePositiveMPInt(body, raw.first(p)) + writePositiveMPInt(body, raw.subspan(p, p));
        });
    }
    const auto& c = std::get<RendoSSHSignature::Custom>(backing).value;
    std::size_t n = buffer.writeSSHString(std::string_view(c->signaturePrefix()));
    // The type writes only what follows its name, matching what its registered reader is given in
    // readBody.
    return n + c->write(buffer);
}

// Returns nothing when bytes run out and throws on bad input. In both cases the reader index is
// back before the name, so the same signature can be read again from its start.
std::optional<RendoSSHSignature> readSSHSignature(ByteBuffer& buffer)
{
    const std::size_t start = buffer.readerIndex();
    try {
        auto signature = readBody(buffer);
        if (!signature)
            buffer.moveReaderIndex(start);
        return signature;
    } catch (...) {
        buffer.moveReaderIndex(start);
        throw;
    }
}

} // namespace rendossh
