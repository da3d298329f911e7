#pragma once

#include "Korvane/SFTP/SFTPMessage.h"

#include <variant>

namespace korvane {

// A message that a client sends and then waits on for its reply.
class SFTPRequest {
public:
    using Payload =
        std::variant<SFTPMessage::OpenFile, SFTPMessage::CloseFile, SFTPMessage::ReadFile,
                     SFTPMessage::WriteFile, SFTPMessage::MkDir, SFTPMessage::Stat, SFTPMessage::LStat,
                     SFTPMessage::FileStat, SFTPMessage::ReadDir, SFTPMessage::OpenDir, SFTPMessage::RealPath,
                     SFTPMessage::Remove, SFTPMessage::RmDir, SFTPMessage::Rename, SFTPMessage::FileSetStat,
                     SFTPMessage::SetStat, SFTPMessage::Extended>;

    template <class Record>
    requires std::is_constructible_v<Payload, Record&&> SFTPRequest(Record&& record)
        : payload(std::forward<Record>(record))
    {}

    Payload payload;

    std::uint32_t requestId() const;
    SFTPMessage makeMessage() const&;
    // The message made of this request's own payload, which it gives up (no bytes are shared).
    SFTPMessage makeMessage() &&;
    // The payload's debug text alone.
    std::string debugDescription() const;
};

} // namespace korvane
