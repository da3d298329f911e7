/*
 * Builds the error values of the SFTP client and the text that goes with them. The constructor
 * sets the bare case name as the text. A factory for a kind with a payload then stores that
 * payload in its own optional field and calls describe() to replace the text with a fuller one.
 * what() hands out a pointer into that text, so it is formed up front and not when asked for.
 */
#include "Korvane/SFTP/SFTPError.h"

namespace korvane {

namespace {

const char* kindName(SFTPError::Kind kind)
{
    // There is no default label, so a compiler can warn when an enumerator is missing here. The
    // return after the switch serves values outside the enumeration.
    switch (kind) {
    case SFTPError::Kind::invalidPayload:
        return "invalidPayload";
    case SFTPError::Kind::errorStatus:
        return "errorStatus";
    case SFTPError::Kind::unsupportedVersion:
        return "unsupportedVersion";
    case SFTPError::Kind::unknownMessage:
        return "unknownMessage";
    case SFTPError::Kind::invalidResponse:
        return "invalidResponse";
    case SFTPError::Kind::noResponseTarget:
        return "noResponseTarget";
    case SFTPError::Kind::connectionClosed:
        return "connectionClosed";
    case SFTPError::Kind::missingResponse:
        return "missingResponse";
    case SFTPError::Kind::fileHandleInvalid:
        return "fileHandleInvalid";
    case SFTPError::Kind::invalidPacketLength:
        return "invalidPacketLength";
    case SFTPError::Kind::subsystemRefused:
        return "subsystemRefused";
    case SFTPError::Kind::responseTooLarge:
        return "responseTooLarge";
    case SFTPError::Kind::subsystemEnded:
        return "subsystemEnded";
    }
    return "unknown";
}

} // namespace

SFTPError::SFTPError(Kind kind) : kind_(kind), description_(kindName(kind)) {}

void SFTPError::describe(const std::string& payload)
{
    // Replaces the text and does not append to it. A packet length of 0 gives
    // "invalidPacketLength(0)".
    description_ = std::string(kindName(kind_)) + "(" + payload + ")";
}

SFTPError SFTPError::invalidPayload(SFTPMessageType type)
{
    SFTPError e(Kind::invalidPayload);
    e.type_ = type;
    e.describe("type: " + std::string(korvane::description(type)));
    return e;
}

SFTPError SFTPError::errorStatus(SFTPMessage::Status status)
{
    SFTPError e(Kind::errorStatus);
    e.describe(status.debugDescription());
    // Status declares its own copy operations and therefore has no move, so this copies the
    // fields.
    e.status_ = std::move(status);
    return e;
}

SFTPError SFTPError::unsupportedVersion(SFTPProtocolVersion version)
{
    SFTPError e(Kind::unsupportedVersion);
    e.version_ = version;
    e.describe(version.debugDescription());
    return e;
}

SFTPError SFTPError::invalidPacketLength(std::uint32_t length)
{
    SFTPError e(Kind::invalidPacketLength);
    e.packetLength_ = length;
    e.describe(std::to_string(length));
    return e;
}

SFTPError SFTPError::subsystemEnded(std::string standardError, std::optional<std::uint32_t> exitStatus)
{
    SFTPError e(Kind::subsystemEnded);
    // The text must be built before standardError is moved from below. An absent exit status reads
    // "none", which keeps it apart from a status of 0.
    e.describe("exit status: " + (exitStatus ? std::to_string(*exitStatus) : std::string("none")) +
               ", standard error: " + standardError);
    e.standardError_ = std::move(standardError);
    e.exitStatus_ = exitStatus;
    return e;
}

} // namespace korvane
