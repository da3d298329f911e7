/*
 * Gives the decoded message variant its wire number and a readable one-line description, and picks
 * the server's signature algorithms out of an extension message. The number comes from a table
 * indexed by the variant's position, so the table and the variant must change together. The
 * description visits whichever message is held and builds its text from small helpers, which show
 * binary fields as a length and replace passwords, prompt answers and environment values with a
 * fixed marker. Nothing here changes the message.
 */
#include "RendoSSH/SSHMessage.h"

#include <sstream>

namespace rendossh {

namespace {

using M = SSHMessage;

// Puts the text between quotation marks without escaping, so quotes and line breaks inside it
// appear as they are.
std::string quoted(const std::string& s)
{
    return "\"" + s + "\"";
}

// Puts a separator before each name but the first: no names give [], and a and b give ["a", "b"].
std::string list(const std::vector<std::string>& names)
{
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i ? ", " : "") + quoted(names[i]);
    return out + "]";
}

// Shows only how much is there, which keeps payloads out of the description and binary data out of
// the text.
std::string bytes(const ByteBuffer& b)
{
    return std::to_string(b.readableBytes()) + " bytes";
}

// One fixed text for whatever it replaces, so not even the length of a secret shows.
constexpr const char* redacted = "<redacted>";

} // namespace

// Gives the number that precedes the message body on the wire, or nothing for the version line,
// which SSH exchanges as plain text before any numbered packet.
std::optional<std::uint8_t> SSHMessage::messageNumber() const
{
    // Entry i belongs to alternative i of Value, so index 7 gives 20. The number 60 stands twice
    // because SSH reuses it between authentication methods: the public key confirmation and the
    // keyboard-interactive prompt share it. The 0 entries are no message numbers; Version and
    // UnrecognizedMessage are answered before the lookup.
    static constexpr std::uint8_t numbers[] = {0,  1,  2,  3,  4,  5,  6,  20,  21, 30, 31, 50,
                                               51, 52, 53, 60, 60, 61, 80, 81,  82, 90, 91, 92,
                                               93, 94, 95, 96, 97, 98, 99, 100, 7,  0};
    // Catches an alternative added without a number, but compares only the counts: two
    // alternatives that swap places still compile and would then go out under each other's number.
    static_assert(std::size(numbers) == std::variant_size_v<Value>);
    if (std::holds_alternative<Version>(value))
        return std::nullopt;
    // Carries the number it arrived with, which no fixed table entry could give.
    if (const auto* unrecognized = std::get_if<UnrecognizedMessage>(&value))
        return unrecognized->number;
    return numbers[value.index()];
}

// Splits the comma-separated value of the server-sig-algs extension into names. Nothing means the
// extension was not sent, while an empty list means that it was sent without any names, so callers
// can tell the two apart.
std::optional<std::vector<std::string>> SSHMessage::ExtensionInfoMessage::serverSignatureAlgorithms() const
{
    for (const auto& extension : extensions) {
        // Other extensions are passed over, and the first match returns, so a second one with the
        // same name is not looked at.
        if (extension.name != "server-sig-algs")
            continue;
        std::vector<std::string> names;
        const std::string text = extension.value.readableString();
        std::size_t start = 0;
        // Position start may equal the size, as after a trailing comma; that last round finds an
        // empty piece and ends the loop. For a,,b the pieces are 0 to 1, 2 to 2 and 3 to 4: a is
        // kept, the empty one is dropped, b is kept, and start becomes 5, past the size of 4.
        while (start <= text.size()) {
            auto end = text.find(',', start);
            if (end == std::string::npos)
                end = text.size();
            // Leaves out the empty pieces that doubled, leading or trailing commas produce.
            if (end > start)
                names.push_back(text.substr(start, end - start));
            // Steps over the comma. After the last piece this is one more than the size, which is
            // what stops the loop.
            start = end + 1;
        }
        return names;
    }
    return std::nullopt;
}

// Builds the text for whichever message is held. A new field that may hold a password or other
// secret should be printed through redacted, or as a byte count, like those below.
std::string SSHMessage::description() const
{
    std::ostringstream o;
    // Each alternative has its own compile-time branch and there is no final else, so a new
    // message type without a branch would compile and give an empty string.
    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, M::Version>) {
                o << "version(" << quoted(m.text) << ")";
            } else if constexpr (std::is_same_v<T, M::DisconnectMessage>) {
                o << "disconnect(reason: " << m.reason << ", description: " << quoted(m.description)
                  << ", tag: " << quoted(m.tag) << ")";
            } else if constexpr (std::is_same_v<T, M::IgnoreMessage>) {
                o << "ignore(data: " << bytes(m.data) << ")";
            } else if constexpr (std::is_same_v<T, M::UnimplementedMessage>) {
                o << "unimplemented(sequenceNumber: " << m.sequenceNumber << ")";
            } else if constexpr (std::is_same_v<T, M::DebugMessage>) {
                o << "debug(alwaysDisplay: " << (m.alwaysDisplay ? "true" : "false")
                  << ", message: " << quoted(m.message) << ", language: " << quoted(m.language) << ")";
            } else if constexpr (std::is_same_v<T, M::ServiceRequestMessage>) {
                o << "serviceRequest(service: " << quoted(m.service) << ")";
            } else if constexpr (std::is_same_v<T, M::ServiceAcceptMessage>) {
                o << "serviceAccept(service: " << quoted(m.service) << ")";
            } else if constexpr (std::is_same_v<T, M::KeyExchangeMessage>) {
                // All ten name lists are printed in their given order, because the order carries
                // the preference and is what one needs to see when a negotiation picks something
                // unexpected.
                o << "keyExchange(keyExchangeAlgorithms: " << list(m.keyExchangeAlgorithms)
                  << ", serverHostKeyAlgorithms: " << list(m.serverHostKeyAlgorithms)
                  << ", encryptionAlgorithmsClientToServer: " << list(m.encryptionAlgorithmsClientToServer)
                  << ", encryptionAlgorithmsServerToClient: " << list(m.encryptionAlgorithmsServerToClient)
                  << ", macAlgorithmsClientToServer: " << list(m.macAlgorithmsClientToServer)
                  << ", macAlgorithmsServerToClient: " << list(m.macAlgorithmsServerToClient)
                  << ", compressionAlgorithmsClientToServer: " << list(m.compressionAlgorithmsClientToServer)
                  << ", compressionAlgorithmsServerToClient: " << list(m.compressionAlgorithmsServerToClient)
                  << ", languagesClientToServer: " << list(m.languagesClientToServer)
                  << ", languagesServerToClient: " << list(m.languagesServerToClient)
                  << ", firstKexPacketFollows: " << (m.firstKexPacketFollows ? "true" : "false") << ")";
            } else if constexpr (std::is_same_v<T, M::NewKeysMessage>) {
                o << "newKeys";
            } else if constexpr (std::is_same_v<T, M::KeyExchangeECDHInitMessage>) {
                o << "keyExchangeInit(publicKey: " << bytes(m.publicKey) << ")";
            } else if constexpr (std::is_same_v<T, M::KeyExchangeECDHReplyMessage>) {
                // The host key and the signature describe themselves, while the exchange's public
                // key is shown by its length.
                o << "keyExchangeReply(hostKey: " << m.hostKey.description()
                  << ", publicKey: " << bytes(m.publicKey) << ", signature: " << m.signature.description()
                  << ")";
            } else if constexpr (std::is_same_v<T, M::UserAuthRequestMessage>) {
                using R = M::UserAuthRequestMessage;
                o << "userAuthRequest(username: " << quoted(m.username) << ", service: " << quoted(m.service)
                  << ", method: ";
                // The method is a variant of its own. A public key request may come without a
                // signature, which in SSH asks whether the key would be accepted, so the text says
                // which of the two it is.
                if (auto* p = std::get_if<R::PublicKeyAuthType>(&m.method)) {
                    if (auto* k = std::get_if<R::PublicKeyAuthType::Known>(&p->value))
                        o << "publicKey(" << k->key.description()
                          << (k->signature ? ", " + k->signature->description()
                                           : std::string(", no signature"))
                          << ")";
                    else
                        o << "publicKey(unknown)";
                } else if (std::holds_alternative<R::Password>(m.method)) {
                    // The branch does not even bind the password, so its value cannot slip into
                    // the text.
                    o << "password(" << redacted << ")";
                } else if (std::holds_alternative<R::KeyboardInteractive>(m.method)) {
                    o << "keyboardInteractive";
                } else if (auto* u = std::get_if<R::Unsupported>(&m.method)) {
                    o << "unsupported(" << quoted(u->name) << ")";
                } else {
                    // Reached when none of the four methods above is held.
                    o << "none";
                }
                o << ")";
            } else if constexpr (std::is_same_v<T, M::UserAuthFailureMessage>) {
                o << "userAuthFailure(authentications: " << list(m.authentications)
                  << ", partialSuccess: " << (m.partialSuccess ? "true" : "false") << ")";
            } else if constexpr (std::is_same_v<T, M::UserAuthSuccessMessage>) {
                o << "userAuthSuccess";
            } else if constexpr (std::is_same_v<T, M::UserAuthBannerMessage>) {
                o << "userAuthBanner(message: " << quoted(m.message)
                  << ", languageTag: " << quoted(m.languageTag) << ")";
            } else if constexpr (std::is_same_v<T, M::UserAuthPKOKMessage>) {
                o << "userAuthPKOK(algorithm: " << m.algorithmName() << ", key: " << m.key.description()
                  << ")";
            } else if constexpr (std::is_same_v<T, M::UserAuthInfoRequestMessage>) {
                o << "userAuthInfoRequest(name: " << quoted(m.name)
                  << ", instruction: " << quoted(m.instruction) << ", languageTag: " << quoted(m.languageTag)
                  << ", prompts: [";
                // The prompts are questions and are shown in full with their echo setting; the
                // answers to them travel in the response message, which is masked.
                for (std::size_t i = 0; i < m.prompts.size(); ++i)
                    o << (i ? ", " : "") << "(prompt: " << quoted(m.prompts[i].prompt)
                      << ", echo: " << (m.prompts[i].echo ? "true" : "false") << ")";
                o << "])";
            } else if constexpr (std::is_same_v<T, M::UserAuthInfoResponseMessage>) {
                // The answers are secrets (passwords, one-time codes): only their number is shown.
                o << "userAuthInfoResponse(responses: " << m.responses.size() << " " << redacted << ")";
            } else if constexpr (std::is_same_v<T, M::GlobalRequestMessage>) {
                o << "globalRequest(wantReply: " << (m.wantReply ? "true" : "false") << ", type: ";
                if (auto* t = std::get_if<M::GlobalRequestMessage::TcpipForward>(&m.type))
                    o << "tcpipForward(" << quoted(t->addressToBind) << ", " << t->portToBind << ")";
                else if (auto* c = std::get_if<M::GlobalRequestMessage::CancelTcpipForward>(&m.type))
                    o << "cancelTcpipForward(" << quoted(c->addressToBind) << ", " << c->portToBind << ")";
                else {
                    // Follows the tests for both forwarding types, so the remaining alternative is
                    // Unknown. Its name is shown, its data only by size.
                    const auto& u = std::get<M::GlobalRequestMessage::Unknown>(m.type);
                    o << "unknown(" << quoted(u.name) << ", " << bytes(u.data) << ")";
                }
                o << ")";
            } else if constexpr (std::is_same_v<T, M::RequestSuccessMessage>) {
                o << "requestSuccess(buffer: " << bytes(m.buffer) << ")";
            } else if constexpr (std::is_same_v<T, M::RequestFailureMessage>) {
                o << "requestFailure";
            } else if constexpr (std::is_same_v<T, M::ChannelOpenMessage>) {
                o << "channelOpen(type: ";
                // The originator address is optional, as the message reader leaves it empty when
                // the text is no address, so both forwarding branches test it before asking for
                // its description.
                if (std::holds_alternative<M::ChannelOpenMessage::Session>(m.type))
                    o << "session";
                else if (auto* d = std::get_if<M::ChannelOpenMessage::DirectTCPIP>(&m.type))
                    o << "directTCPIP(" << quoted(d->hostToConnectTo) << ", " << d->portToConnectTo << ", "
                      << (d->originatorAddress ? d->originatorAddress->description() : "no address") << ")";
                else if (auto* f = std::get_if<M::ChannelOpenMessage::ForwardedTCPIP>(&m.type))
                    o << "forwardedTCPIP(" << quoted(f->hostListening) << ", " << f->portListening << ", "
                      << (f->originatorAddress ? f->originatorAddress->description() : "no address") << ")";
                else
                    o << "unknown(" << quoted(std::get<M::ChannelOpenMessage::Unknown>(m.type).name) << ")";
                o << ", senderChannel: " << m.senderChannel << ", initialWindowSize: " << m.initialWindowSize
                  << ", maximumPacketSize: " << m.maximumPacketSize << ")";
            } else if constexpr (std::is_same_v<T, M::ChannelOpenConfirmationMessage>) {
                o << "channelOpenConfirmation(recipientChannel: " << m.recipientChannel
                  << ", senderChannel: " << m.senderChannel << ", initialWindowSize: " << m.initialWindowSize
                  << ", maximumPacketSize: " << m.maximumPacketSize << ")";
            } else if constexpr (std::is_same_v<T, M::ChannelOpenFailureMessage>) {
                o << "channelOpenFailure(recipientChannel: " << m.recipientChannel
                  << ", reasonCode: " << m.reasonCode << ", description: " << quoted(m.description)
                  << ", language: " << quoted(m.language) << ")";
            } else if constexpr (std::is_same_v<T, M::ChannelWindowAdjustMessage>) {
                o << "channelWindowAdjust(recipientChannel: " << m.recipientChannel
                  << ", bytesToAdd: " << m.bytesToAdd << ")";
            } else if constexpr (std::is_same_v<T, M::ChannelDataMessage>) {
                o << "channelData(recipientChannel: " << m.recipientChannel << ", data: " << bytes(m.data)
                  << ")";
            } else if constexpr (std::is_same_v<T, M::ChannelExtendedDataMessage>) {
                o << "channelExtendedData(recipientChannel: " << m.recipientChannel << ", dataTypeCode: ";
                // Codes other than standard error can occur, since the reader accepts any, and are
                // printed as numbers. The cast is needed because a scoped enum has no stream
                // output of its own.
                if (m.dataTypeCode == M::ChannelExtendedDataMessage::Code::stdErr)
                    o << "stderr";
                else
                    o << static_cast<std::uint32_t>(m.dataTypeCode);
                o << ", data: " << bytes(m.data) << ")";
            } else if constexpr (std::is_same_v<T, M::ChannelEOFMessage>) {
                o << "channelEOF(recipientChannel: " << m.recipientChannel << ")";
            } else if constexpr (std::is_same_v<T, M::ChannelCloseMessage>) {
                o << "channelClose(recipientChannel: " << m.recipientChannel << ")";
            } else if constexpr (std::is_same_v<T, M::ChannelRequestMessage>) {
                using C = M::ChannelRequestMessage;
                o << "channelRequest(recipientChannel: " << m.recipientChannel << ", type: ";
                // A second visit, inside the first, over the request's own type. R names that
                // inner type, as T already stands for the message.
                std::visit(
                    [&](const auto& t) {
                        using R = std::decay_t<decltype(t)>;
                        // Sizes read as width x height, characters before pixels: an xterm of 80
                        // by 24 without pixel sizes and with three modes gives ptyReq("xterm",
                        // 80x24, 0x0, 3 modes). Here the last branch is a plain else, so a new
                        // request type must have a name and data or get a branch of its own.
                        if constexpr (std::is_same_v<R, C::Env>)
                            o << "env(" << quoted(t.name) << ", " << redacted
                              << ")"; // values may carry secrets
                        else if constexpr (std::is_same_v<R, C::Exec>)
                            o << "exec(" << quoted(t.command) << ")";
                        else if constexpr (std::is_same_v<R, C::ExitStatus>)
                            o << "exitStatus(" << t.exitStatus << ")";
                        else if constexpr (std::is_same_v<R, C::ExitSignal>)
                            o << "exitSignal(" << quoted(t.signalName) << ", "
                              << (t.coreDumped ? "true" : "false") << ", " << quoted(t.errorMessage) << ", "
                              << quoted(t.language) << ")";
                        else if constexpr (std::is_same_v<R, C::PtyReq>)
                            o << "ptyReq(" << quoted(t.termVariable) << ", " << t.characterWidth << "x"
                              << t.rowHeight << ", " << t.pixelWidth << "x" << t.pixelHeight << ", "
                              << t.terminalModes.modeMapping.size() << " modes)";
                        else if constexpr (std::is_same_v<R, C::Subsystem>)
                            o << "subsystem(" << quoted(t.subsystem) << ")";
                        else if constexpr (std::is_same_v<R, C::WindowChange>)
                            o << "windowChange(" << t.characterWidth << "x" << t.rowHeight << ", "
                              << t.pixelWidth << "x" << t.pixelHeight << ")";
                        else if constexpr (std::is_same_v<R, C::XonXoff>)
                            o << "xonXoff(" << (t.clientCanDo ? "true" : "false") << ")";
                        else if constexpr (std::is_same_v<R, C::Signal>)
                            o << "signal(" << quoted(t.signal) << ")";
                        else if constexpr (std::is_same_v<R, C::Shell>)
                            o << "shell";
                        else
                            o << "unknown(" << quoted(t.name) << ", " << bytes(t.data) << ")";
                    },
                    m.type);
                o << ", wantReply: " << (m.wantReply ? "true" : "false") << ")";
            } else if constexpr (std::is_same_v<T, M::ChannelSuccessMessage>) {
                o << "channelSuccess(recipientChannel: " << m.recipientChannel << ")";
            } else if constexpr (std::is_same_v<T, M::ChannelFailureMessage>) {
                o << "channelFailure(recipientChannel: " << m.recipientChannel << ")";
            } else if constexpr (std::is_same_v<T, M::UnrecognizedMessage>) {
                // An 8-bit number would be streamed as a character, so 65 would show as A; the
                // conversion to int prints the digits.
                o << "unrecognized(number: " << int(m.number) << ", sequenceNumber: " << m.sequenceNumber
                  << ")";
            } else if constexpr (std::is_same_v<T, M::ExtensionInfoMessage>) {
                o << "extensionInfo(extensions: [";
                // Extension values may be binary, so each name is followed by the size of its
                // value and not by the value itself.
                for (std::size_t i = 0; i < m.extensions.size(); ++i)
                    o << (i ? ", " : "") << quoted(m.extensions[i].name) << ": "
                      << bytes(m.extensions[i].value);
                o << "])";
            }
        },
        value);
    return o.str();
}

} // namespace rendossh
