#pragma once

#include "Korvane/SFTP/SFTPMessage.h"

#include <optional>
#include <variant>

namespace korvane {

// A message that can answer a pending request: the five reply kinds, and MKDIR, SETSTAT and FSETSTAT.
class SFTPResponse {
public:
    using Payload = std::variant<SFTPMessage::Handle, SFTPMessage::Status, SFTPMessage::FileData,
                                 SFTPMessage::MkDir, SFTPMessage::Name, SFTPMessage::Attributes,
                                 SFTPMessage::FileSetStat, SFTPMessage::SetStat>;

    template <class Record>
    requires std::is_constructible_v<Payload, Record&&> SFTPResponse(Record&& record)
        : payload(std::forward<Record>(record))
    {}

    // Nothing for every other kind of message.
    static std::optional<SFTPResponse> fromMessage(const SFTPMessage& message);

    Payload payload;

    std::uint32_t requestId() const;
};

} // namespace korvane
