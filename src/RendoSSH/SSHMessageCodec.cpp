/*
 * Turns a packet payload into an SSHMessage and an SSHMessage back into payload bytes. Reading
 * starts in readSSHMessage, which takes the number byte and lets readBody pick a reader for the
 * rest; a reader gives nothing when a field is short and throws when complete input is
 * unacceptable, and in both cases readSSHMessage winds the reader index back to the number.
 * Writing goes through writeSSHMessage, which visits the message's variant, puts the number first
 * and adds up the bytes written. Channel and global request bodies are left to the layout
 * functions called from both sides. A change to a message's fields has to be made in its reader
 * and its writer together.
 */
#include "RendoSSH/SSHMessageCodec.h"

#include "RendoSSH/RendoSSHAlgorithms.h"
#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/SSHConnectionMessageLayouts.h"

#include <algorithm>
#include <stdexcept>

namespace rendossh {

namespace {

using M = SSHMessage;

// Each read is attempted only if the one before it succeeded, so the last optional answers for the
// whole chain. With a reason and a description but no tag, tag is empty and the result is nothing;
// with no reason, neither string is tried. The other readers here use the same chain.
std::optional<M::DisconnectMessage> readDisconnectMessage(ByteBuffer& b)
{
    auto reason = b.readInteger<std::uint32_t>();
    auto description = reason ? b.readSSHStringAsString() : std::nullopt;
    auto tag = description ? b.readSSHStringAsString() : std::nullopt;
    if (!tag)
        return std::nullopt;
    return M::DisconnectMessage{*reason, std::move(*description), std::move(*tag)};
}

std::optional<M::DebugMessage> readDebugMessage(ByteBuffer& b)
{
    auto always = b.readInteger<std::uint8_t>();
    auto message = always ? b.readSSHStringAsString() : std::nullopt;
    auto language = message ? b.readSSHStringAsString() : std::nullopt;
    if (!language)
        return std::nullopt;
    // Any non-zero byte counts as true, so a flag of 2 reads the same as 1. The flags in the other
    // messages are read this way too.
    return M::DebugMessage{*always != 0, std::move(*message), std::move(*language)};
}

// Reads a 16-byte cookie, ten name lists, a flag byte and a four-byte reserved field. With every
// list empty, each still takes its four-byte length, so the shortest body is 16 + 40 + 1 + 4 = 61
// bytes.
std::optional<M::KeyExchangeMessage> readKeyExchangeMessage(ByteBuffer& b)
{
    auto cookie = b.readSlice(16);
    if (!cookie)
        return std::nullopt;
    M::KeyExchangeMessage m;
    m.cookie = std::move(*cookie);
    // This is the wire order, and the list in writeSSHMessage must keep to it. The members share
    // one type, so swapping two of them would still compile and would quietly exchange, say, the
    // client's and the server's ciphers.
    for (auto* list :
         {&m.keyExchangeAlgorithms, &m.serverHostKeyAlgorithms, &m.encryptionAlgorithmsClientToServer,
          &m.encryptionAlgorithmsServerToClient, &m.macAlgorithmsClientToServer,
          &m.macAlgorithmsServerToClient, &m.compressionAlgorithmsClientToServer,
          &m.compressionAlgorithmsServerToClient, &m.languagesClientToServer, &m.languagesServerToClient}) {
        auto names = b.readAlgorithms();
        if (!names)
            return std::nullopt;
        *list = std::move(*names);
    }
    auto follows = b.readInteger<std::uint8_t>();
    // Reserved for a future extension (RFC 4253 section 7.1): whatever it holds, it is passed over,
    // as OpenSSH passes it over. The exchange hash takes the message's bytes as received.
    auto reserved = follows ? b.readInteger<std::uint32_t>() : std::nullopt;
    // An absent flag leaves reserved empty as well, so this one test covers both reads, and the
    // dereference of follows below depends on it.
    if (!reserved)
        return std::nullopt;
    m.firstKexPacketFollows = *follows != 0;
    // receivedPayload is not set here: readBody fills it, since it knows where the message's
    // number byte stands.
    return m;
}

// Takes the three outer strings first and then parses the host key and the signature, each from
// its own string, so that neither parse can run on into the next field. A key or signature that is
// cut short inside a complete string also gives nothing, which SSHPacketParser reports as an
// invalid packet format.
std::optional<M::KeyExchangeECDHReplyMessage> readKeyExchangeECDHReplyMessage(ByteBuffer& b)
{
    auto hostKeyBlob = b.readSSHString();
    auto publicKey = hostKeyBlob ? b.readSSHString() : std::nullopt;
    auto signatureBlob = publicKey ? b.readSSHString() : std::nullopt;
    if (!signatureBlob)
        return std::nullopt;
    auto hostKey = readSSHHostKey(*hostKeyBlob);
    if (!hostKey)
        return std::nullopt;
    auto signature = readSSHSignature(*signatureBlob);
    if (!signature)
        return std::nullopt;
    return M::KeyExchangeECDHReplyMessage{std::move(*hostKey), std::move(*publicKey), std::move(*signature)};
}

// A name passes if it is in either list, the known public key names or the host key algorithms.
// This says only that the name is recognised; whether a given key fits it is settled afterwards by
// keyServesAlgorithm, which needs the parsed key.
bool isKnownAlgorithm(const std::string& name)
{
    auto known = RendoSSHPublicKey::knownAlgorithms();
    if (std::find(known.begin(), known.end(), name) != known.end())
        return true;
    auto signing = RendoSSHAlgorithms::hostKeyAlgorithms();
    return std::find(signing.begin(), signing.end(), name) != signing.end();
}

// Reads the user name, service and method name, then the fields that belong to that method.
// SSHPacketParser refuses a payload with bytes left over, so every branch has to read past all of
// its fields, even those it does not keep. A method that is not handled still gives a message,
// marked Unsupported, instead of an error.
std::optional<M::UserAuthRequestMessage> readUserAuthRequestMessage(ByteBuffer& b)
{
    using R = M::UserAuthRequestMessage;
    auto username = b.readSSHStringAsString();
    auto service = username ? b.readSSHStringAsString() : std::nullopt;
    auto method = service ? b.readSSHStringAsString() : std::nullopt;
    if (!method)
        return std::nullopt;
    // The request starts out as None, so the "none" method, which has no further fields, can
    // return it as it is; the other branches replace the method.
    R request{std::move(*username), std::move(*service), R::None{}};
    if (*method == "none")
        return request;
    if (*method == "password") {
        // Zero means that one string follows, the password. Anything else means that two follow,
        // the old password and the new one.
        auto change = b.readInteger<std::uint8_t>();
        if (!change)
            return std::nullopt;
        if (*change != 0) {
            // A password change, which no server here offers: refused with a failure, and neither
            // the old password nor the new one is kept.
            if (!b.readSSHString() || !b.readSSHString())
                return std::nullopt;
            request.method = R::Unsupported{"password change"};
            return request;
        }
        auto password = b.readSSHStringAsString();
        if (!password)
            return std::nullopt;
        request.method = R::Password{std::move(*password)};
        return request;
    }
    if (*method == "keyboard-interactive") {
        // The language and submethods are read to get past them and are not kept.
        // writeUserAuthRequestMessage sends both as empty strings.
        auto language = b.readSSHStringAsString();
        auto submethods = language ? b.readSSHStringAsString() : std::nullopt;
        if (!submethods)
            return std::nullopt;
        request.method = R::KeyboardInteractive{std::make_shared<KeyboardInteractiveMethod>()};
        return request;
    }
    if (*method == "publickey") {
        // The flag tells whether a signature comes after the key blob. Without one the client is
        // asking whether the key would be accepted, and USERAUTH_PK_OK is the positive answer (RFC
        // 4252 section 7).
        auto hasSignature = b.readInteger<std::uint8_t>();
        auto algorithm = hasSignature ? b.readSSHString() : std::nullopt;
        auto keyBlob = algorithm ? b.readSSHString() : std::nullopt;
        if (!keyBlob)
            return std::nullopt;
        const std::string algorithmName = algorithm->readableString();
        // The blob of an unrecognised algorithm is not parsed. Its signature, if the flag
        // announces one, is still read past, since bytes left behind would turn a request that can
        // be refused into a malformed packet.
        if (!isKnownAlgorithm(algorithmName)) {
            if (*hasSignature != 0 && !b.readSSHString())
                return std::nullopt;
            request.method = R::PublicKeyAuthType{R::PublicKeyAuthType::Unknown{}};
            return request;
        }
        auto key = readSSHHostKey(*keyBlob);
        if (!key)
            return std::nullopt;
        // The algorithm name and the key blob are separate fields and can disagree, for instance a
        // recognised name in front of a key of another type. Every field was present, so this is
        // an error and not the empty result that means a short message.
        if (!RendoSSHAlgorithms::keyServesAlgorithm(*key, algorithmName))
            throw RendoSSHError::invalidSSHMessage("algorithm and key mismatch in user auth request");
        std::optional<RendoSSHSignature> signature;
        if (*hasSignature != 0) {
            auto signatureBlob = b.readSSHString();
            if (!signatureBlob)
                return std::nullopt;
            // Stays empty when the flag was zero. The writer derives the flag from this same
            // optional, so a query and a signed request each keep their form.
            signature = readSSHSignature(*signatureBlob);
            if (!signature)
                return std::nullopt;
        }
        R::PublicKeyAuthType::Known known{std::move(*key), std::move(signature)};
        // The name is stored only where it differs from the key's own prefix, as when an RSA key
        // with the prefix ssh-rsa is offered under rsa-sha2-256. The test goes through known.key
        // because key has been moved from by now.
        if (algorithmName != known.key.keyPrefix())
            known.algorithm = algorithmName;
        request.method = R::PublicKeyAuthType{std::move(known)};
        return request;
    }
    // "hostbased" and anything else: its fields are of no use here and are passed over whole.
    b.moveReaderIndex(b.writerIndex());
    // The method's name is kept, though its fields are dropped.
    request.method = R::Unsupported{*method};
    return request;
}

std::optional<M::UserAuthFailureMessage> readUserAuthFailureMessage(ByteBuffer& b)
{
    auto names = b.readAlgorithms();
    auto partial = names ? b.readInteger<std::uint8_t>() : std::nullopt;
    if (!partial)
        return std::nullopt;
    return M::UserAuthFailureMessage{std::move(*names), *partial != 0};
}

std::optional<M::UserAuthBannerMessage> readUserAuthBannerMessage(ByteBuffer& b)
{
    auto message = b.readSSHStringAsString();
    auto tag = message ? b.readSSHStringAsString() : std::nullopt;
    if (!tag)
        return std::nullopt;
    return M::UserAuthBannerMessage{std::move(*message), std::move(*tag)};
}

// Reads the algorithm name and key blob of a PK_OK. An unrecognised algorithm throws here, before
// the blob is parsed, whereas readUserAuthRequestMessage turns it into an Unknown key and goes on.
std::optional<M::UserAuthPKOKMessage> readUserAuthPKOKMessage(ByteBuffer& b)
{
    auto algorithm = b.readSSHString();
    auto keyBlob = algorithm ? b.readSSHString() : std::nullopt;
    if (!keyBlob)
        return std::nullopt;
    const std::string algorithmName = algorithm->readableString();
    if (!isKnownAlgorithm(algorithmName))
        throw RendoSSHError::invalidSSHMessage("unsupported key type in PK_OK");
    auto key = readSSHHostKey(*keyBlob);
    if (!key)
        return std::nullopt;
    if (!RendoSSHAlgorithms::keyServesAlgorithm(*key, algorithmName))
        throw RendoSSHError::invalidSSHMessage("inconsistent key type");
    M::UserAuthPKOKMessage ok{std::move(*key)};
    // Same rule as in the request: the algorithm is recorded only when it is not simply the key's
    // prefix.
    if (algorithmName != ok.key.keyPrefix())
        ok.algorithm = algorithmName;
    return ok;
}

// Reads three strings and a count, then that many pairs of prompt and echo flag. A count of 0 is
// valid and leaves the prompts empty.
std::optional<M::UserAuthInfoRequestMessage> readUserAuthInfoRequestMessage(ByteBuffer& b)
{
    auto name = b.readSSHStringAsString();
    auto instruction = name ? b.readSSHStringAsString() : std::nullopt;
    auto language = instruction ? b.readSSHStringAsString() : std::nullopt;
    auto count = language ? b.readInteger<std::uint32_t>() : std::nullopt;
    if (!count)
        return std::nullopt;
    M::UserAuthInfoRequestMessage m{std::move(*name), std::move(*instruction), std::move(*language), {}};
    // Prompts are appended as they arrive; the count never sizes an allocation.
    for (std::uint32_t i = 0; i < *count; ++i) {
        // A count larger than the body can fill ends here: with a count of 3 and two prompts
        // present, the third pass finds no string and the whole message gives nothing, the two
        // prompts being discarded.
        auto prompt = b.readSSHStringAsString();
        auto echo = prompt ? b.readInteger<std::uint8_t>() : std::nullopt;
        if (!echo)
            return std::nullopt;
        m.prompts.push_back({std::move(*prompt), *echo != 0});
    }
    return m;
}

// The count is followed by that many strings. The first missing one ends the loop, so a huge count
// costs no more passes than the body has strings, plus one.
std::optional<M::UserAuthInfoResponseMessage> readUserAuthInfoResponseMessage(ByteBuffer& b)
{
    auto count = b.readInteger<std::uint32_t>();
    if (!count)
        return std::nullopt;
    M::UserAuthInfoResponseMessage m;
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto response = b.readSSHStringAsString();
        if (!response)
            return std::nullopt;
        m.responses.push_back(std::move(*response));
    }
    return m;
}

// Lifts a reader's own record type into SSHMessage and passes an empty result through, so that
// each reader can return its plain record and readBody one common type.
template <class Record> std::optional<SSHMessage> wrap(std::optional<Record> record)
{
    if (!record)
        return std::nullopt;
    return SSHMessage(std::move(*record));
}

// Grows one extension at a time: the count is the peer's word, not an allocation size.
std::optional<M::ExtensionInfoMessage> readExtensionInfoMessage(ByteBuffer& b)
{
    auto count = b.readInteger<std::uint32_t>();
    if (!count)
        return std::nullopt;
    M::ExtensionInfoMessage m;
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto name = b.readSSHStringAsString();
        // The value stays as raw bytes, because its format depends on the extension; the name
        // alone is read as text.
        auto value = name ? b.readSSHString() : std::nullopt;
        if (!value)
            return std::nullopt;
        m.extensions.push_back({std::move(*name), std::move(*value)});
    }
    return m;
}

// Picks the reader for a message number. On entry b stands just past the number byte, while start
// is the index of that byte itself, needed for the key exchange message. On an empty result or an
// exception the reader index may be left midway; readSSHMessage restores it.
std::optional<SSHMessage> readBody(ByteBuffer& b, std::uint8_t number, bool expectingKeyboardInteractive,
                                   std::size_t start)
{
    switch (number) {
    case 7:
        return wrap(readExtensionInfoMessage(b));
    case 1:
        return wrap(readDisconnectMessage(b));
    case 2: {
        // Whatever follows the number is taken, as OpenSSH never reads an IGNORE's body: some peers
        // send bytes without the string's length (paramiko's keep-alive does). The string's
        // contents when it fills the body exactly, the bytes as they are otherwise.
        auto body = *b.readSlice(b.readableBytes());
        // The string is tried on a copy, so body keeps its reader index and can still be returned
        // whole. The bytes 00 00 00 02 61 62 give the data "ab"; with one more byte at the end,
        // the string no longer fills the body and all seven bytes are kept as the data.
        auto copy = body;
        auto data = copy.readSSHString();
        if (data && copy.readableBytes() == 0)
            return SSHMessage(M::IgnoreMessage{std::move(*data)});
        return SSHMessage(M::IgnoreMessage{std::move(body)});
    }
    case 3: {
        auto sequence = b.readInteger<std::uint32_t>();
        return sequence ? std::optional<SSHMessage>(M::UnimplementedMessage{*sequence}) : std::nullopt;
    }
    case 4:
        return wrap(readDebugMessage(b));
    case 5:
    case 6: {
        auto service = b.readSSHStringAsString();
        if (!service)
            return std::nullopt;
        // Both messages carry a single service name, so the number is what tells a request from an
        // acceptance.
        if (number == 5)
            return SSHMessage(M::ServiceRequestMessage{std::move(*service)});
        return SSHMessage(M::ServiceAcceptMessage{std::move(*service)});
    }
    case 20: {
        auto m = readKeyExchangeMessage(b);
        if (!m)
            return std::nullopt;
        // The slice runs from the number byte to the end of the reserved field. With start at 5
        // and all lists empty, the reader index is now 67 and the slice is 62 bytes, the number
        // and the 61 after it. It must be taken after the read, which is what fixes its end.
        m->receivedPayload = b.getSlice(start, b.readerIndex() - start);
        return SSHMessage(std::move(*m));
    }
    case 21:
        return SSHMessage(M::NewKeysMessage{});
    case 30: {
        auto key = b.readSSHString();
        return key ? std::optional<SSHMessage>(M::KeyExchangeECDHInitMessage{std::move(*key)}) : std::nullopt;
    }
    case 31:
        return wrap(readKeyExchangeECDHReplyMessage(b));
    case 50:
        return wrap(readUserAuthRequestMessage(b));
    case 51:
        return wrap(readUserAuthFailureMessage(b));
    case 52:
        return SSHMessage(M::UserAuthSuccessMessage{});
    case 53:
        return wrap(readUserAuthBannerMessage(b));
    case 60:
        // Numbers from 60 are reused by each authentication method (RFC 4252 section 6), so the
        // bytes cannot tell which message this is, and the caller's flag decides. With the wrong
        // flag, a prompt's name would be taken for an algorithm name and its instruction for a key
        // blob.
        if (expectingKeyboardInteractive)
            return wrap(readUserAuthInfoRequestMessage(b));
        return wrap(readUserAuthPKOKMessage(b));
    case 61:
        return wrap(readUserAuthInfoResponseMessage(b));
    case 80:
        return wrap(readGlobalRequestMessage(b));
    case 81:
        // The form of the reply data depends on the request being answered, which is not known
        // here, so all that is left is kept raw. No data at all is valid.
        return SSHMessage(M::RequestSuccessMessage{*b.readSlice(b.readableBytes())});
    case 82:
        return SSHMessage(M::RequestFailureMessage{});
    case 90:
        return wrap(readChannelOpenMessage(b));
    case 91:
        return wrap(readChannelOpenConfirmationMessage(b));
    case 92:
        return wrap(readChannelOpenFailureMessage(b));
    case 93:
        return wrap(readChannelWindowAdjustMessage(b));
    case 94:
        return wrap(readChannelDataMessage(b));
    case 95:
        return wrap(readChannelExtendedDataMessage(b));
    case 96:
    case 97:
    case 99:
    case 100: {
        // These four messages have the same body, one channel number, and are read together before
        // the number picks the type.
        auto recipient = b.readInteger<std::uint32_t>();
        if (!recipient)
            return std::nullopt;
        switch (number) {
        case 96:
            return SSHMessage(M::ChannelEOFMessage{*recipient});
        case 97:
            return SSHMessage(M::ChannelCloseMessage{*recipient});
        case 99:
            return SSHMessage(M::ChannelSuccessMessage{*recipient});
        // Stands for 100, the one number left from the outer labels. Another label added to that
        // group needs its own case here, or it would come out as a channel failure.
        default:
            return SSHMessage(M::ChannelFailureMessage{*recipient});
        }
    }
    case 98:
        return wrap(readChannelRequestMessage(b));
    default:
        // Thrown rather than returned as nothing, so that the caller can tell an unknown number
        // from a short message. SSHPacketParser catches it and hands on an UnrecognizedMessage
        // with this number.
        throw SSHMessage::ParsingError::unknownType(number);
    }
}

// Puts the whole key inside one SSH string, the form the readers expect: they take the string
// first and parse the key from its contents. writeCompositeSignature does the same for a
// signature.
std::size_t writeCompositeKey(ByteBuffer& b, const RendoSSHPublicKey& key)
{
    return b.writeCompositeSSHString([&](ByteBuffer& body) { return writeSSHHostKey(body, key); });
}

std::size_t writeCompositeSignature(ByteBuffer& b, const RendoSSHSignature& signature)
{
    return b.writeCompositeSSHString([&](ByteBuffer& body) { return writeSSHSignature(body, signature); });
}

// Writes the request's fields after the message number, which writeSSHMessage has already put
// down, and returns the bytes added without that number.
std::size_t writeUserAuthRequestMessage(ByteBuffer& b, const M::UserAuthRequestMessage& m)
{
    using R = M::UserAuthRequestMessage;
    std::size_t n =
        b.writeSSHString(std::string_view(m.username)) + b.writeSSHString(std::string_view(m.service));
    if (auto* p = std::get_if<R::PublicKeyAuthType>(&m.method)) {
        n += b.writeSSHString(std::string_view("publickey"));
        // Callers never write an unknown public key; there is nothing of it to write.
        const auto& known = std::get<R::PublicKeyAuthType::Known>(p->value);
        // The flag comes from the optional itself, so it cannot disagree with whether a signature
        // is written below.
        n += b.writeSSHBoolean(known.signature.has_value());
        n += b.writeSSHString(std::string_view(known.algorithmName()));
        n += writeCompositeKey(b, known.key);
        if (known.signature)
            n += writeCompositeSignature(b, *known.signature);
    } else if (auto* pw = std::get_if<R::Password>(&m.method)) {
        n += b.writeSSHString(std::string_view("password"));
        // False marks a plain login and not a password change; on reading, it leads to the branch
        // that expects a single password string.
        n += b.writeSSHBoolean(false);
        n += b.writeSSHString(pw->password.view());
    } else if (std::holds_alternative<R::Unsupported>(m.method)) {
        throw std::logic_error("an unsupported user-auth request is never written");
    } else if (std::holds_alternative<R::KeyboardInteractive>(m.method)) {
        n += b.writeSSHString(std::string_view("keyboard-interactive"));
        // The language and the submethods, both empty. They cannot be left out, since the reader
        // gives nothing unless both strings are there.
        n += b.writeSSHString(std::string_view());
        n += b.writeSSHString(std::string_view());
    } else {
        // Whatever matched no branch above goes out as "none", so a new method type needs a branch
        // of its own before this one.
        n += b.writeSSHString(std::string_view("none"));
    }
    return n;
}

} // namespace

// Keeps the number in the error for the catcher to use. std::to_string takes the byte as an
// integer, so type 200 reads as "200" in the text and not as a character.
SSHMessage::ParsingError SSHMessage::ParsingError::unknownType(std::uint8_t type)
{
    return ParsingError(Kind::unknownType, type, "unknown SSH message type " + std::to_string(type));
}

std::optional<SSHMessage::ChannelExtendedDataMessage::Code>
SSHMessage::ChannelExtendedDataMessage::codeFromRawValue(std::uint32_t rawValue)
{
    // Code 1, standard error, is the one value with a name here; 0, 2 and the rest give nothing.
    if (rawValue == 1)
        return Code::stdErr;
    return std::nullopt;
}

// Compares the fields and leaves out receivedPayload, which is filled on reading. A message built
// locally can thus equal the same message read from the wire.
bool operator==(const SSHMessage::KeyExchangeMessage& a, const SSHMessage::KeyExchangeMessage& b)
{
    return a.cookie == b.cookie && a.keyExchangeAlgorithms == b.keyExchangeAlgorithms &&
           a.serverHostKeyAlgorithms == b.serverHostKeyAlgorithms &&
           a.encryptionAlgorithmsClientToServer == b.encryptionAlgorithmsClientToServer &&
           a.encryptionAlgorithmsServerToClient == b.encryptionAlgorithmsServerToClient &&
           a.macAlgorithmsClientToServer == b.macAlgorithmsClientToServer &&
           a.macAlgorithmsServerToClient == b.macAlgorithmsServerToClient &&
           a.compressionAlgorithmsClientToServer == b.compressionAlgorithmsClientToServer &&
           a.compressionAlgorithmsServerToClient == b.compressionAlgorithmsServerToClient &&
           a.languagesClientToServer == b.languagesClientToServer &&
           a.languagesServerToClient == b.languagesServerToClient &&
           a.firstKexPacketFollows == b.firstKexPacketFollows;
}

std::optional<SSHMessage> readSSHMessage(ByteBuffer& buffer, bool expectingKeyboardInteractive)
{
    // Remembered before anything is read, as the place to return to and as the start that readBody
    // gets for the key exchange payload.
    const std::size_t start = buffer.readerIndex();
    auto number = buffer.readInteger<std::uint8_t>();
    if (!number)
        return std::nullopt;
    try {
        auto message = readBody(buffer, *number, expectingKeyboardInteractive, start);
        // A reader may have taken several fields before one fell short. Going back to the number
        // byte lets the caller try again from the start once more bytes are there.
        if (!message)
            buffer.moveReaderIndex(start);
        return message;
    } catch (...) {
        // Errors restore the index too, then go on unchanged, so that SSHPacketParser still sees
        // the original ParsingError type and its number.
        buffer.moveReaderIndex(start);
        throw;
    }
}

std::size_t writeEncryptablePayload(ByteBuffer& buffer, const RendoSSHEncryptablePayload& payload)
{
    return writeSSHMessage(buffer, payload.message);
}

// Chooses the fields at compile time from the type held in the variant. A type without a branch
// compiles all the same and goes out as its number alone, which is right for the messages named at
// the end and wrong for a new one that has fields.
std::size_t writeSSHMessage(ByteBuffer& b, const SSHMessage& message)
{
    return std::visit(
        [&](const auto& m) -> std::size_t {
            using T = std::decay_t<decltype(m)>;
            // The identification line is text with no message number, so it has to be handled
            // before the number is dereferenced below.
            if constexpr (std::is_same_v<T, M::Version>) {
                return b.writeString(m.text) + b.writeString("\r\n");
            } else if constexpr (std::is_same_v<T, M::UnrecognizedMessage>) {
                // Only ever received; nothing of it was kept to write.
                throw std::logic_error("an unrecognized message is never written");
            } else {
                // The number is the first byte and is counted in the result: an UNIMPLEMENTED
                // message comes to 1 + 4 = 5 bytes.
                std::size_t n = b.writeInteger<std::uint8_t>(*message.messageNumber());
                if constexpr (std::is_same_v<T, M::DisconnectMessage>) {
                    n += b.writeInteger<std::uint32_t>(m.reason) +
                         b.writeSSHString(std::string_view(m.description)) +
                         b.writeSSHString(std::string_view(m.tag));
                } else if constexpr (std::is_same_v<T, M::IgnoreMessage>) {
                    // The data goes out as a proper string even if it was received as bare bytes,
                    // so such a message is not repeated byte for byte: three bare bytes become 4 +
                    // 3 = 7 after the number.
                    n += b.writeSSHString(m.data);
                } else if constexpr (std::is_same_v<T, M::UnimplementedMessage>) {
                    n += b.writeInteger<std::uint32_t>(m.sequenceNumber);
                } else if constexpr (std::is_same_v<T, M::DebugMessage>) {
                    n += b.writeSSHBoolean(m.alwaysDisplay) + b.writeSSHString(std::string_view(m.message)) +
                         b.writeSSHString(std::string_view(m.language));
                } else if constexpr (std::is_same_v<T, M::ServiceRequestMessage> ||
                                     std::is_same_v<T, M::ServiceAcceptMessage>) {
                    n += b.writeSSHString(std::string_view(m.service));
                } else if constexpr (std::is_same_v<T, M::KeyExchangeMessage>) {
                    n += b.writeBuffer(m.cookie);
                    // Must list the members in the order readKeyExchangeMessage fills them, for
                    // the reason given there.
                    for (const auto* list :
                         {&m.keyExchangeAlgorithms, &m.serverHostKeyAlgorithms,
                          &m.encryptionAlgorithmsClientToServer, &m.encryptionAlgorithmsServerToClient,
                          &m.macAlgorithmsClientToServer, &m.macAlgorithmsServerToClient,
                          &m.compressionAlgorithmsClientToServer, &m.compressionAlgorithmsServerToClient,
                          &m.languagesClientToServer, &m.languagesServerToClient})
                        n += b.writeAlgorithms(*list);
                    n += b.writeSSHBoolean(m.firstKexPacketFollows) + b.writeInteger<std::uint32_t>(0);
                } else if constexpr (std::is_same_v<T, M::KeyExchangeECDHInitMessage>) {
                    n += b.writeSSHString(m.publicKey);
                } else if constexpr (std::is_same_v<T, M::KeyExchangeECDHReplyMessage>) {
                    n += writeCompositeKey(b, m.hostKey);
                    n += b.writeSSHString(m.publicKey);
                    n += writeCompositeSignature(b, m.signature);
                } else if constexpr (std::is_same_v<T, M::UserAuthRequestMessage>) {
                    n += writeUserAuthRequestMessage(b, m);
                } else if constexpr (std::is_same_v<T, M::UserAuthFailureMessage>) {
                    n += b.writeAlgorithms(m.authentications) + b.writeSSHBoolean(m.partialSuccess);
                } else if constexpr (std::is_same_v<T, M::UserAuthBannerMessage>) {
                    n += b.writeSSHString(std::string_view(m.message)) +
                         b.writeSSHString(std::string_view(m.languageTag));
                } else if constexpr (std::is_same_v<T, M::UserAuthPKOKMessage>) {
                    // The name comes from algorithmName() and not from the algorithm field, which
                    // the reader leaves unset when the key's prefix already says it.
                    n += b.writeSSHString(std::string_view(m.algorithmName()));
                    n += writeCompositeKey(b, m.key);
                } else if constexpr (std::is_same_v<T, M::UserAuthInfoRequestMessage>) {
                    n += b.writeSSHString(std::string_view(m.name)) +
                         b.writeSSHString(std::string_view(m.instruction)) +
                         b.writeSSHString(std::string_view(m.languageTag));
                    // The count is taken from the vector that the loop then walks, so the two
                    // always agree. The responses and the extensions below are written in the same
                    // way.
                    n += b.writeInteger<std::uint32_t>(static_cast<std::uint32_t>(m.prompts.size()));
                    for (const auto& p : m.prompts)
                        n += b.writeSSHString(std::string_view(p.prompt)) + b.writeSSHBoolean(p.echo);
                } else if constexpr (std::is_same_v<T, M::UserAuthInfoResponseMessage>) {
                    n += b.writeInteger<std::uint32_t>(static_cast<std::uint32_t>(m.responses.size()));
                    for (const auto& r : m.responses)
                        n += b.writeSSHString(r.view());
                } else if constexpr (std::is_same_v<T, M::GlobalRequestMessage>) {
                    n += writeGlobalRequestMessage(b, m);
                } else if constexpr (std::is_same_v<T, M::RequestSuccessMessage>) {
                    // Written without a length in front, because the reader takes everything up to
                    // the end of the payload as the data.
                    n += b.writeBuffer(m.buffer);
                } else if constexpr (std::is_same_v<T, M::ChannelOpenMessage>) {
                    n += writeChannelOpenMessage(b, m);
                } else if constexpr (std::is_same_v<T, M::ChannelOpenConfirmationMessage>) {
                    n += writeChannelOpenConfirmationMessage(b, m);
                } else if constexpr (std::is_same_v<T, M::ChannelOpenFailureMessage>) {
                    n += writeChannelOpenFailureMessage(b, m);
                } else if constexpr (std::is_same_v<T, M::ChannelWindowAdjustMessage>) {
                    n += writeChannelWindowAdjustMessage(b, m);
                } else if constexpr (std::is_same_v<T, M::ChannelDataMessage>) {
                    n += writeChannelDataMessage(b, m);
                } else if constexpr (std::is_same_v<T, M::ChannelExtendedDataMessage>) {
                    n += writeChannelExtendedDataMessage(b, m);
                } else if constexpr (std::is_same_v<T, M::ChannelEOFMessage> ||
                                     std::is_same_v<T, M::ChannelCloseMessage> ||
                                     std::is_same_v<T, M::ChannelSuccessMessage> ||
                                     std::is_same_v<T, M::ChannelFailureMessage>) {
                    n += b.writeInteger<std::uint32_t>(m.recipientChannel);
                } else if constexpr (std::is_same_v<T, M::ChannelRequestMessage>) {
                    n += writeChannelRequestMessage(b, m);
                } else if constexpr (std::is_same_v<T, M::ExtensionInfoMessage>) {
                    n += b.writeInteger<std::uint32_t>(static_cast<std::uint32_t>(m.extensions.size()));
                    for (const auto& extension : m.extensions)
                        n += b.writeSSHString(std::string_view(extension.name)) +
                             b.writeSSHString(extension.value);
                }
                // NewKeys, UserAuthSuccess, RequestFailure: the number alone.
                return n;
            }
        },
        message.value);
}

} // namespace rendossh
