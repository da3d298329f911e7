/*
 * Produces the debug texts of SFTP messages. SFTPMessage visits the record it holds, takes the
 * type from the record's static id, and puts the case name before the record's own text. Records
 * with a request id start with it in braces, so a request and its reply can be matched in a log.
 * File contents appear only as a byte count, while paths and names go in byte for byte, without
 * escaping.
 */
#include "Korvane/SFTP/SFTPMessage.h"

#include "Korvane/SFTP/SFTPHandleDebugDescription.h"

namespace korvane {

namespace {

// Built by appending: GCC 12 takes a literal put before a short string for a copy without bound
// and warns (-Wstringop-overflow) where nothing overflows.
std::string braced(std::uint32_t requestId)
{
    // Request 7 gives "{7}".
    std::string text = "{";
    text += std::to_string(requestId);
    text += '}';
    return text;
}

} // namespace

std::string SFTPMessage::Initialize::debugDescription() const
{
    return "(version: " + version.debugDescription() + ")";
}

std::string SFTPMessage::Version::debugDescription() const
{
    std::string names;
    // Only the extension names are listed; their data is left out.
    for (const auto& [name, data] : extensionData) {
        if (!names.empty()) {
            names += ", ";
        }
        names += name;
    }
    std::string text = "(";
    text += version.debugDescription();
    text += ", extensions: [";
    text += names;
    text += "])";
    return text;
}

std::string SFTPMessage::OpenFile::debugDescription() const
{
    return braced(requestId) + "('" + filePath + "', flags: " + pFlags.debugDescription() +
           ", attrs: " + attributes.debugDescription() + ")";
}

std::string SFTPMessage::CloseFile::debugDescription() const
{
    return braced(requestId) + "(" + sftpHandleDebugDescription(handle) + ")";
}

std::string SFTPMessage::ReadFile::debugDescription() const
{
    return braced(requestId) + "(" + sftpHandleDebugDescription(handle) + ", " + std::to_string(length) +
           " bytes from " + std::to_string(offset) + ")";
}

std::string SFTPMessage::WriteFile::debugDescription() const
{
    // Shows how much is written and where, never the bytes themselves, so the text stays short for
    // large writes.
    return braced(requestId) + "(" + sftpHandleDebugDescription(handle) + ", <" +
           std::to_string(data.readableBytes()) + " bytes> to " + std::to_string(offset) + ")";
}

std::string SFTPMessage::Handle::debugDescription() const
{
    return braced(requestId) + "(" + sftpHandleDebugDescription(handle) + ")";
}

std::string SFTPMessage::Status::debugDescription() const
{
    // The language tag stands before the message, separated by '#'. This is also the text that
    // what() returns.
    return braced(requestId) + "(code: " + errorCode.debugDescription() + ", " + languageTag + "#'" +
           message + "')";
}

// The text is built anew on each call, so it follows later changes to the public fields. It is
// kept in a member because the returned pointer must outlive the call; the next call may
// invalidate an earlier pointer.
const char* SFTPMessage::Status::what() const noexcept
{
    // Building the text allocates and may throw, and an exception leaving a noexcept function
    // would end the program. The fallback is a literal, which needs no memory.
    try {
        whatText_ = debugDescription();
    } catch (...) {
        return "SFTP status";
    }
    return whatText_.c_str();
}

std::string SFTPMessage::FileData::debugDescription() const
{
    return braced(requestId) + "(<" + std::to_string(data.readableBytes()) + " bytes>)";
}

std::string SFTPMessage::MkDir::debugDescription() const
{
    return braced(requestId) + "('" + filePath + "', attrs: " + attributes.debugDescription() + ")";
}

std::string SFTPMessage::RmDir::debugDescription() const
{
    return braced(requestId) + "('" + filePath + "')";
}

std::string SFTPMessage::OpenDir::debugDescription() const
{
    // Quoted like a path, because that is what this field holds.
    return braced(requestId) + "('" + handle + "')";
}

std::string SFTPMessage::Stat::debugDescription() const
{
    return braced(requestId) + "('" + path + "')";
}

std::string SFTPMessage::FileStat::debugDescription() const
{
    return braced(requestId) + "(" + sftpHandleDebugDescription(handle) + ")";
}

std::string SFTPMessage::Remove::debugDescription() const
{
    return braced(requestId) + "(" + filename + ")";
}

std::string SFTPMessage::FileSetStat::debugDescription() const
{
    // Shows the handle buffer's indices and counts, not its bytes in hex as CloseFile and FileStat
    // do.
    return braced(requestId) + "(" + byteBufferDebugDescription(handle) + "," + attributes.debugDescription();
}

std::string SFTPMessage::SetStat::debugDescription() const
{
    return braced(requestId) + "(" + path + "," + attributes.debugDescription();
}

std::string SFTPMessage::Symlink::debugDescription() const
{
    return braced(requestId) + "(" + targetPath + "," + linkPath;
}

std::string SFTPMessage::Readlink::debugDescription() const
{
    return braced(requestId) + "(" + path;
}

std::string SFTPMessage::LStat::debugDescription() const
{
    return braced(requestId) + "('" + path + "')";
}

std::string SFTPMessage::RealPath::debugDescription() const
{
    return braced(requestId) + "('" + path + "')";
}

std::string SFTPMessage::Name::path() const
{
    std::string joined;
    for (size_t i = 0; i < components.size(); ++i) {
        // Tests the position and not whether the text is still empty, so an empty first name keeps
        // its separator: "" and "a" give "/a". "usr" and "lib" give "usr/lib", and no components
        // give an empty string.
        if (i > 0) {
            joined += "/";
        }
        joined += components[i].filename;
    }
    return joined;
}

std::string SFTPMessage::Name::debugDescription() const
{
    return braced(requestId) + "('" + std::to_string(components.size()) + "', components)";
}

std::string SFTPMessage::Attributes::debugDescription() const
{
    return braced(requestId) + "('" + attributes.debugDescription() + "'";
}

std::string SFTPMessage::ReadDir::debugDescription() const
{
    return braced(requestId) + "('" + byteBufferDebugDescription(handle) + "'";
}

std::string SFTPMessage::Rename::debugDescription() const
{
    return braced(requestId) + "(" + oldPath + "," + newPath + "," + std::to_string(flags) + ")";
}

std::string SFTPMessage::Extended::debugDescription() const
{
    // Unlike an ExtendedReply, the data is shown in full as hex.
    return braced(requestId) + "(" + request + ",'" + sftpHandleDebugDescription(data) + "')";
}

std::string SFTPMessage::ExtendedReply::debugDescription() const
{
    return braced(requestId) + "(<" + std::to_string(data.readableBytes()) + " bytes>)";
}

SFTPMessageType SFTPMessage::messageType() const
{
    // The lambda sees the record as a const reference, and a reference type has no members to
    // name, so decay_t strips it before id is read.
    return std::visit([](const auto& record) { return std::decay_t<decltype(record)>::id; }, payload);
}

std::string SFTPMessage::debugDescription() const
{
    // This compiles only while each record type in Payload has a debugDescription(), so a new kind
    // needs one.
    return std::string(caseName(messageType())) +
           std::visit([](const auto& record) { return record.debugDescription(); }, payload);
}

} // namespace korvane
