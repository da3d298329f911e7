/*
 * Cuts one packet off the front of a byte buffer and turns its body into the matching SFTPMessage.
 * decode checks the length, waits for the whole packet, consumes it and maps the type byte;
 * decodeBody then reads the fields in wire order through a BodyReader, which turns a short field
 * into an invalidPayload error carrying the packet's type. The body is a slice of exactly one
 * packet, so a wrong field length cannot reach into the next one. Bytes left after the last field
 * a message reads are ignored.
 */
#include "Korvane/SFTP/SFTPMessageParser.h"

#include "Korvane/SFTP/SFTPError.h"
#include "Korvane/SSHBufferHelpers.h"

namespace korvane {

namespace {

// Reads the fields of one packet body; any field that is not whole fails the packet.
class BodyReader {
public:
    BodyReader(rendossh::ByteBuffer& body, SFTPMessageType type) : body_(body), type_(type) {}

    template <class T> T integer() { return require(body_.readInteger<T>()); }
    std::string text() { return require(readSSHString(body_)); }
    // The string's bytes as sent: a path or a file name names its file by its bytes alone, whatever
    // its encoding; a repaired one would name another file.
    std::string rawText()
    {
        const auto view = bytes().readableBytesView();
        return std::string(view.begin(), view.end());
    }
    rendossh::ByteBuffer bytes() { return require(readSSHBuffer(body_)); }
    SFTPFileAttributes attributes() { return require(readSFTPFileAttributes(body_)); }
    std::size_t remaining() const { return body_.readableBytes(); }
    // Whatever is left of the body.
    rendossh::ByteBuffer rest() { return require(body_.readSlice(body_.readableBytes())); }
    [[noreturn]] void fail() const { throw SFTPError::invalidPayload(type_); }

private:
    // The one place where a missing value becomes an exception, which lets decodeBody read field
    // after field without checks. Earlier reads are not undone; the body is abandoned together
    // with the packet.
    template <class T> T require(std::optional<T> value) const
    {
        if (!value) {
            fail();
        }
        return std::move(*value);
    }

    // Held by reference: reads advance the caller's buffer, which must outlive this reader.
    rendossh::ByteBuffer& body_;
    SFTPMessageType type_;
};

// Each read moves the body forward, so the order of the statements is the packet layout and must
// match PayloadWriter in the serializer. Every type except initialize and version starts with the
// request number.
SFTPMessage decodeBody(SFTPMessageType type, rendossh::ByteBuffer& body)
{
    BodyReader r(body, type);
    using M = SFTPMessage;
    switch (type) {
    case SFTPMessageType::initialize:
        // Extension pairs after the version are dropped.
        return M::Initialize{SFTPProtocolVersion(r.integer<std::uint32_t>())};
    case SFTPMessageType::version: {
        M::Version message{SFTPProtocolVersion(r.integer<std::uint32_t>()), {}};
        // The pairs carry no count and run to the end of the body, so a name without its data
        // fails the packet.
        while (r.remaining() > 0) {
            auto name = r.text();
            auto data = r.text();
            message.extensionData.emplace_back(std::move(name), std::move(data));
        }
        return message;
    }
    case SFTPMessageType::openFile: {
        M::OpenFile m;
        m.requestId = r.integer<std::uint32_t>();
        m.filePath = r.rawText();
        m.pFlags = SFTPOpenFileFlags{r.integer<std::uint32_t>()};
        m.attributes = r.attributes();
        return m;
    }
    case SFTPMessageType::closeFile: {
        M::CloseFile m;
        m.requestId = r.integer<std::uint32_t>();
        m.handle = r.bytes();
        return m;
    }
    case SFTPMessageType::read: {
        M::ReadFile m;
        m.requestId = r.integer<std::uint32_t>();
        m.handle = r.bytes();
        m.offset = r.integer<std::uint64_t>();
        m.length = r.integer<std::uint32_t>();
        return m;
    }
    case SFTPMessageType::write: {
        M::WriteFile m;
        m.requestId = r.integer<std::uint32_t>();
        m.handle = r.bytes();
        m.offset = r.integer<std::uint64_t>();
        m.data = r.bytes();
        return m;
    }
    case SFTPMessageType::handle: {
        M::Handle m;
        m.requestId = r.integer<std::uint32_t>();
        m.handle = r.bytes();
        return m;
    }
    case SFTPMessageType::status: {
        const auto requestId = r.integer<std::uint32_t>();
        const SFTPStatusCode code(r.integer<std::uint32_t>());
        // Both strings are required: a body that ends after the code fails. They are read into
        // locals first because the evaluation order of constructor arguments in parentheses is not
        // fixed.
        auto message = r.text();
        auto languageTag = r.text();
        return M::Status(requestId, code, std::move(message), std::move(languageTag));
    }
    case SFTPMessageType::data: {
        M::FileData m;
        m.requestId = r.integer<std::uint32_t>();
        m.data = r.bytes();
        return m;
    }
    case SFTPMessageType::mkdir: {
        M::MkDir m;
        m.requestId = r.integer<std::uint32_t>();
        m.filePath = r.rawText();
        m.attributes = r.attributes();
        return m;
    }
    case SFTPMessageType::rmdir: {
        M::RmDir m;
        m.requestId = r.integer<std::uint32_t>();
        m.filePath = r.rawText();
        return m;
    }
    case SFTPMessageType::opendir: {
        M::OpenDir m;
        m.requestId = r.integer<std::uint32_t>();
        // This handle is a string, unlike the buffers in the other messages, and is read the way
        // paths are.
        m.handle = r.rawText();
        return m;
    }
    case SFTPMessageType::stat: {
        M::Stat m;
        m.requestId = r.integer<std::uint32_t>();
        m.path = r.rawText();
        return m;
    }
    case SFTPMessageType::fstat: {
        M::FileStat m;
        m.requestId = r.integer<std::uint32_t>();
        m.handle = r.bytes();
        return m;
    }
    case SFTPMessageType::remove: {
        M::Remove m;
        m.requestId = r.integer<std::uint32_t>();
        m.filename = r.rawText();
        return m;
    }
    case SFTPMessageType::fsetstat: {
        M::FileSetStat m;
        m.requestId = r.integer<std::uint32_t>();
        m.handle = r.bytes();
        m.attributes = r.attributes();
        return m;
    }
    case SFTPMessageType::setstat: {
        M::SetStat m;
        m.requestId = r.integer<std::uint32_t>();
        m.path = r.rawText();
        m.attributes = r.attributes();
        return m;
    }
    case SFTPMessageType::symlink: {
        M::Symlink m;
        m.requestId = r.integer<std::uint32_t>();
        // Target first, link second, as OpenSSH sends them. Swapping these lines would exchange
        // the two ends of the link.
        m.targetPath = r.rawText();
        m.linkPath = r.rawText();
        return m;
    }
    case SFTPMessageType::readlink: {
        M::Readlink m;
        m.requestId = r.integer<std::uint32_t>();
        m.path = r.rawText();
        return m;
    }
    case SFTPMessageType::lstat: {
        M::LStat m;
        m.requestId = r.integer<std::uint32_t>();
        m.path = r.rawText();
        return m;
    }
    case SFTPMessageType::realpath: {
        M::RealPath m;
        m.requestId = r.integer<std::uint32_t>();
        m.path = r.rawText();
        return m;
    }
    case SFTPMessageType::name: {
        M::Name m;
        m.requestId = r.integer<std::uint32_t>();
        // No space is reserved from this count: it is four bytes chosen by the sender and could
        // ask for billions of entries.
        const auto count = r.integer<std::uint32_t>();
        // Entries are taken as they come; a count larger than the body fails at the first missing one.
        std::size_t held = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            // Names name files only as the server's own bytes: a repaired one would name another.
            auto filename = r.rawText();
            auto longname = r.text();
            auto attributes = r.attributes();
            SFTPPathComponent entry(std::move(filename), std::move(longname), std::move(attributes));
            // Running estimate of the decoded size: the record itself, its text and its extended
            // attribute pairs. It is tested before the entry is stored, so the list never grows
            // past the limit of 8 MiB (2 * 4 MiB); a total of exactly that still passes. Counting
            // wire bytes instead would miss the records, which outweigh very short entries.
            held += sizeof(SFTPPathComponent) + entry.textBytes() +
                    entry.attributes.extendedData.size() * sizeof(SFTPFileAttributes::ExtendedMetadata);
            if (held > SFTPMessageParser::maximumNameBytes) {
                throw SFTPError::responseTooLarge();
            }
            m.components.push_back(std::move(entry));
        }
        return m;
    }
    case SFTPMessageType::attributes: {
        M::Attributes m;
        m.requestId = r.integer<std::uint32_t>();
        m.attributes = r.attributes();
        return m;
    }
    case SFTPMessageType::readdir: {
        M::ReadDir m;
        m.requestId = r.integer<std::uint32_t>();
        m.handle = r.bytes();
        return m;
    }
    // The flags are optional at the end of the body: with fewer than four bytes left they become
    // 0, and one to three stray bytes do not fail the packet.
    case SFTPMessageType::rename: {
        M::Rename m;
        m.requestId = r.integer<std::uint32_t>();
        m.oldPath = r.rawText();
        m.newPath = r.rawText();
        // Version 3 clients (OpenSSH's sftp among them) send no flags word.
        m.flags = r.remaining() >= 4 ? r.integer<std::uint32_t>() : 0;
        return m;
    }
    case SFTPMessageType::extended: {
        M::Extended m;
        m.requestId = r.integer<std::uint32_t>();
        m.request = r.text();
        // The remainder has no length prefix of its own; the packet's end marks where it stops. It
        // is kept undecoded because its layout depends on the request.
        m.data = r.rest();
        return m;
    }
    case SFTPMessageType::extendedReply: {
        M::ExtendedReply m;
        m.requestId = r.integer<std::uint32_t>();
        m.data = r.rest();
        return m;
    }
    }
    // Reached only by a type without a case above. Each type in the table behind sftpMessageType
    // has one now, so this catches a type added there but not here.
    throw SFTPError::invalidPayload(type);
}

} // namespace

std::optional<SFTPMessage> SFTPMessageParser::decode(rendossh::ByteBuffer& buffer) const
{
    // Only looks at the length without consuming it, so a call that finds too few bytes can be
    // repeated from the same position once more have arrived.
    const auto length = buffer.getInteger<std::uint32_t>(buffer.readerIndex());
    if (!length) {
        return std::nullopt;
    }
    // Checked before waiting for the body, otherwise a huge length would keep the caller gathering
    // bytes. Ruling out 0 also guarantees a type byte and keeps the subtraction of 1 below from
    // wrapping around.
    if (*length == 0 || *length > maximumPacketLength) {
        throw SFTPError::invalidPacketLength(*length);
    }
    // The length counts the type byte and the body but not its own four bytes. A length of 5 needs
    // 9 readable bytes: 4 of length, 1 of type and 4 of body. With 8 nothing is consumed.
    if (buffer.readableBytes() < 4 + static_cast<std::size_t>(*length)) {
        return std::nullopt;
    }
    buffer.moveReaderIndexForwardBy(4);
    const std::uint8_t typeByte = *buffer.readInteger<std::uint8_t>();
    // The whole packet is consumed before its type or fields are examined, so when either is
    // rejected the buffer already stands at the next packet.
    auto body = *buffer.readSlice(*length - 1);

    const auto type = sftpMessageType(typeByte);
    if (!type) {
        throw SFTPError::unknownMessage();
    }
    return decodeBody(*type, body);
}

std::vector<SFTPMessage> SFTPMessageParser::decodeLast(rendossh::ByteBuffer& buffer) const
{
    // An exception from decode discards this vector, so messages decoded ahead of a bad packet are
    // not returned. A caller that needs them must call decode packet by packet.
    std::vector<SFTPMessage> messages;
    while (auto message = decode(buffer)) {
        messages.push_back(std::move(*message));
    }
    return messages;
}

} // namespace korvane
