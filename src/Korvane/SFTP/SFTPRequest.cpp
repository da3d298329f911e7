/*
 * Visits whichever record the request holds to read its id, wrap it as a message or get its text.
 */
#include "Korvane/SFTP/SFTPRequest.h"

namespace korvane {

std::uint32_t SFTPRequest::requestId() const
{
    return std::visit([](const auto& record) { return record.requestId; }, payload);
}

SFTPMessage SFTPRequest::makeMessage() const&
{
    return std::visit([](const auto& record) { return SFTPMessage(record); }, payload);
}

// Moves the record out, so payload keeps its kind but holds moved-from content afterwards.
SFTPMessage SFTPRequest::makeMessage() &&
{
    return std::visit([](auto&& record) { return SFTPMessage(std::move(record)); }, std::move(payload));
}

std::string SFTPRequest::debugDescription() const
{
    return std::visit([](const auto& record) { return record.debugDescription(); }, payload);
}

} // namespace korvane
