/*
 * Writes an SFTPMessage as one packet: a u32 length, a type byte and the payload. encode appends
 * to any buffer, with PayloadWriter supplying the fields of the message held in the variant, and
 * sets the length once the end is known. encodeInFront handles only WRITE and builds the same
 * bytes backwards from the data, in the free space ahead of it. The two must agree on the WRITE
 * layout, since the encoder stage picks either one.
 */
#include "Korvane/SFTP/SFTPMessageSerializer.h"

#include <stdexcept>

namespace korvane {

namespace {

using rendossh::ByteBuffer;
using M = SFTPMessage;

// Visitor with one overload for each kind of payload; it writes neither length nor type. The order
// of the calls is the wire order that decodeBody in the parser expects, so a change to one side
// needs the same change in the other.
struct PayloadWriter {
    ByteBuffer& out;

    void u32(std::uint32_t v) { out.writeInteger(v); }
    void u64(std::uint64_t v) { out.writeInteger(v); }
    void text(const std::string& s) { out.writeSSHString(std::string_view(s)); }
    void bytes(const ByteBuffer& b) { out.writeSSHString(b); }
    void attrs(const SFTPFileAttributes& a) { writeSFTPFileAttributes(out, a); }

    void operator()(const M::Initialize& m) { u32(m.version.rawValue()); }
    void operator()(const M::Version& m)
    {
        u32(m.version.rawValue());
        for (const auto& [name, data] : m.extensionData) {
            text(name);
            text(data);
        }
    }
    void operator()(const M::OpenFile& m)
    {
        u32(m.requestId);
        text(m.filePath);
        u32(m.pFlags.rawValue);
        attrs(m.attributes);
    }
    void operator()(const M::CloseFile& m)
    {
        u32(m.requestId);
        bytes(m.handle);
    }
    void operator()(const M::ReadFile& m)
    {
        u32(m.requestId);
        bytes(m.handle);
        u64(m.offset);
        u32(m.length);
    }
    void operator()(const M::WriteFile& m)
    {
        u32(m.requestId);
        bytes(m.handle);
        u64(m.offset);
        bytes(m.data);
    }
    void operator()(const M::Handle& m)
    {
        u32(m.requestId);
        bytes(m.handle);
    }
    void operator()(const M::Status& m)
    {
        u32(m.requestId);
        u32(m.errorCode.rawValue());
        text(m.message);
        text(m.languageTag);
    }
    void operator()(const M::FileData& m)
    {
        u32(m.requestId);
        bytes(m.data);
    }
    void operator()(const M::MkDir& m)
    {
        u32(m.requestId);
        text(m.filePath);
        attrs(m.attributes);
    }
    void operator()(const M::RmDir& m)
    {
        u32(m.requestId);
        text(m.filePath);
    }
    void operator()(const M::OpenDir& m)
    {
        u32(m.requestId);
        text(m.handle);
    }
    void operator()(const M::Stat& m)
    {
        u32(m.requestId);
        text(m.path);
    }
    void operator()(const M::FileStat& m)
    {
        u32(m.requestId);
        bytes(m.handle);
    }
    void operator()(const M::Remove& m)
    {
        u32(m.requestId);
        text(m.filename);
    }
    void operator()(const M::FileSetStat& m)
    {
        u32(m.requestId);
        bytes(m.handle);
        attrs(m.attributes);
    }
    void operator()(const M::SetStat& m)
    {
        u32(m.requestId);
        text(m.path);
        attrs(m.attributes);
    }
    void operator()(const M::Symlink& m)
    {
        u32(m.requestId);
        text(m.targetPath);
        text(m.linkPath);
    }
    void operator()(const M::Readlink& m)
    {
        u32(m.requestId);
        text(m.path);
    }
    void operator()(const M::LStat& m)
    {
        u32(m.requestId);
        text(m.path);
    }
    void operator()(const M::RealPath& m)
    {
        u32(m.requestId);
        text(m.path);
    }
    void operator()(const M::Name& m)
    {
        // Tested before anything is written because the count field is a u32; a longer list would
        // announce fewer entries than follow.
        if (m.components.size() > UINT32_MAX) {
            throw std::length_error("NAME list longer than a u32 can count");
        }
        u32(m.requestId);
        u32(m.count());
        for (const auto& c : m.components) {
            text(c.filename);
            text(c.longname);
            attrs(c.attributes);
        }
    }
    void operator()(const M::Attributes& m)
    {
        u32(m.requestId);
        attrs(m.attributes);
    }
    void operator()(const M::ReadDir& m)
    {
        u32(m.requestId);
        bytes(m.handle);
    }
    void operator()(const M::Rename& m)
    {
        u32(m.requestId);
        text(m.oldPath);
        text(m.newPath);
        // Written even when 0, although the parser also accepts a rename without this word.
        u32(m.flags);
    }
    void operator()(const M::Extended& m)
    {
        u32(m.requestId);
        text(m.request);
        // Raw bytes without a length prefix, because the parser takes everything up to the
        // packet's end as the data.
        out.writeBytes(m.data.readableBytesView());
    }
    void operator()(const M::ExtendedReply& m)
    {
        u32(m.requestId);
        out.writeBytes(m.data.readableBytesView());
    }
};

} // namespace

void SFTPMessageSerializer::encode(const SFTPMessage& message, ByteBuffer& out) const
{
    // The buffer may already hold earlier packets, so the length and the rollback are worked out
    // from this position rather than from 0.
    const std::size_t start = out.writerIndex();
    try {
        out.writeInteger<std::uint32_t>(0);
        out.writeInteger(static_cast<std::uint8_t>(message.messageType()));
        std::visit(PayloadWriter{out}, message.payload);
        // Leaves out the length field itself. A CLOSE with a 4-byte handle takes 4 + 1 + 4 + 4 + 4
        // = 17 bytes and announces 13.
        const std::size_t length = out.writerIndex() - start - 4;
        if (length > UINT32_MAX) {
            throw std::length_error("SFTP packet longer than a u32 can count");
        }
        out.setInteger(static_cast<std::uint32_t>(length), start);
    } catch (...) {
        // Drops the half-written packet, including its zero length, and keeps what stood before
        // it.
        out.moveWriterIndex(start);
        throw;
    }
}

std::optional<ByteBuffer> SFTPMessageSerializer::encodeInFront(SFTPMessage::WriteFile&& write) const
{
    const std::size_t header = writeHeaderLength(write.handle.readableBytes());
    ByteBuffer& data = write.data;
    const std::size_t length = data.readableBytes();
    // The reader index is the room available in front. A 4-byte handle needs a header of 29 bytes:
    // index 28 gives none, while index 29 puts the packet at 0. The second test keeps header plus
    // data within a u32.
    if (data.readerIndex() < header || length > UINT32_MAX - header)
        return std::nullopt;
    std::size_t at = data.readerIndex() - header;
    // The length covers all but its own four bytes: with a 29-byte header and 100 bytes of data it
    // is 125. These writes use absolute positions and must fill exactly the header bytes, or they
    // would leave a gap or run into the data.
    at += data.setInteger(static_cast<std::uint32_t>(header - 4 + length), at);
    at += data.setInteger(static_cast<std::uint8_t>(SFTPMessageType::write), at);
    at += data.setInteger(write.requestId, at);
    at += data.setSSHString(write.handle, at);
    at += data.setInteger(write.offset, at);
    data.setInteger(static_cast<std::uint32_t>(length), at);
    // Only now does the header become part of the readable bytes, joined to the data that follows
    // it.
    data.moveReaderIndex(data.readerIndex() - header);
    return std::move(data);
}

} // namespace korvane
