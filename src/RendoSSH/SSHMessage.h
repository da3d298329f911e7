#pragma once

#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/IPEndpoint.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKey.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHSignature.h"
#include "RendoSSH/SSHTerminalModes.h"
#include "RendoSSH/SecretString.h"
#include "RendoSSH/UserAuthentication/KeyboardInteractiveMethod.h"
#include "RendoSSH/UserAuthentication/PublicKeyQueryMethod.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace rendossh {

// Every SSH message the engine reads or writes, each with a record of its fields (RFC 4253, 4252,
// 4256, 4254, 5656). Records holding bytes share storage with the packet they were read from.
class SSHMessage {
public:
    // The identification line, without its line end. It has no message number.
    struct Version {
        std::string text;
        friend bool operator==(const Version&, const Version&) = default;
    };

    // Transport layer.
    struct DisconnectMessage {
        std::uint32_t reason = 0;
        std::string description;
        std::string tag;
        friend bool operator==(const DisconnectMessage&, const DisconnectMessage&) = default;
    };
    struct IgnoreMessage {
        ByteBuffer data;
        friend bool operator==(const IgnoreMessage&, const IgnoreMessage&) = default;
    };
    struct UnimplementedMessage {
        std::uint32_t sequenceNumber = 0;
        friend bool operator==(const UnimplementedMessage&, const UnimplementedMessage&) = default;
    };
    struct DebugMessage {
        bool alwaysDisplay = false;
        std::string message;
        std::string language;
        friend bool operator==(const DebugMessage&, const DebugMessage&) = default;
    };
    struct ServiceRequestMessage {
        std::string service;
        friend bool operator==(const ServiceRequestMessage&, const ServiceRequestMessage&) = default;
    };
    struct ServiceAcceptMessage {
        std::string service;
        friend bool operator==(const ServiceAcceptMessage&, const ServiceAcceptMessage&) = default;
    };

    // Key exchange.
    struct KeyExchangeMessage {
        ByteBuffer cookie;
        std::vector<std::string> keyExchangeAlgorithms;
        std::vector<std::string> serverHostKeyAlgorithms;
        std::vector<std::string> encryptionAlgorithmsClientToServer;
        std::vector<std::string> encryptionAlgorithmsServerToClient;
        std::vector<std::string> macAlgorithmsClientToServer;
        std::vector<std::string> macAlgorithmsServerToClient;
        std::vector<std::string> compressionAlgorithmsClientToServer;
        std::vector<std::string> compressionAlgorithmsServerToClient;
        std::vector<std::string> languagesClientToServer;
        std::vector<std::string> languagesServerToClient;
        bool firstKexPacketFollows = false;
        // The whole payload as received (message number included), set only by the reader. The
        // exchange hash must use exactly these bytes: rewriting a received message does not give
        // them back when a name-list had empty names, the boolean byte was not 0 or 1, or text was
        // repaired. Not part of equality.
        std::optional<ByteBuffer> receivedPayload;

        friend bool operator==(const KeyExchangeMessage& a, const KeyExchangeMessage& b);
    };
    struct NewKeysMessage {
        friend bool operator==(const NewKeysMessage&, const NewKeysMessage&) = default;
    };
    struct KeyExchangeECDHInitMessage {
        ByteBuffer publicKey;
        friend bool operator==(const KeyExchangeECDHInitMessage&,
                               const KeyExchangeECDHInitMessage&) = default;
    };
    struct KeyExchangeECDHReplyMessage {
        RendoSSHPublicKey hostKey;
        ByteBuffer publicKey;
        RendoSSHSignature signature;
        friend bool operator==(const KeyExchangeECDHReplyMessage&,
                               const KeyExchangeECDHReplyMessage&) = default;
    };

    // User authentication.
    struct UserAuthRequestMessage {
        struct PublicKeyAuthType {
            struct Known {
                RendoSSHPublicKey key;
                // Absent for a query, present for a signed attempt.
                std::optional<RendoSSHSignature> signature;
                // The public-key algorithm named in the request when it is not the key's own prefix
                // (an "ssh-rsa" key signing under "rsa-sha2-512", RFC 8332).
                std::optional<std::string> algorithm = std::nullopt;
                // A client's query only: what follows the server's PK_OK. Never on the wire.
                std::shared_ptr<PublicKeyQueryMethod> query = nullptr;
                std::string algorithmName() const { return algorithm ? *algorithm : key.keyPrefix(); }
                friend bool operator==(const Known&, const Known&) = default;
            };
            // The request named an algorithm the engine does not know; nothing of the key is kept.
            struct Unknown {
                friend bool operator==(const Unknown&, const Unknown&) = default;
            };
            std::variant<Known, Unknown> value;
            friend bool operator==(const PublicKeyAuthType&, const PublicKeyAuthType&) = default;
        };
        struct Password {
            SecretString password;
            friend bool operator==(const Password&, const Password&) = default;
        };
        struct KeyboardInteractive {
            std::shared_ptr<KeyboardInteractiveMethod> method;
            // Equal only when they are the same object.
            friend bool operator==(const KeyboardInteractive& a, const KeyboardInteractive& b)
            {
                return a.method == b.method;
            }
        };
        struct None {
            friend bool operator==(const None&, const None&) = default;
        };
        // A request the engine serves no method for ("hostbased", "gssapi-with-mic", a password
        // change, any other name): answered with USERAUTH_FAILURE, as OpenSSH's sshd answers it
        // (RFC 4252 section 5), never an end of the connection. Nothing of its fields is kept.
        // Never written.
        struct Unsupported {
            std::string name;
            friend bool operator==(const Unsupported&, const Unsupported&) = default;
        };
        using Method = std::variant<PublicKeyAuthType, Password, KeyboardInteractive, None, Unsupported>;

        std::string username;
        std::string service;
        Method method;
        friend bool operator==(const UserAuthRequestMessage&, const UserAuthRequestMessage&) = default;
    };
    struct UserAuthFailureMessage {
        std::vector<std::string> authentications;
        bool partialSuccess = false;
        friend bool operator==(const UserAuthFailureMessage&, const UserAuthFailureMessage&) = default;
    };
    struct UserAuthSuccessMessage {
        friend bool operator==(const UserAuthSuccessMessage&, const UserAuthSuccessMessage&) = default;
    };
    struct UserAuthBannerMessage {
        std::string message;
        std::string languageTag;
        friend bool operator==(const UserAuthBannerMessage&, const UserAuthBannerMessage&) = default;
    };
    struct UserAuthPKOKMessage {
        RendoSSHPublicKey key;
        // The algorithm the query named when it is not the key's own prefix ("rsa-sha2-256" for an
        // "ssh-rsa" key): the answer names what was asked (RFC 4252 section 7).
        std::optional<std::string> algorithm = std::nullopt;
        std::string algorithmName() const { return algorithm ? *algorithm : key.keyPrefix(); }
        friend bool operator==(const UserAuthPKOKMessage&, const UserAuthPKOKMessage&) = default;
    };
    struct UserAuthInfoRequestMessage {
        struct Prompt {
            std::string prompt;
            bool echo = false;
            friend bool operator==(const Prompt&, const Prompt&) = default;
        };
        std::string name;
        std::string instruction;
        std::string languageTag;
        std::vector<Prompt> prompts;
        friend bool operator==(const UserAuthInfoRequestMessage&,
                               const UserAuthInfoRequestMessage&) = default;
    };
    struct UserAuthInfoResponseMessage {
        std::vector<SecretString> responses;
        friend bool operator==(const UserAuthInfoResponseMessage&,
                               const UserAuthInfoResponseMessage&) = default;
    };

    // Global requests.
    struct GlobalRequestMessage {
        struct TcpipForward {
            std::string addressToBind;
            std::uint32_t portToBind = 0;
            friend bool operator==(const TcpipForward&, const TcpipForward&) = default;
        };
        struct CancelTcpipForward {
            std::string addressToBind;
            std::uint32_t portToBind = 0;
            friend bool operator==(const CancelTcpipForward&, const CancelTcpipForward&) = default;
        };
        struct Unknown {
            std::string name;
            ByteBuffer data;
            friend bool operator==(const Unknown&, const Unknown&) = default;
        };
        using RequestType = std::variant<TcpipForward, CancelTcpipForward, Unknown>;

        bool wantReply = false;
        RequestType type;
        friend bool operator==(const GlobalRequestMessage&, const GlobalRequestMessage&) = default;
    };
    struct RequestSuccessMessage {
        ByteBuffer buffer;
        friend bool operator==(const RequestSuccessMessage&, const RequestSuccessMessage&) = default;
    };
    struct RequestFailureMessage {
        friend bool operator==(const RequestFailureMessage&, const RequestFailureMessage&) = default;
    };

    // Channels.
    struct ChannelOpenMessage {
        struct Session {
            friend bool operator==(const Session&, const Session&) = default;
        };
        // The originator is for information only: none when the peer named no numeric address
        // (OpenSSH sends "" and 0 for a Unix socket); written as "" and 0 then.
        struct DirectTCPIP {
            std::string hostToConnectTo;
            std::uint16_t portToConnectTo = 0;
            std::optional<IPEndpoint> originatorAddress;
            friend bool operator==(const DirectTCPIP&, const DirectTCPIP&) = default;
        };
        struct ForwardedTCPIP {
            std::string hostListening;
            std::uint16_t portListening = 0;
            std::optional<IPEndpoint> originatorAddress;
            friend bool operator==(const ForwardedTCPIP&, const ForwardedTCPIP&) = default;
        };
        // A channel the engine cannot serve as asked, kept with its name and the type-specific bytes
        // so that the connection layer can refuse that open (RFC 4254 5.1) instead of failing the
        // connection: a type it does not know (reason 3, SSH_OPEN_UNKNOWN_CHANNEL_TYPE), or a known
        // type with a port above 65535 (reason 1, SSH_OPEN_ADMINISTRATIVELY_PROHIBITED).
        struct Unknown {
            std::string name;
            ByteBuffer data;
            std::uint32_t refusalReason = 3;
            friend bool operator==(const Unknown&, const Unknown&) = default;
        };
        using ChannelType = std::variant<Session, DirectTCPIP, ForwardedTCPIP, Unknown>;

        ChannelType type;
        std::uint32_t senderChannel = 0;
        std::uint32_t initialWindowSize = 0;
        std::uint32_t maximumPacketSize = 0;
        friend bool operator==(const ChannelOpenMessage&, const ChannelOpenMessage&) = default;
    };
    struct ChannelOpenConfirmationMessage {
        std::uint32_t recipientChannel = 0;
        std::uint32_t senderChannel = 0;
        std::uint32_t initialWindowSize = 0;
        std::uint32_t maximumPacketSize = 0;
        friend bool operator==(const ChannelOpenConfirmationMessage&,
                               const ChannelOpenConfirmationMessage&) = default;
    };
    struct ChannelOpenFailureMessage {
        std::uint32_t recipientChannel = 0;
        std::uint32_t reasonCode = 0;
        std::string description;
        std::string language;
        friend bool operator==(const ChannelOpenFailureMessage&, const ChannelOpenFailureMessage&) = default;
    };
    struct ChannelWindowAdjustMessage {
        std::uint32_t recipientChannel = 0;
        std::uint32_t bytesToAdd = 0;
        friend bool operator==(const ChannelWindowAdjustMessage&,
                               const ChannelWindowAdjustMessage&) = default;
    };
    struct ChannelDataMessage {
        std::uint32_t recipientChannel = 0;
        ByteBuffer data;
        friend bool operator==(const ChannelDataMessage&, const ChannelDataMessage&) = default;
    };
    struct ChannelExtendedDataMessage {
        // Standard error (1) is the one type named ("stderr" itself is a C library macro). A received
        // message keeps whatever type code it carried; only standard error is ever written.
        enum class Code : std::uint32_t { stdErr = 1 };
        // Standard error for 1, none for every other value.
        static std::optional<Code> codeFromRawValue(std::uint32_t rawValue);

        std::uint32_t recipientChannel = 0;
        Code dataTypeCode = Code::stdErr;
        ByteBuffer data;
        friend bool operator==(const ChannelExtendedDataMessage&,
                               const ChannelExtendedDataMessage&) = default;
    };
    struct ChannelEOFMessage {
        std::uint32_t recipientChannel = 0;
        friend bool operator==(const ChannelEOFMessage&, const ChannelEOFMessage&) = default;
    };
    struct ChannelCloseMessage {
        std::uint32_t recipientChannel = 0;
        friend bool operator==(const ChannelCloseMessage&, const ChannelCloseMessage&) = default;
    };
    struct ChannelRequestMessage {
        struct Env {
            std::string name;
            std::string value;
            friend bool operator==(const Env&, const Env&) = default;
        };
        struct Exec {
            std::string command;
            friend bool operator==(const Exec&, const Exec&) = default;
        };
        struct ExitStatus {
            std::uint32_t exitStatus = 0;
            friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
        };
        struct ExitSignal {
            std::string signalName;
            bool coreDumped = false;
            std::string errorMessage;
            std::string language;
            friend bool operator==(const ExitSignal&, const ExitSignal&) = default;
        };
        struct PtyReq {
            std::string termVariable;
            std::uint32_t characterWidth = 0;
            std::uint32_t rowHeight = 0;
            std::uint32_t pixelWidth = 0;
            std::uint32_t pixelHeight = 0;
            SSHTerminalModes terminalModes;
            friend bool operator==(const PtyReq&, const PtyReq&) = default;
        };
        struct Subsystem {
            std::string subsystem;
            friend bool operator==(const Subsystem&, const Subsystem&) = default;
        };
        struct WindowChange {
            std::uint32_t characterWidth = 0;
            std::uint32_t rowHeight = 0;
            std::uint32_t pixelWidth = 0;
            std::uint32_t pixelHeight = 0;
            friend bool operator==(const WindowChange&, const WindowChange&) = default;
        };
        struct XonXoff {
            bool clientCanDo = false;
            friend bool operator==(const XonXoff&, const XonXoff&) = default;
        };
        struct Signal {
            std::string signal;
            friend bool operator==(const Signal&, const Signal&) = default;
        };
        struct Shell {
            friend bool operator==(const Shell&, const Shell&) = default;
        };
        // A request the engine does not know, kept with its name and request-specific bytes so the
        // connection layer can answer it with CHANNEL_FAILURE (RFC 4254 5.4). Never written.
        struct Unknown {
            std::string name;
            ByteBuffer data;
            friend bool operator==(const Unknown&, const Unknown&) = default;
        };
        using RequestType = std::variant<Env, Exec, ExitStatus, ExitSignal, PtyReq, Subsystem, WindowChange,
                                         XonXoff, Signal, Shell, Unknown>;

        std::uint32_t recipientChannel = 0;
        RequestType type;
        bool wantReply = false;
        friend bool operator==(const ChannelRequestMessage&, const ChannelRequestMessage&) = default;
    };
    struct ChannelSuccessMessage {
        std::uint32_t recipientChannel = 0;
        friend bool operator==(const ChannelSuccessMessage&, const ChannelSuccessMessage&) = default;
    };
    struct ChannelFailureMessage {
        std::uint32_t recipientChannel = 0;
        friend bool operator==(const ChannelFailureMessage&, const ChannelFailureMessage&) = default;
    };

    // EXT_INFO (RFC 8308): the peer's extensions, name and value each as received, in order.
    // Only a client that asked for them (ext-info-c in its first KEXINIT) takes this message.
    struct ExtensionInfoMessage {
        struct Extension {
            std::string name;
            ByteBuffer value;
            friend bool operator==(const Extension&, const Extension&) = default;
        };
        std::vector<Extension> extensions;
        // The "server-sig-algs" value as a name-list, or none when the extension is absent.
        std::optional<std::vector<std::string>> serverSignatureAlgorithms() const;
        friend bool operator==(const ExtensionInfoMessage&, const ExtensionInfoMessage&) = default;
    };

    // A whole packet whose message number the engine does not know. The packet parser hands it on
    // instead of failing, so that the connection answers it with UNIMPLEMENTED and goes on (RFC
    // 4253 section 11.4). Never written.
    struct UnrecognizedMessage {
        std::uint8_t number = 0;
        // The sequence number of the packet that carried it, for the UNIMPLEMENTED reply.
        std::uint32_t sequenceNumber = 0;
        friend bool operator==(const UnrecognizedMessage&, const UnrecognizedMessage&) = default;
    };

    // The message reader's own error: a message number the engine does not know. Not a
    // RendoSSHError; it passes through the packet parser unchanged.
    class ParsingError : public std::runtime_error {
    public:
        enum class Kind { unknownType, incorrectFormat };
        static ParsingError unknownType(std::uint8_t type);
        Kind kind() const { return kind_; }
        std::uint8_t type() const { return type_; }

    private:
        ParsingError(Kind kind, std::uint8_t type, const std::string& what)
            : std::runtime_error(what), kind_(kind), type_(type)
        {}
        Kind kind_;
        std::uint8_t type_;
    };

    using Value =
        std::variant<Version, DisconnectMessage, IgnoreMessage, UnimplementedMessage, DebugMessage,
                     ServiceRequestMessage, ServiceAcceptMessage, KeyExchangeMessage, NewKeysMessage,
                     KeyExchangeECDHInitMessage, KeyExchangeECDHReplyMessage, UserAuthRequestMessage,
                     UserAuthFailureMessage, UserAuthSuccessMessage, UserAuthBannerMessage,
                     UserAuthPKOKMessage, UserAuthInfoRequestMessage, UserAuthInfoResponseMessage,
                     GlobalRequestMessage, RequestSuccessMessage, RequestFailureMessage, ChannelOpenMessage,
                     ChannelOpenConfirmationMessage, ChannelOpenFailureMessage, ChannelWindowAdjustMessage,
                     ChannelDataMessage, ChannelExtendedDataMessage, ChannelEOFMessage, ChannelCloseMessage,
                     ChannelRequestMessage, ChannelSuccessMessage, ChannelFailureMessage,
                     ExtensionInfoMessage, UnrecognizedMessage>;

    template <class Record, class = std::enable_if_t<std::is_constructible_v<Value, Record&&>>>
    SSHMessage(Record&& record) : value(std::forward<Record>(record))
    {}

    template <class Record> bool is() const { return std::holds_alternative<Record>(value); }
    template <class Record> const Record* as() const { return std::get_if<Record>(&value); }
    template <class Record> Record* as() { return std::get_if<Record>(&value); }

    // The message number; none for the identification line.
    std::optional<std::uint8_t> messageNumber() const;
    // The text form: the case and its fields. Passwords, keyboard-interactive answers and other
    // secrets are redacted.
    std::string description() const;

    friend bool operator==(const SSHMessage&, const SSHMessage&) = default;

    Value value;
};

} // namespace rendossh
