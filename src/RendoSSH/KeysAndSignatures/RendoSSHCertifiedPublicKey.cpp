/*
 * Holds, encodes, decodes and validates OpenSSH certificates. The fields live in a shared Storage
 * block that copies of a certificate have in common until a setter needs its own. Reading turns a
 * blob into fields, and writing rebuilds the blob from them; validate() checks the authority's
 * signature over those rebuilt bytes, so the reader and the writer must agree on every field. The
 * constructor and the key setters keep one rule throughout: neither the certified key nor the
 * signing key is itself a certificate.
 */
#include "RendoSSH/KeysAndSignatures/RendoSSHCertifiedPublicKey.h"

#include "RendoSSH/KeysAndSignatures/KeyHashing.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKey.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHSignature.h"
#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/UTF8Repair.h"

#include <algorithm>
#include <array>
#include <functional>

namespace rendossh {

// The fields of one certificate, in the order the constructor's aggregate initializer relies on.
// Several certificate objects may point at the same block, so writes have to go through
// mutableStorage().
struct RendoSSHCertifiedPublicKey::Storage {
    ByteBuffer nonce;
    std::uint64_t serial;
    CertificateType type;
    RendoSSHPublicKey key;
    std::string keyID;
    std::vector<std::string> validPrincipals;
    std::uint64_t validAfter;
    std::uint64_t validBefore;
    OptionMap criticalOptions;
    OptionMap extensions;
    RendoSSHPublicKey signatureKey;
    RendoSSHSignature signature;

    // Compares member by member, nonce and signature included, so two certificates for the same
    // key with different nonces are unequal. A field added above joins this comparison by itself
    // but has to be added to hashValue() by hand.
    friend bool operator==(const Storage&, const Storage&) = default;
};

namespace {

// Certificate name first, plain key name second. keyPrefix() searches by the second and
// baseKeyPrefixForKeyPrefix() by the first, so each name may appear only once for the two lookups
// to stay inverse.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> certificateNames = {{
    {"ssh-ed25519-cert-v01@openssh.com", "ssh-ed25519"},
    {"ecdsa-sha2-nistp256-cert-v01@openssh.com", "ecdsa-sha2-nistp256"},
    {"ecdsa-sha2-nistp384-cert-v01@openssh.com", "ecdsa-sha2-nistp384"},
    {"ecdsa-sha2-nistp521-cert-v01@openssh.com", "ecdsa-sha2-nistp521"},
}};

// Keeps certificates from nesting on either side. It takes both keys so that the constructor and
// the two key setters can share it, each setter pairing its new value with the stored other key.
void checkNotCertified(const RendoSSHPublicKey& key, const RendoSSHPublicKey& signatureKey)
{
    if (key.kind() == RendoSSHPublicKey::Kind::certified)
        throw RendoSSHError::invalidCertificate("Certificate may not use certified key as public key");
    if (signatureKey.kind() == RendoSSHPublicKey::Kind::certified)
        throw RendoSSHError::invalidCertificate("Certificate may not be signed by certified key");
}

// Writes one outer string holding name and data pairs. A non-empty value is wrapped twice: for
// "force-command" with the value "ls", the name takes 4 + 13 bytes, then comes a length of 6
// around a length of 2 and the two letters.
std::size_t writeOptionMap(ByteBuffer& buffer, const RendoSSHCertifiedPublicKey::OptionMap& map)
{
    // std::map iterates in ascending byte order of the names, as the format requires.
    return buffer.writeCompositeSSHString([&](ByteBuffer& body) {
        std::size_t n = 0;
        // Not a structured binding: clang before 16 cannot capture one in the lambda below.
        for (const auto& entry : map) {
            const std::string& name = entry.first;
            const std::string& value = entry.second;
            n += body.writeSSHString(std::string_view(name));
            // An option without a value, such as a plain flag, gets an empty data string with no
            // inner string in it. Wrapping it like the others would give four bytes of data
            // instead of none and so change the signed bytes.
            if (value.empty())
                n += body.writeSSHString(std::string_view());
            else
                n += body.writeCompositeSSHString(
                    [&](ByteBuffer& data) { return data.writeSSHString(std::string_view(value)); });
        }
        return n;
    });
}

// Undoes writeOptionMap() once the outer string has been removed. The buffer is taken by value, so
// reading it to the end leaves the caller's copy alone. Empty content gives an empty map, and a
// name that appears twice keeps its last value.
RendoSSHCertifiedPublicKey::OptionMap readOptionMap(ByteBuffer content)
{
    RendoSSHCertifiedPublicKey::OptionMap map;
    while (content.readableBytes() > 0) {
        auto name = content.readSSHStringAsString();
        auto data = content.readSSHString();
        // The outer length has already been satisfied, so running short here means the content is
        // malformed, not that more input is still to come; hence a throw and not an empty result.
        if (!name || !data)
            throw RendoSSHError::invalidSSHMessage("invalid encoding of certified key");
        std::string value;
        // Empty data means an option without a value, and there is no inner string to read.
        if (data->readableBytes() > 0) {
            auto inner = data->readSSHStringAsString();
            if (!inner)
                throw RendoSSHError::invalidSSHMessage("Invalid encoding of certificate map");
            value = std::move(*inner);
        }
        map.insert_or_assign(std::move(*name), std::move(value));
    }
    return map;
}

std::string inQuotes(const std::string& s)
{
    return "\"" + s + "\"";
}

// Prints an empty map as [:] to tell it from an empty list, and otherwise pairs in name order,
// such as ["a": "1", "b": ""].
std::string describeMap(const RendoSSHCertifiedPublicKey::OptionMap& map)
{
    if (map.empty())
        return "[:]";
    std::string out = "[";
    bool first = true;
    for (const auto& [k, v] : map) {
        if (!first)
            out += ", ";
        first = false;
        out += inQuotes(k) + ": " + inQuotes(v);
    }
    return out + "]";
}

} // namespace

// Raw values other than 1 and 2 can be held as well, since the reader accepts whatever number the
// blob carries; 7, for instance, prints as CertificateType(rawValue: 7).
std::string RendoSSHCertifiedPublicKey::CertificateType::description() const
{
    if (rawValue_ == 1)
        return "RendoSSHCertifiedPublicKey.CertificateType.user";
    if (rawValue_ == 2)
        return "RendoSSHCertifiedPublicKey.CertificateType.host";
    return "RendoSSHCertifiedPublicKey.CertificateType(rawValue: " + std::to_string(rawValue_) + ")";
}

RendoSSHCertifiedPublicKey::RendoSSHCertifiedPublicKey(
    ByteBuffer nonce, std::uint64_t serial, CertificateType type, RendoSSHPublicKey key, std::string keyID,
    std::vector<std::string> validPrincipals, std::uint64_t validAfter, std::uint64_t validBefore,
    OptionMap criticalOptions, OptionMap extensions, RendoSSHPublicKey signatureKey,
    RendoSSHSignature signature)
{
    // This must come before the moves below, which empty both keys.
    checkNotCertified(key, signatureKey);
    // The initializer is positional. Neighbouring fields of the same type, such as validAfter and
    // validBefore or the two option maps, would swap without a compile error if their order here
    // differed from Storage.
    storage_ = std::make_shared<Storage>(
        Storage{std::move(nonce), serial, type, std::move(key), std::move(keyID), std::move(validPrincipals),
                validAfter, validBefore, std::move(criticalOptions), std::move(extensions),
                std::move(signatureKey), std::move(signature)});
}

std::optional<RendoSSHCertifiedPublicKey> RendoSSHCertifiedPublicKey::from(const RendoSSHPublicKey& key)
{
    return key.certifiedKey();
}

// Gives the block that a setter may change. If another certificate shares it, this object first
// moves to a private copy, so the others keep their old values. A moved-from certificate has no
// block at all and must be assigned a new value before further use.
RendoSSHCertifiedPublicKey::Storage& RendoSSHCertifiedPublicKey::mutableStorage()
{
    if (storage_.use_count() > 1)
        storage_ = std::make_shared<Storage>(*storage_);
    return *storage_;
}

// The getters that return references point into the current block. After a setter, such a
// reference shows the new value if the block was not shared; if it was, it still refers to the old
// block, which lives only as long as another certificate holds it. Copy the value when it has to
// outlast a change.
const ByteBuffer& RendoSSHCertifiedPublicKey::nonce() const
{
    return storage_->nonce;
}
std::uint64_t RendoSSHCertifiedPublicKey::serial() const
{
    return storage_->serial;
}
RendoSSHCertifiedPublicKey::CertificateType RendoSSHCertifiedPublicKey::type() const
{
    return storage_->type;
}
const RendoSSHPublicKey& RendoSSHCertifiedPublicKey::key() const
{
    return storage_->key;
}
const std::string& RendoSSHCertifiedPublicKey::keyID() const
{
    return storage_->keyID;
}
const std::vector<std::string>& RendoSSHCertifiedPublicKey::validPrincipals() const
{
    return storage_->validPrincipals;
}
std::uint64_t RendoSSHCertifiedPublicKey::validAfter() const
{
    return storage_->validAfter;
}
std::uint64_t RendoSSHCertifiedPublicKey::validBefore() const
{
    return storage_->validBefore;
}
const RendoSSHCertifiedPublicKey::OptionMap& RendoSSHCertifiedPublicKey::criticalOptions() const
{
    return storage_->criticalOptions;
}
const RendoSSHCertifiedPublicKey::OptionMap& RendoSSHCertifiedPublicKey::extensions() const
{
    return storage_->extensions;
}
const RendoSSHPublicKey& RendoSSHCertifiedPublicKey::signatureKey() const
{
    return storage_->signatureKey;
}
const RendoSSHSignature& RendoSSHCertifiedPublicKey::signature() const
{
    return storage_->signature;
}

void RendoSSHCertifiedPublicKey::setNonce(ByteBuffer value)
{
    // Setters leave the stored signature as it is, so changing a signed field makes validate()
    // fail until a matching signature is set.
    mutableStorage().nonce = std::move(value);
}
void RendoSSHCertifiedPublicKey::setSerial(std::uint64_t value)
{
    mutableStorage().serial = value;
}
void RendoSSHCertifiedPublicKey::setType(CertificateType value)
{
    mutableStorage().type = value;
}
void RendoSSHCertifiedPublicKey::setKey(RendoSSHPublicKey value)
{
    // The certified key may never itself be a certificate.
    checkNotCertified(value, storage_->signatureKey);
    mutableStorage().key = std::move(value);
}
void RendoSSHCertifiedPublicKey::setKeyID(std::string value)
{
    mutableStorage().keyID = std::move(value);
}
void RendoSSHCertifiedPublicKey::setValidPrincipals(std::vector<std::string> value)
{
    mutableStorage().validPrincipals = std::move(value);
}
void RendoSSHCertifiedPublicKey::setValidAfter(std::uint64_t value)
{
    mutableStorage().validAfter = value;
}
void RendoSSHCertifiedPublicKey::setValidBefore(std::uint64_t value)
{
    mutableStorage().validBefore = value;
}
void RendoSSHCertifiedPublicKey::setCriticalOptions(OptionMap value)
{
    mutableStorage().criticalOptions = std::move(value);
}
void RendoSSHCertifiedPublicKey::setExtensions(OptionMap value)
{
    mutableStorage().extensions = std::move(value);
}
void RendoSSHCertifiedPublicKey::setSignatureKey(RendoSSHPublicKey value)
{
    // Checking before mutableStorage() means that a refused key leaves the certificate unchanged
    // and causes no copy.
    checkNotCertified(storage_->key, value);
    mutableStorage().signatureKey = std::move(value);
}
void RendoSSHCertifiedPublicKey::setSignature(RendoSSHSignature value)
{
    mutableStorage().signature = std::move(value);
}

std::string RendoSSHCertifiedPublicKey::keyPrefix() const
{
    const std::string base = storage_->key.keyPrefix();
    for (const auto& [certificate, plain] : certificateNames)
        if (plain == base)
            return std::string(certificate);
    return base;
}

// Matches the full name exactly; a plain name such as "ssh-ed25519" gives nothing.
std::optional<std::string>
RendoSSHCertifiedPublicKey::baseKeyPrefixForKeyPrefix(std::string_view certificateKeyPrefix)
{
    for (const auto& [certificate, plain] : certificateNames)
        if (certificate == certificateKeyPrefix)
            return std::string(plain);
    return std::nullopt;
}

// Uses the certified key, not the authority's, and looks at neither the validity window nor the
// principals. Whether the certificate itself is acceptable is decided by validate().
bool RendoSSHCertifiedPublicKey::isValidSignature(const RendoSSHSignature& signature,
                                                  std::span<const std::uint8_t> data) const
{
    return storage_->key.isValidSignature(signature, data);
}

// Rebuilds the exact bytes the authority signed. Order, integer widths and the empty reserved
// string are all part of what the signature covers, so any change here makes existing certificates
// fail. writeCertifiedKey() uses the same bytes as the front of the blob.
std::size_t writeCertificateSignedBytes(ByteBuffer& buffer, const RendoSSHCertifiedPublicKey& c)
{
    std::size_t n = buffer.writeSSHString(std::string_view(c.keyPrefix()));
    n += buffer.writeSSHString(c.nonce());
    // The key goes in without its own type name, because the certificate name at the start already
    // implies it.
    n += writePublicKeyWithoutPrefix(buffer, c.key());
    n += buffer.writeInteger<std::uint64_t>(c.serial());
    n += buffer.writeInteger<std::uint32_t>(c.type().rawValue());
    n += buffer.writeSSHString(std::string_view(c.keyID()));
    // The principals form a list inside one outer string, so an empty list is still written, as a
    // string of length zero.
    n += buffer.writeCompositeSSHString([&](ByteBuffer& body) {
        std::size_t m = 0;
        for (const auto& principal : c.validPrincipals())
            m += body.writeSSHString(std::string_view(principal));
        return m;
    });
    n += buffer.writeInteger<std::uint64_t>(c.validAfter());
    n += buffer.writeInteger<std::uint64_t>(c.validBefore());
    n += writeOptionMap(buffer, c.criticalOptions());
    n += writeOptionMap(buffer, c.extensions());
    n += buffer.writeSSHString(std::string_view()); // reserved
    // Unlike the certified key, the signing key carries its type name, since nothing earlier in
    // the blob says what kind it is.
    n += buffer.writeCompositeSSHString(
        [&](ByteBuffer& body) { return writeSSHHostKey(body, c.signatureKey()); });
    return n;
}

// The signature comes last, in a string of its own, directly after the bytes it covers.
std::size_t writeCertifiedKey(ByteBuffer& buffer, const RendoSSHCertifiedPublicKey& certificate)
{
    std::size_t n = writeCertificateSignedBytes(buffer, certificate);
    return n + buffer.writeCompositeSSHString(
                   [&](ByteBuffer& body) { return writeSSHSignature(body, certificate.signature()); });
}

// Expects the type name to have been read already and passed in as keyPrefix. Input that ends
// early gives an empty result, so the caller can try again with more bytes; an unknown name or
// malformed content inside a complete field throws.
std::optional<RendoSSHCertifiedPublicKey> readCertifiedKeyWithoutKeyPrefix(ByteBuffer& buffer,
                                                                           std::string_view keyPrefix)
{
    auto base = RendoSSHCertifiedPublicKey::baseKeyPrefixForKeyPrefix(keyPrefix);
    if (!base)
        throw RendoSSHError::unknownPublicKey(repairedUTF8(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(keyPrefix.data()), keyPrefix.size())));
    return rewindOnNilOrError(buffer, [&](ByteBuffer& b) -> std::optional<RendoSSHCertifiedPublicKey> {
        auto nonce = b.readSSHString();
        if (!nonce)
            return std::nullopt;
        // The plain name found above selects how the key fields are parsed, since the blob does
        // not repeat it here.
        auto key = readPublicKeyWithoutPrefixForIdentifier(b, *base);
        if (!key)
            return std::nullopt;
        auto serial = b.readInteger<std::uint64_t>();
        // From here each field is read only if the one before it was, so the first failure empties
        // all that follow. Testing signatureBlob alone therefore proves that every optional in the
        // chain holds a value.
        auto type = serial ? b.readInteger<std::uint32_t>() : std::nullopt;
        auto keyID = type ? b.readSSHStringAsString() : std::nullopt;
        auto principals = keyID ? b.readSSHString() : std::nullopt;
        auto validAfter = principals ? b.readInteger<std::uint64_t>() : std::nullopt;
        auto validBefore = validAfter ? b.readInteger<std::uint64_t>() : std::nullopt;
        auto critical = validBefore ? b.readSSHString() : std::nullopt;
        auto extensions = critical ? b.readSSHString() : std::nullopt;
        // Read only to step past it; the content is not kept, and the writer puts an empty string
        // in its place.
        auto reserved = extensions ? b.readSSHString() : std::nullopt;
        auto signatureKeyBlob = reserved ? b.readSSHString() : std::nullopt;
        auto signatureBlob = signatureKeyBlob ? b.readSSHString() : std::nullopt;
        if (!signatureBlob)
            return std::nullopt;

        // All outer fields are present by now, so the failures below mean bad content and throw
        // instead of asking for more input.
        std::vector<std::string> validPrincipals;
        while (principals->readableBytes() > 0) {
            auto principal = principals->readSSHStringAsString();
            if (!principal)
                throw RendoSSHError::invalidSSHMessage("invalid encoding of certified key");
            validPrincipals.push_back(std::move(*principal));
        }
        auto criticalOptions = readOptionMap(std::move(*critical));
        auto extensionMap = readOptionMap(std::move(*extensions));
        // A certificate signed by a certificate is refused before that one is read: reading it
        // first would let a blob nest certificates as deep as it is long, one call level each.
        if (auto signatureKeyType = ByteBuffer(*signatureKeyBlob).readSSHString();
            signatureKeyType && signatureKeyType->readableString().ends_with("-cert-v01@openssh.com"))
            throw RendoSSHError::invalidCertificate("Certificate may not be signed by certified key");
        auto signatureKey = readSSHHostKey(*signatureKeyBlob);
        if (!signatureKey)
            throw RendoSSHError::invalidSSHMessage("invalid encoding of certified key");
        auto signature = readSSHSignature(*signatureBlob);
        if (!signature)
            throw RendoSSHError::invalidSSHMessage("invalid encoding of certified key");
        return RendoSSHCertifiedPublicKey(std::move(*nonce), *serial,
                                          RendoSSHCertifiedPublicKey::CertificateType(*type), std::move(*key),
                                          std::move(*keyID), std::move(validPrincipals), *validAfter,
                                          *validBefore, std::move(criticalOptions), std::move(extensionMap),
                                          std::move(*signatureKey), std::move(*signature));
    });
}

// Each check throws on failure, so a normal return means that all of them passed. The returned
// options have only had their names checked; acting on their values is left to the caller.
RendoSSHCertifiedPublicKey::OptionMap
RendoSSHCertifiedPublicKey::validate(std::string_view principal, CertificateType type,
                                     const std::vector<RendoSSHPublicKey>& allowedAuthoritySigningKeys,
                                     const std::vector<std::string>& acceptableCriticalOptions,
                                     std::optional<std::chrono::system_clock::time_point> now) const
{
    const Storage& s = *storage_;
    // The signing key is matched against the caller's list before its signature is looked at,
    // since any key can sign a certificate of its own making. An empty list refuses every
    // certificate.
    if (std::find(allowedAuthoritySigningKeys.begin(), allowedAuthoritySigningKeys.end(), s.signatureKey) ==
        allowedAuthoritySigningKeys.end())
        throw RendoSSHError::invalidCertificate(
            "Certificate was not signed by one of the allowed principals");

    // The signed bytes are encoded again from the fields, because the blob that was read is not
    // kept.
    ByteBuffer signedBytes = ByteBuffer::withCapacity(2048);
    writeCertificateSignedBytes(signedBytes, *this);
    if (!s.signatureKey.isValidSignature(s.signature, signedBytes))
        throw RendoSSHError::invalidCertificate("Signature is not valid for this certificate");

    if (!(s.type == type))
        throw RendoSSHError::invalidCertificate("Certificate is of unexpected type");

    // An empty principal list puts no limit on the name, as the certificate format defines.
    // Otherwise one entry has to equal the given principal exactly, with no patterns or case
    // folding.
    if (!s.validPrincipals.empty() &&
        std::find(s.validPrincipals.begin(), s.validPrincipals.end(), principal) == s.validPrincipals.end())
        throw RendoSSHError::invalidCertificate("Certificate is not valid for this principal");

    // Whole seconds compare exactly against the integer bounds: after <= now < before holds for the
    // real time exactly when it holds for its floor.
    const auto since = (now ? *now : std::chrono::system_clock::now()).time_since_epoch();
    // floor rounds down where a plain duration_cast rounds towards zero: half a second before the
    // epoch becomes -1 and is refused, not 0.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since).count();
    const std::uint64_t nowSeconds = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
    // The start is inclusive and the end exclusive. At 1000.7 seconds nowSeconds is 1000, so
    // validAfter 1000 passes, validBefore 1000 fails and validBefore 1001 passes. Times before the
    // epoch are refused outright, as the unsigned bounds cannot express them.
    if (seconds < 0 || s.validAfter > nowSeconds || nowSeconds >= s.validBefore)
        throw RendoSSHError::invalidCertificate("Certificate is no longer valid");

    // One name missing from the caller's list refuses the whole certificate, because a critical
    // option that goes unenforced would lift a restriction the authority set. Extensions are not
    // checked here and have to be read through extensions().
    for (const auto& [name, value] : s.criticalOptions) {
        (void)value;
        if (std::find(acceptableCriticalOptions.begin(), acceptableCriticalOptions.end(), name) ==
            acceptableCriticalOptions.end())
            throw RendoSSHError::invalidCertificate("Unsupported critical option present");
    }
    return s.criticalOptions;
}

// Gives the nonce only as a byte count. Strings are put in quotes but not escaped, so the text is
// for people to read and not for parsing.
std::string RendoSSHCertifiedPublicKey::debugDescription() const
{
    const Storage& s = *storage_;
    std::string principals = "[";
    for (std::size_t i = 0; i < s.validPrincipals.size(); ++i)
        principals += (i ? ", " : "") + inQuotes(s.validPrincipals[i]);
    principals += "]";
    std::string nonceText = std::to_string(s.nonce.readableBytes()) + " bytes";
    std::string text = "RendoSSHCertifiedPublicKey(";
    // The array size is fixed at 12, so a new field needs both an entry and a larger count.
    const std::array<std::pair<const char*, std::string>, 12> fields = {{
        {"nonce", nonceText},
        {"serial", std::to_string(s.serial)},
        {"type", s.type.description()},
        {"key", s.key.description()},
        {"keyID", inQuotes(s.keyID)},
        {"validPrincipals", principals},
        {"validAfter", std::to_string(s.validAfter)},
        {"validBefore", std::to_string(s.validBefore)},
        {"criticalOptions", describeMap(s.criticalOptions)},
        {"extensions", describeMap(s.extensions)},
        {"signatureKey", s.signatureKey.description()},
        {"signature", s.signature.description()},
    }};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        text += "    ";
        text += fields[i].first;
        text += ": ";
        text += fields[i].second;
        if (i + 1 < fields.size())
            text += ",";
    }
    text += ")";
    return text;
}

// Copies that still share a block are equal without looking at the fields; otherwise Storage
// compares them one by one.
bool operator==(const RendoSSHCertifiedPublicKey& a, const RendoSSHCertifiedPublicKey& b)
{
    return a.storage_ == b.storage_ || *a.storage_ == *b.storage_;
}

// Mixes in every field that equality compares, so equal certificates hash alike. Order counts for
// the principals, just as it does when the vectors are compared. In the option maps the value's
// hash is shifted by one bit before the XOR, as an option whose name and value were the same text
// would otherwise always contribute zero.
std::size_t RendoSSHCertifiedPublicKey::hashValue() const
{
    const Storage& s = *storage_;
    std::size_t h = s.nonce.hashValue();
    h = combineHash(h, std::hash<std::uint64_t>{}(s.serial));
    h = combineHash(h, s.type.rawValue());
    h = combineHash(h, s.key.hashValue());
    h = combineHash(h, std::hash<std::string>{}(s.keyID));
    for (const auto& p : s.validPrincipals)
        h = combineHash(h, std::hash<std::string>{}(p));
    h = combineHash(h, std::hash<std::uint64_t>{}(s.validAfter));
    h = combineHash(h, std::hash<std::uint64_t>{}(s.validBefore));
    // std::map iterates in name order, so equal maps hash alike whatever order they were filled in.
    for (const auto* map : {&s.criticalOptions, &s.extensions})
        for (const auto& [k, v] : *map)
            h = combineHash(h, std::hash<std::string>{}(k) ^ (std::hash<std::string>{}(v) << 1));
    h = combineHash(h, s.signatureKey.hashValue());
    return combineHash(h, s.signature.hashValue());
}

} // namespace rendossh
