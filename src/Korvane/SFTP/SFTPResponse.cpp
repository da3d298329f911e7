/*
 * Turns a message into a reply by testing, at compile time, whether its record type fits
 * SFTPResponse's payload.
 */
#include "Korvane/SFTP/SFTPResponse.h"

namespace korvane {

std::optional<SFTPResponse> SFTPResponse::fromMessage(const SFTPMessage& message)
{
    return std::visit(
        [](const auto& record) -> std::optional<SFTPResponse> {
            // decltype(record) is a const reference, so a match copies the record.
            if constexpr (std::is_constructible_v<Payload, decltype(record)>) {
                return SFTPResponse(record);
            } else {
                return std::nullopt;
            }
        },
        message.payload);
}

std::uint32_t SFTPResponse::requestId() const
{
    return std::visit([](const auto& record) { return record.requestId; }, payload);
}

} // namespace korvane
