#pragma once

#include "Korvane/SFTP/SFTPMessage.h"
#include "Korvane/SFTP/SFTPMessageType.h"
#include "Korvane/SFTP/SFTPProtocolVersion.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace korvane {

// The SFTP client's error. Its text is the case name, with the payload in parentheses where there
// is one.
class SFTPError : public std::exception {
public:
    enum class Kind {
        invalidPayload,
        errorStatus,
        unsupportedVersion,
        unknownMessage,
        invalidResponse,
        noResponseTarget,
        connectionClosed,
        missingResponse,
        fileHandleInvalid,
        // A packet whose length field is 0 or above the decoder's cap: the peer is not speaking SFTP
        // or is trying to make us buffer without end.
        invalidPacketLength,
        // The server refused the "sftp" subsystem: it offers no SFTP on this connection.
        subsystemRefused,
        // A whole-file read went past the caller's limit.
        responseTooLarge,
        // The server took the subsystem request, but what it started ended before VERSION: a
        // missing sftp-server, a broken ForceCommand. Carries what it said and how it ended.
        subsystemEnded,
    };

    static SFTPError invalidPayload(SFTPMessageType type);
    static SFTPError errorStatus(SFTPMessage::Status status);
    static SFTPError unsupportedVersion(SFTPProtocolVersion version);
    static SFTPError invalidPacketLength(std::uint32_t length);
    static SFTPError unknownMessage() { return SFTPError(Kind::unknownMessage); }
    static SFTPError invalidResponse() { return SFTPError(Kind::invalidResponse); }
    static SFTPError noResponseTarget() { return SFTPError(Kind::noResponseTarget); }
    static SFTPError connectionClosed() { return SFTPError(Kind::connectionClosed); }
    static SFTPError missingResponse() { return SFTPError(Kind::missingResponse); }
    static SFTPError fileHandleInvalid() { return SFTPError(Kind::fileHandleInvalid); }
    static SFTPError subsystemRefused() { return SFTPError(Kind::subsystemRefused); }
    static SFTPError responseTooLarge() { return SFTPError(Kind::responseTooLarge); }
    static SFTPError subsystemEnded(std::string standardError, std::optional<std::uint32_t> exitStatus);

    Kind kind() const { return kind_; }
    // The payload of invalidPayload, errorStatus, unsupportedVersion and invalidPacketLength.
    const std::optional<SFTPMessageType>& type() const { return type_; }
    const std::optional<SFTPMessage::Status>& status() const { return status_; }
    const std::optional<SFTPProtocolVersion>& version() const { return version_; }
    const std::optional<std::uint32_t>& packetLength() const { return packetLength_; }
    // Of subsystemEnded: the end of what the subsystem wrote on its standard error, and its exit
    // status when the server sent one.
    const std::string& standardError() const { return standardError_; }
    const std::optional<std::uint32_t>& exitStatus() const { return exitStatus_; }

    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    explicit SFTPError(Kind kind);
    void describe(const std::string& payload);

    Kind kind_;
    std::optional<SFTPMessageType> type_;
    std::optional<SFTPMessage::Status> status_;
    std::optional<SFTPProtocolVersion> version_;
    std::optional<std::uint32_t> packetLength_;
    std::string standardError_;
    std::optional<std::uint32_t> exitStatus_;
    std::string description_;
};

} // namespace korvane
