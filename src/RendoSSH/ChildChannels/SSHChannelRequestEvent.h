#pragma once

#include "RendoSSH/SSHMessage.h"
#include "RendoSSH/SSHTerminalModes.h"

#include <any>
#include <cstdint>
#include <optional>
#include <string>

namespace rendossh {

// Channel requests (RFC 4254 sections 6.2 to 6.10) as user events of a child channel: the peer's
// requests arrive as inbound events of these types; triggering one as an outbound event sends it.
// Terminal dimensions and the exit status are 32-bit unsigned on the wire and here.
struct SSHChannelRequestEvent {
    struct PseudoTerminalRequest {
        bool wantReply = false;
        std::string term;
        SSHTerminalModes terminalModes;
        std::uint32_t terminalCharacterWidth = 0;
        std::uint32_t terminalRowHeight = 0;
        std::uint32_t terminalPixelWidth = 0;
        std::uint32_t terminalPixelHeight = 0;
        friend bool operator==(const PseudoTerminalRequest&, const PseudoTerminalRequest&) = default;
    };
    struct EnvironmentRequest {
        std::string name;
        std::string value;
        bool wantReply = false;
        friend bool operator==(const EnvironmentRequest&, const EnvironmentRequest&) = default;
    };
    struct ShellRequest {
        bool wantReply = false;
        friend bool operator==(const ShellRequest&, const ShellRequest&) = default;
    };
    struct ExecRequest {
        std::string command;
        bool wantReply = false;
        friend bool operator==(const ExecRequest&, const ExecRequest&) = default;
    };
    struct ExitStatus {
        std::uint32_t exitStatus = 0;
        friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
    };
    struct ExitSignal {
        std::string signalName;
        std::string errorMessage;
        std::string language;
        bool dumpedCore = false;
        friend bool operator==(const ExitSignal&, const ExitSignal&) = default;
    };
    struct SubsystemRequest {
        bool wantReply = false;
        std::string subsystem;
        friend bool operator==(const SubsystemRequest&, const SubsystemRequest&) = default;
    };
    struct WindowChangeRequest {
        std::uint32_t terminalCharacterWidth = 0;
        std::uint32_t terminalRowHeight = 0;
        std::uint32_t terminalPixelWidth = 0;
        std::uint32_t terminalPixelHeight = 0;
        friend bool operator==(const WindowChangeRequest&, const WindowChangeRequest&) = default;
    };
    struct LocalFlowControlRequest {
        bool clientCanDo = false;
        friend bool operator==(const LocalFlowControlRequest&, const LocalFlowControlRequest&) = default;
    };
    struct SignalRequest {
        std::string signal;
        friend bool operator==(const SignalRequest&, const SignalRequest&) = default;
    };

    // The event for a received request; none for a request type the engine does not know.
    static std::optional<std::any> fromMessage(const SSHMessage::ChannelRequestMessage& message);
    // The message for an outbound event (the ten requests above, ChannelSuccessEvent and
    // ChannelFailureEvent) addressed to the peer's channel; none for any other value.
    static std::optional<SSHMessage> toMessage(const std::any& event, std::uint32_t recipientChannel);
};

} // namespace rendossh
