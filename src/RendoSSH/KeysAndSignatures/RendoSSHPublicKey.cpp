/*
 * Reads, writes, compares and verifies with SSH public keys held as Ed25519, ECDSA, an added type
 * or a certificate. On the way in, readSSHHostKey takes the name from the blob and
 * readPublicKeyWithoutPrefixForIdentifier uses it to pick a reader for the remaining fields; on
 * the way out, writeSSHHostKey puts the name and fields back in the same order. The reading steps
 * run inside rewindOnNilOrError, so a short or bad blob leaves the reader index where it began.
 * Added types are looked up in RendoSSHAlgorithms on each read, so a type has to be registered
 * before its keys can be read.
 */
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKey.h"

#include "RendoSSH/Base64.h"
#include "RendoSSH/KeysAndSignatures/KeyHashing.h"
#include "RendoSSH/RendoSSHAlgorithms.h"
#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/UTF8Repair.h"
#include "RendoSSH/UserAuthentication/UserAuthSignablePayload.h"

#include <functional>

namespace rendossh {

namespace {

// Finds the curve whose key name matches exactly. No match is not an error: the caller goes on to
// registered types and then certificates.
std::optional<ECDSACurve> curveNamed(std::string_view name)
{
    for (ECDSACurve curve : {ECDSACurve::p256, ECDSACurve::p384, ECDSACurve::p521})
        if (curveInfo(curve).keyPrefix == name)
            return curve;
    return std::nullopt;
}

} // namespace

RendoSSHPublicKey RendoSSHPublicKey::custom(std::shared_ptr<const RendoSSHPublicKeyProtocol> value)
{
    return RendoSSHPublicKey(Custom{std::move(value)});
}

RendoSSHPublicKey::Kind RendoSSHPublicKey::kind() const
{
    if (std::holds_alternative<Ed25519PublicKey>(backing_))
        return Kind::ed25519;
    if (auto* e = std::get_if<ECDSAPublicKey>(&backing_))
        return ecdsaKind<Kind>(e->curve());
    if (std::holds_alternative<Custom>(backing_))
        return Kind::custom;
    return Kind::certified;
}

std::string RendoSSHPublicKey::keyPrefix() const
{
    if (std::holds_alternative<Ed25519PublicKey>(backing_))
        return "ssh-ed25519";
    if (auto* e = std::get_if<ECDSAPublicKey>(&backing_))
        return std::string(curveInfo(e->curve()).keyPrefix);
    if (auto* c = std::get_if<Custom>(&backing_))
        return c->value->publicKeyPrefix();
    return std::get<RendoSSHCertifiedPublicKey>(backing_).keyPrefix();
}

std::optional<RendoSSHCertifiedPublicKey> RendoSSHPublicKey::certifiedKey() const
{
    if (auto* c = std::get_if<RendoSSHCertifiedPublicKey>(&backing_))
        return *c;
    return std::nullopt;
}

std::size_t RendoSSHPublicKey::write(ByteBuffer& buffer) const
{
    return writeSSHHostKey(buffer, *this);
}

// Writes the whole blob. A certificate goes to its own writer, which is why
// writePublicKeyWithoutPrefix needs no branch for it.
std::size_t writeSSHHostKey(ByteBuffer& buffer, const RendoSSHPublicKey& key)
{
    if (auto* c = std::get_if<RendoSSHCertifiedPublicKey>(&key.backingKey()))
        return writeCertifiedKey(buffer, *c);
    std::size_t n = 0;
    // An added type's name is written by writePublicKeyWithoutPrefix below; writing it here too
    // would put it in the blob twice.
    if (!std::holds_alternative<RendoSSHPublicKey::Custom>(key.backingKey()))
        n += buffer.writeSSHString(std::string_view(key.keyPrefix()));
    return n + writePublicKeyWithoutPrefix(buffer, key);
}

std::size_t writePublicKeyWithoutPrefix(ByteBuffer& buffer, const RendoSSHPublicKey& key)
{
    const auto& backing = key.backingKey();
    if (auto* e = std::get_if<Ed25519PublicKey>(&backing))
        return buffer.writeSSHString(std::span<const std::uint8_t>(e->rawRepresentation()));
    // The curve is named again ahead of the point, as SSH lays out ECDSA keys. A full P-256 blob
    // is 23 bytes of name, 12 for "nistp256" and 69 for the 65-byte uncompressed point, 104 in all
    // with the three length fields.
    if (auto* e = std::get_if<ECDSAPublicKey>(&backing)) {
        std::size_t n = buffer.writeSSHString(curveInfo(e->curve()).curveIdentifier);
        return n + buffer.writeSSHString(std::span<const std::uint8_t>(e->x963Representation()));
    }
    // Unlike the built-in kinds, an added type gets its name written here before its own fields.
    // This branch and the test in writeSSHHostKey must change together.
    if (auto* c = std::get_if<RendoSSHPublicKey::Custom>(&backing)) {
        std::size_t n = buffer.writeSSHString(std::string_view(c->value->publicKeyPrefix()));
        return n + c->value->write(buffer);
    }
    // A certificate's inner key is never itself certified; nothing to write without the name.
    return 0;
}

// Reads the fields that follow a name already taken from the buffer. Built-in names are tried
// first, so a registered type with the same prefix would not be reached. Nothing is returned when
// bytes run out, while bytes that are present but wrong throw; either way the reader index is back
// just after the name.
std::optional<RendoSSHPublicKey> readPublicKeyWithoutPrefixForIdentifier(ByteBuffer& buffer,
                                                                         std::string_view name)
{
    if (name == "ssh-ed25519") {
        return rewindOnNilOrError(buffer, [](ByteBuffer& b) -> std::optional<RendoSSHPublicKey> {
            auto raw = b.readSSHString();
            if (!raw)
                return std::nullopt;
            return RendoSSHPublicKey(Ed25519PublicKey(raw->readableBytesView()));
        });
    }
    if (auto curve = curveNamed(name)) {
        return rewindOnNilOrError(buffer, [curve](ByteBuffer& b) -> std::optional<RendoSSHPublicKey> {
            auto identifier = b.readSSHString();
            if (!identifier)
                return std::nullopt;
            // The curve is stated twice in the blob and both must agree: "ecdsa-sha2-nistp256"
            // followed by "nistp384" is refused before the point is read. The identifier is raw
            // input, so it is repaired to valid UTF-8 for the error.
            if (identifier->readableString() != curveInfo(*curve).curveIdentifier)
                throw RendoSSHError::invalidDomainParametersForKey(
                    repairedUTF8(identifier->readableBytesView()));
            auto q = b.readSSHString();
            if (!q)
                return std::nullopt;
            return RendoSSHPublicKey(ECDSAPublicKey(*curve, q->readableBytesView()));
        });
    }
    for (const auto& type : RendoSSHAlgorithms::publicKeyAlgorithms()) {
        if (type.publicKeyPrefix != name)
            continue;
        // A null result from the type's reader means the bytes ran out, so it becomes nothing here
        // rather than a key holding a null pointer, which later calls would dereference.
        return rewindOnNilOrError(buffer, [&type](ByteBuffer& b) -> std::optional<RendoSSHPublicKey> {
            auto value = type.read(b);
            if (!value)
                return std::nullopt;
            return RendoSSHPublicKey::custom(std::move(value));
        });
    }
    // A name that matched nothing above is left to the certificate reader, which gets both the
    // name and the remaining fields.
    return rewindOnNilOrError(buffer, [name](ByteBuffer& b) -> std::optional<RendoSSHPublicKey> {
        auto certificate = readCertifiedKeyWithoutKeyPrefix(b, name);
        if (!certificate)
            return std::nullopt;
        return RendoSSHPublicKey(std::move(*certificate));
    });
}

std::optional<RendoSSHPublicKey> readSSHHostKey(ByteBuffer& buffer)
{
    // The inner reader rewinds only to just after the name. This outer step takes the index back
    // over the name as well, so a caller can try the same blob again once more bytes have come in.
    return rewindOnNilOrError(buffer, [](ByteBuffer& b) -> std::optional<RendoSSHPublicKey> {
        auto name = b.readSSHString();
        if (!name)
            return std::nullopt;
        return readPublicKeyWithoutPrefixForIdentifier(b, name->readableString());
    });
}

RendoSSHPublicKey RendoSSHPublicKey::fromOpenSSHPublicKey(std::string_view text)
{
    // Collects at most two sections and ignores the rest, which is the comment. Runs of spaces
    // count as one separator and leading spaces are skipped: "  ssh-ed25519   AAAA my key" gives
    // "ssh-ed25519" and "AAAA". Only the space character separates, so a tab or line end stays
    // part of its section.
    std::vector<std::string_view> sections;
    std::size_t i = 0;
    while (i < text.size() && sections.size() < 2) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        if (i >= text.size())
            break;
        std::size_t end = text.find(' ', i);
        if (end == std::string_view::npos)
            end = text.size();
        sections.push_back(text.substr(i, end - i));
        i = end;
    }
    if (sections.size() < 2)
        throw RendoSSHError::invalidOpenSSHPublicKey("invalid number of sections");
    auto decoded = base64Decode(sections[1]);
    // Bits the padding leaves over are zero in the one text a blob has; OpenSSH refuses any other.
    if (!decoded || base64Encode(*decoded) != sections[1])
        throw RendoSSHError::invalidOpenSSHPublicKey("could not base64-decode string");
    ByteBuffer blob(*decoded);
    auto key = readSSHHostKey(blob);
    if (!key)
        throw RendoSSHError::invalidOpenSSHPublicKey("incomplete key data");
    // Bytes after the key are no part of it: such a blob is refused, as OpenSSH refuses it.
    if (blob.readableBytes() != 0)
        throw RendoSSHError::invalidOpenSSHPublicKey("trailing data after the key");
    // The name in front of the base64 is only a label; the key was built from the name inside the
    // blob. Both must match, or the text would claim one type and yield another.
    if (key->keyPrefix() != sections[0])
        throw RendoSSHError::invalidOpenSSHPublicKey("inconsistent key type within openssh key format");
    return std::move(*key);
}

std::string RendoSSHPublicKey::openSSHPublicKey() const
{
    ByteBuffer blob;
    write(blob);
    return keyPrefix() + " " + base64Encode(blob.readableBytesView());
}

// Pairs the key's kind with the signature's kind before any check of the bytes. A mismatch leaves
// s null and the result is false, so std::get_if is used on the signature where std::get would
// throw.
bool RendoSSHPublicKey::isValidSignature(const RendoSSHSignature& signature,
                                         std::span<const std::uint8_t> data) const
{
    const auto& sig = signature.backingSignature();
    if (auto* k = std::get_if<Ed25519PublicKey>(&backing_)) {
        auto* s = std::get_if<RendoSSHSignature::Ed25519>(&sig);
        return s && k->isValidSignature(s->rawRepresentation.readableBytesView(), data);
    }
    if (auto* k = std::get_if<ECDSAPublicKey>(&backing_)) {
        auto* s = std::get_if<RendoSSHSignature::ECDSA>(&sig);
        // The curves are compared first, so a P-384 signature never reaches a P-256 key.
        return s && s->curve == k->curve() && k->isValidSignature(s->rawRepresentation, data);
    }
    if (auto* k = std::get_if<Custom>(&backing_)) {
        auto* s = std::get_if<RendoSSHSignature::Custom>(&sig);
        // Two added types share this one alternative, so their names are not compared here; the
        // key type itself has to return false for another type's signature.
        return s && k->value->isValidSignature(*s->value, data);
    }
    // Signatures are made by the key inside the certificate, so the check is passed on to that
    // key.
    return std::get<RendoSSHCertifiedPublicKey>(backing_).key().isValidSignature(signature, data);
}

bool RendoSSHPublicKey::isValidSignature(const RendoSSHSignature& signature, const ByteBuffer& data) const
{
    return isValidSignature(signature, data.readableBytesView());
}

bool RendoSSHPublicKey::isValidSignature(const RendoSSHSignature& signature,
                                         const UserAuthSignablePayload& payload) const
{
    return isValidSignature(signature, payload.bytes.readableBytesView());
}

// The list is built anew on each call, so a type registered later shows up in the next one.
// Certificate names are not in it.
std::vector<std::string> RendoSSHPublicKey::knownAlgorithms()
{
    std::vector<std::string> names = {"ssh-ed25519", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp256",
                                      "ecdsa-sha2-nistp521"};
    for (const auto& type : RendoSSHAlgorithms::publicKeyAlgorithms())
        names.push_back(type.publicKeyPrefix);
    return names;
}

std::string RendoSSHPublicKey::description() const
{
    if (auto* c = std::get_if<RendoSSHCertifiedPublicKey>(&backing_))
        return c->debugDescription();
    return "RendoSSHPublicKey(" + openSSHPublicKey() + ")";
}

bool operator==(const RendoSSHPublicKey& a, const RendoSSHPublicKey& b)
{
    // kind() tells the three curves apart as well as the alternatives. Past this test both sides
    // hold the same alternative, so std::get cannot throw, and ECDSA points are compared without
    // comparing curves again.
    if (a.kind() != b.kind())
        return false;
    if (auto* x = std::get_if<Ed25519PublicKey>(&a.backing_))
        return x->rawRepresentation() == std::get<Ed25519PublicKey>(b.backing_).rawRepresentation();
    if (auto* x = std::get_if<ECDSAPublicKey>(&a.backing_))
        return x->x963Representation() == std::get<ECDSAPublicKey>(b.backing_).x963Representation();
    // Kind::custom covers every added type, so the prefix is compared too: equal raw bytes under
    // two names are different keys.
    if (auto* x = std::get_if<RendoSSHPublicKey::Custom>(&a.backing_)) {
        const auto& y = std::get<RendoSSHPublicKey::Custom>(b.backing_);
        return x->value->publicKeyPrefix() == y.value->publicKeyPrefix() &&
               x->value->rawRepresentation() == y.value->rawRepresentation();
    }
    return std::get<RendoSSHCertifiedPublicKey>(a.backing_) ==
           std::get<RendoSSHCertifiedPublicKey>(b.backing_);
}

// Hashes the same parts that operator== compares, so equal keys hash alike as unordered containers
// require. A field added to one must be added to the other. Starting from the kind separates keys
// of different kinds that hold the same bytes.
std::size_t RendoSSHPublicKey::hashValue() const
{
    std::size_t h = static_cast<std::size_t>(kind());
    if (auto* x = std::get_if<Ed25519PublicKey>(&backing_))
        return combineHash(h, hashBytes(x->rawRepresentation()));
    if (auto* x = std::get_if<ECDSAPublicKey>(&backing_))
        return combineHash(h, hashBytes(x->x963Representation()));
    if (auto* x = std::get_if<Custom>(&backing_)) {
        h = combineHash(h, std::hash<std::string>{}(x->value->publicKeyPrefix()));
        return combineHash(h, hashBytes(x->value->rawRepresentation()));
    }
    return combineHash(h, std::get<RendoSSHCertifiedPublicKey>(backing_).hashValue());
}

} // namespace rendossh
