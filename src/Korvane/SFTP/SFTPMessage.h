/*
 * Models an SFTP message as a variant with one plain record type per kind. A message is built
 * straight from a record, and code then branches on messageType() or is() before reaching the
 * fields through as(). The type is not stored beside the payload but taken from the held record's
 * id, so the two cannot disagree. Apart from the two version messages, each record has a request
 * id, which in SFTP a reply repeats from its request. A new kind needs a record with id and
 * debugDescription(), and a place in Payload.
 */
#pragma once

#include "Korvane/SFTP/SFTPFileAttributes.h"
#include "Korvane/SFTP/SFTPMessageType.h"
#include "Korvane/SFTP/SFTPOpenFileFlags.h"
#include "Korvane/SFTP/SFTPPathComponent.h"
#include "Korvane/SFTP/SFTPProtocolVersion.h"
#include "Korvane/SFTP/SFTPStatusCode.h"
#include "RendoSSH/ByteBuffer.h"

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace korvane {

// One SFTP version 3 message: 26 kinds, each with its payload record. Every record names its own
// type (`id`) and has a debug text; handles and data are byte buffers that may share storage with
// the packet they came in. Paths and file names hold their bytes exactly as they came, whatever
// their encoding; only messages and long names are text (invalid UTF-8 replaced).
class SFTPMessage {
public:
    // The client's opening message. It has no request id, since the version exchange comes before
    // any numbered request.
    struct Initialize {
        static constexpr SFTPMessageType id = SFTPMessageType::initialize;
        SFTPProtocolVersion version = SFTPProtocolVersion::v3;
        std::string debugDescription() const;
        friend bool operator==(const Initialize&, const Initialize&) = default;
    };
    // The server's answer to Initialize, likewise without a request id.
    struct Version {
        static constexpr SFTPMessageType id = SFTPMessageType::version;
        SFTPProtocolVersion version = SFTPProtocolVersion::v3;
        // A list and not a map, so order and repeated names survive, and both count in comparison.
        std::vector<std::pair<std::string, std::string>> extensionData;
        std::string debugDescription() const;
        friend bool operator==(const Version&, const Version&) = default;
    };
    // Answered by a Handle on success and by a Status on failure.
    struct OpenFile {
        static constexpr SFTPMessageType id = SFTPMessageType::openFile;
        std::uint32_t requestId = 0;
        std::string filePath;
        SFTPOpenFileFlags pFlags;
        // In SFTP these apply to a file that the open creates; a default value sends no
        // attributes.
        SFTPFileAttributes attributes;
        std::string debugDescription() const;
        friend bool operator==(const OpenFile&, const OpenFile&) = default;
    };
    struct CloseFile {
        static constexpr SFTPMessageType id = SFTPMessageType::closeFile;
        std::uint32_t requestId = 0;
        // Bytes chosen by the server, to be sent back exactly as they came in its Handle reply.
        rendossh::ByteBuffer handle;
        std::string debugDescription() const;
        friend bool operator==(const CloseFile&, const CloseFile&) = default;
    };
    // The answer is a FileData, or a Status at the end of the file or on an error. The data may be
    // shorter than asked for, so a caller goes on from the offset plus what it received.
    struct ReadFile {
        static constexpr SFTPMessageType id = SFTPMessageType::read;
        std::uint32_t requestId = 0;
        rendossh::ByteBuffer handle;
        // Each request names its own position, so there is no shared file cursor and several reads
        // can be under way at once.
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
        std::string debugDescription() const;
        friend bool operator==(const ReadFile&, const ReadFile&) = default;
    };
    // Answered by a Status, with success reported as the ok code.
    struct WriteFile {
        static constexpr SFTPMessageType id = SFTPMessageType::write;
        std::uint32_t requestId = 0;
        rendossh::ByteBuffer handle;
        std::uint64_t offset = 0;
        rendossh::ByteBuffer data;
        std::string debugDescription() const;
        friend bool operator==(const WriteFile&, const WriteFile&) = default;
    };
    // The reply to both OpenFile and OpenDir. The bytes do not say which, so the caller must
    // remember.
    struct Handle {
        static constexpr SFTPMessageType id = SFTPMessageType::handle;
        std::uint32_t requestId = 0;
        rendossh::ByteBuffer handle;
        std::string debugDescription() const;
        friend bool operator==(const Handle&, const Handle&) = default;
    };
    // Also an error value: a request that the server refuses fails with its status reply, and the
    // error's text is the debug text.
    struct Status : std::exception {
        static constexpr SFTPMessageType id = SFTPMessageType::status;
        std::uint32_t requestId = 0;
        // A default Status therefore reports success; an error must set the code.
        SFTPStatusCode errorCode = SFTPStatusCode::ok;
        std::string message;
        std::string languageTag;

        Status() = default;
        Status(std::uint32_t requestId, SFTPStatusCode errorCode, std::string message,
               std::string languageTag)
            : requestId(requestId), errorCode(errorCode), message(std::move(message)),
              languageTag(std::move(languageTag))
        {}
        // Written out so that whatText_ is not copied: it is scratch space that what() refills.
        // Declaring this also leaves the class without a move constructor, so moving a Status
        // copies it.
        Status(const Status& other)
            : std::exception(other), requestId(other.requestId), errorCode(other.errorCode),
              message(other.message), languageTag(other.languageTag)
        {}
        // Leaves whatText_ as it was, which does no harm because what() rebuilds it before
        // returning it. The base class is skipped, since it has nothing to carry over.
        Status& operator=(const Status& other)
        {
            requestId = other.requestId;
            errorCode = other.errorCode;
            message = other.message;
            languageTag = other.languageTag;
            return *this;
        }
        std::string debugDescription() const;
        const char* what() const noexcept override;
        // Cannot be defaulted as in the other records, because std::exception has no operator==.
        // whatText_ is left out, so having called what() does not make two equal replies differ.
        friend bool operator==(const Status& a, const Status& b)
        {
            return a.requestId == b.requestId && a.errorCode == b.errorCode && a.message == b.message &&
                   a.languageTag == b.languageTag;
        }

    private:
        // Mutable because what() is const but needs somewhere to keep the text it points to.
        mutable std::string whatText_;
    };
    // The reply to ReadFile. It does not repeat the offset, so the request id is what ties the
    // bytes to their place in the file.
    struct FileData {
        static constexpr SFTPMessageType id = SFTPMessageType::data;
        std::uint32_t requestId = 0;
        rendossh::ByteBuffer data;
        std::string debugDescription() const;
        friend bool operator==(const FileData&, const FileData&) = default;
    };
    // Answered by a Status. The attributes are those wanted for the new directory.
    struct MkDir {
        static constexpr SFTPMessageType id = SFTPMessageType::mkdir;
        std::uint32_t requestId = 0;
        std::string filePath;
        SFTPFileAttributes attributes;
        std::string debugDescription() const;
        friend bool operator==(const MkDir&, const MkDir&) = default;
    };
    struct RmDir {
        static constexpr SFTPMessageType id = SFTPMessageType::rmdir;
        std::uint32_t requestId = 0;
        std::string filePath;
        std::string debugDescription() const;
        friend bool operator==(const RmDir&, const RmDir&) = default;
    };
    // `handle` holds the directory's path, not a handle.
    struct OpenDir {
        static constexpr SFTPMessageType id = SFTPMessageType::opendir;
        std::uint32_t requestId = 0;
        std::string handle;
        std::string debugDescription() const;
        friend bool operator==(const OpenDir&, const OpenDir&) = default;
    };
    // Follows symbolic links and describes the target; LStat describes the link itself. Both are
    // answered by Attributes, or by a Status on failure.
    struct Stat {
        static constexpr SFTPMessageType id = SFTPMessageType::stat;
        std::uint32_t requestId = 0;
        std::string path;
        std::string debugDescription() const;
        friend bool operator==(const Stat&, const Stat&) = default;
    };
    // Like Stat, but for an open handle, so it does not depend on the path still naming the same
    // file.
    struct FileStat {
        static constexpr SFTPMessageType id = SFTPMessageType::fstat;
        std::uint32_t requestId = 0;
        rendossh::ByteBuffer handle;
        std::string debugDescription() const;
        friend bool operator==(const FileStat&, const FileStat&) = default;
    };
    // Removes a file; directories go through RmDir.
    struct Remove {
        static constexpr SFTPMessageType id = SFTPMessageType::remove;
        std::uint32_t requestId = 0;
        std::string filename;
        std::string debugDescription() const;
        friend bool operator==(const Remove&, const Remove&) = default;
    };
    // Changes the attributes of an open file. Only the fields present are sent, so absent ones ask
    // for no change.
    struct FileSetStat {
        static constexpr SFTPMessageType id = SFTPMessageType::fsetstat;
        std::uint32_t requestId = 0;
        rendossh::ByteBuffer handle;
        SFTPFileAttributes attributes;
        std::string debugDescription() const;
        friend bool operator==(const FileSetStat&, const FileSetStat&) = default;
    };
    // The same change as FileSetStat, but addressed by path.
    struct SetStat {
        static constexpr SFTPMessageType id = SFTPMessageType::setstat;
        std::uint32_t requestId = 0;
        std::string path;
        SFTPFileAttributes attributes;
        std::string debugDescription() const;
        friend bool operator==(const SetStat&, const SetStat&) = default;
    };
    // The target comes first on the wire, as OpenSSH's sftp and sftp-server lay it out (the
    // opposite of the draft's order, which no common server follows): "ln -s TARGET LINK" sends
    // TARGET, then LINK.
    struct Symlink {
        static constexpr SFTPMessageType id = SFTPMessageType::symlink;
        std::uint32_t requestId = 0;
        std::string targetPath;
        std::string linkPath;
        std::string debugDescription() const;
        friend bool operator==(const Symlink&, const Symlink&) = default;
    };
    // On success the answer is a Name with a single component, the link's target.
    struct Readlink {
        static constexpr SFTPMessageType id = SFTPMessageType::readlink;
        std::uint32_t requestId = 0;
        std::string path;
        std::string debugDescription() const;
        friend bool operator==(const Readlink&, const Readlink&) = default;
    };
    struct LStat {
        static constexpr SFTPMessageType id = SFTPMessageType::lstat;
        std::uint32_t requestId = 0;
        std::string path;
        std::string debugDescription() const;
        friend bool operator==(const LStat&, const LStat&) = default;
    };
    // Asks the server for the canonical form of a path, which comes back as a Name with one
    // component. Clients commonly send "." to learn the starting directory.
    struct RealPath {
        static constexpr SFTPMessageType id = SFTPMessageType::realpath;
        std::uint32_t requestId = 0;
        std::string path;
        std::string debugDescription() const;
        friend bool operator==(const RealPath&, const RealPath&) = default;
    };
    // The reply to ReadDir, RealPath and Readlink. For ReadDir it is one batch of entries, not
    // necessarily the whole directory.
    struct Name {
        static constexpr SFTPMessageType id = SFTPMessageType::name;
        std::uint32_t requestId = 0;
        std::vector<SFTPPathComponent> components;
        // The filenames joined with "/".
        std::string path() const;
        // Computed from the list, so it cannot go stale. The cast keeps the low 32 bits, the width
        // of the count on the wire.
        std::uint32_t count() const { return static_cast<std::uint32_t>(components.size()); }
        std::string debugDescription() const;
        friend bool operator==(const Name&, const Name&) = default;
    };
    // The reply to Stat, LStat and FileStat. The field of the same name holds the block itself.
    struct Attributes {
        static constexpr SFTPMessageType id = SFTPMessageType::attributes;
        std::uint32_t requestId = 0;
        SFTPFileAttributes attributes;
        std::string debugDescription() const;
        friend bool operator==(const Attributes&, const Attributes&) = default;
    };
    // Takes the handle that an OpenDir returned. It is sent repeatedly, each Name bringing more
    // entries, until a Status with the end-of-file code closes the listing.
    struct ReadDir {
        static constexpr SFTPMessageType id = SFTPMessageType::readdir;
        std::uint32_t requestId = 0;
        rendossh::ByteBuffer handle;
        std::string debugDescription() const;
        friend bool operator==(const ReadDir&, const ReadDir&) = default;
    };
    // The flags word after the new path is carried both ways, as OpenSSH's sftp-server expects.
    struct Rename {
        static constexpr SFTPMessageType id = SFTPMessageType::rename;
        std::uint32_t requestId = 0;
        std::string oldPath;
        std::string newPath;
        std::uint32_t flags = 0;
        std::string debugDescription() const;
        friend bool operator==(const Rename&, const Rename&) = default;
    };
    // A request of an extension the server named in its VERSION; `data` is what follows the
    // extension's name, as the extension lays it out.
    struct Extended {
        static constexpr SFTPMessageType id = SFTPMessageType::extended;
        std::uint32_t requestId = 0;
        std::string request;
        // Kept as raw bytes, because the layout depends on the extension named in request.
        rendossh::ByteBuffer data;
        std::string debugDescription() const;
        friend bool operator==(const Extended&, const Extended&) = default;
    };
    // The answer to an Extended request whose extension answers with data of its own layout.
    struct ExtendedReply {
        static constexpr SFTPMessageType id = SFTPMessageType::extendedReply;
        std::uint32_t requestId = 0;
        // Nothing here tells the layout; the reader must know from the request id which extension
        // was asked.
        rendossh::ByteBuffer data;
        std::string debugDescription() const;
        friend bool operator==(const ExtendedReply&, const ExtendedReply&) = default;
    };

    // In declaration order of the message cases.
    using Payload =
        std::variant<Initialize, Version, OpenFile, CloseFile, ReadFile, WriteFile, Handle, Status, FileData,
                     MkDir, RmDir, OpenDir, Stat, FileStat, Remove, FileSetStat, SetStat, Symlink, Readlink,
                     LStat, RealPath, Name, Attributes, ReadDir, Rename, Extended, ExtendedReply>;

    // Not explicit, so a record can be passed or returned where a message is expected. The
    // constraint keeps this template from taking a non-const SFTPMessage, which would otherwise
    // match it better than the copy constructor. An lvalue record is copied and an rvalue moved.
    // Declaring it also removes the default constructor, so a message starts with a record
    // somebody chose.
    template <class Record>
    requires std::is_constructible_v<Payload, Record&&> SFTPMessage(Record&& record)
        : payload(std::forward<Record>(record))
    {}

    // Public and assignable: storing a different record changes what messageType() reports.
    Payload payload;

    SFTPMessageType messageType() const;
    // The case name followed directly by the record's debug text, e.g. "readdir{7}('…'".
    std::string debugDescription() const;

    template <class Record> bool is() const { return std::holds_alternative<Record>(payload); }
    // Throws std::bad_variant_access when another kind is held, so check is() or messageType()
    // first.
    template <class Record> const Record& as() const { return std::get<Record>(payload); }
    // Gives access to the held record in place: its fields can be changed, but not which kind it
    // is. The reference must not be used after payload takes another kind.
    template <class Record> Record& as() { return std::get<Record>(payload); }

    friend bool operator==(const SFTPMessage&, const SFTPMessage&) = default;
};

} // namespace korvane
