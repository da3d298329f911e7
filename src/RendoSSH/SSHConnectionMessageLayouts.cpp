/*
 * Turns the bodies of SSH connection-protocol messages into structs and back, starting after the
 * message number, which these functions neither read nor write. Each reader runs inside rewinding,
 * takes its fields in wire order and stops at the first one that is not complete, so a short
 * message leaves the buffer where it was. Types that are not recognised are no error: they come
 * back as Unknown with their remaining bytes. The writers append to the buffer and add up the byte
 * counts, and no state is kept between calls.
 */
#include "RendoSSH/SSHConnectionMessageLayouts.h"

#include "RendoSSH/RendoSSHError.h"

namespace rendossh {

namespace {

// Runs a reader; nothing or an error puts the reader index back.
template <class F> auto rewinding(ByteBuffer& buffer, F&& read) -> decltype(read())
{
    // Taken before the first field, so a message that breaks off in its last field gives back the
    // earlier ones too and can be read again from the start.
    const std::size_t start = buffer.readerIndex();
    try {
        // The reader's result must be testable as a bool; the readers below return an optional,
        // and an empty one means that a field was incomplete.
        auto result = read();
        if (!result)
            buffer.moveReaderIndex(start);
        return result;
    } catch (...) {
        // Nested parsing or an allocation may throw halfway through a message. The index goes back
        // first, then the same exception goes on to the caller.
        buffer.moveReaderIndex(start);
        throw;
    }
}

// Takes every unread byte, so it must be the last read of a message, and the buffer must end where
// the message ends, or bytes of a following one would be swallowed. The dereference relies on a
// slice of exactly the readable length being available, which also covers zero bytes left.
ByteBuffer rest(ByteBuffer& buffer)
{
    return *buffer.readSlice(buffer.readableBytes());
}

} // namespace

// Reads the name and the reply flag common to all global requests, then the fields that the name
// calls for. Only the two forwarding requests have a known layout; for other names the remaining
// bytes are kept unparsed.
std::optional<SSHMessage::GlobalRequestMessage> readGlobalRequestMessage(ByteBuffer& buffer)
{
    return rewinding(buffer, [&]() -> std::optional<SSHMessage::GlobalRequestMessage> {
        auto name = buffer.readSSHStringAsString();
        if (!name)
            return std::nullopt;
        auto wantReply = buffer.readInteger<std::uint8_t>();
        if (!wantReply)
            return std::nullopt;
        // Unknown is only a starting value: both branches below assign the real type before the
        // message is returned. Any non-zero flag byte counts as true.
        SSHMessage::GlobalRequestMessage message{*wantReply != 0,
                                                 SSHMessage::GlobalRequestMessage::Unknown{}};
        if (*name == "tcpip-forward" || *name == "cancel-tcpip-forward") {
            auto address = buffer.readSSHStringAsString();
            // If the address is missing the port is not attempted and stays empty, so the single
            // test of port below covers both fields. The other readers chain their fields in the
            // same way.
            auto port = address ? buffer.readInteger<std::uint32_t>() : std::nullopt;
            if (!port)
                return std::nullopt;
            // Both requests carry the same two fields, so only the name decides which type is
            // made. The port keeps its full 32-bit wire value.
            if (*name == "tcpip-forward")
                message.type = SSHMessage::GlobalRequestMessage::TcpipForward{std::move(*address), *port};
            else
                message.type =
                    SSHMessage::GlobalRequestMessage::CancelTcpipForward{std::move(*address), *port};
        } else {
            // The name may be moved from here because its comparisons are done, and rest comes
            // after the reply flag has been read, so the data holds only the request's own fields.
            message.type = SSHMessage::GlobalRequestMessage::Unknown{std::move(*name), rest(buffer)};
        }
        return message;
    });
}

std::size_t writeGlobalRequestMessage(ByteBuffer& buffer, const SSHMessage::GlobalRequestMessage& message)
{
    std::size_t n = 0;
    if (auto* t = std::get_if<SSHMessage::GlobalRequestMessage::TcpipForward>(&message.type)) {
        n += buffer.writeSSHString(std::string_view("tcpip-forward"));
        n += buffer.writeSSHBoolean(message.wantReply);
        n += buffer.writeSSHString(std::string_view(t->addressToBind));
        n += buffer.writeInteger<std::uint32_t>(t->portToBind);
    } else if (auto* c = std::get_if<SSHMessage::GlobalRequestMessage::CancelTcpipForward>(&message.type)) {
        n += buffer.writeSSHString(std::string_view("cancel-tcpip-forward"));
        n += buffer.writeSSHBoolean(message.wantReply);
        n += buffer.writeSSHString(std::string_view(c->addressToBind));
        n += buffer.writeInteger<std::uint32_t>(c->portToBind);
    } else {
        // The two forwarding types are ruled out by now, so this get succeeds; a further
        // alternative added to the variant would make it throw std::bad_variant_access.
        const auto& u = std::get<SSHMessage::GlobalRequestMessage::Unknown>(message.type);
        n += buffer.writeSSHString(std::string_view(u.name));
        n += buffer.writeSSHBoolean(message.wantReply);
        // The data goes out without a length of its own, since the reader took it as whatever
        // followed the reply flag.
        n += buffer.writeBuffer(u.data);
    }
    return n;
}

// Reads the four fields that every channel open starts with, then those of the named type. An
// empty result means only that bytes are missing; an unknown type or a port out of range still
// gives a message, so that the sender's channel number is there for a refusal.
std::optional<SSHMessage::ChannelOpenMessage> readChannelOpenMessage(ByteBuffer& buffer)
{
    return rewinding(buffer, [&]() -> std::optional<SSHMessage::ChannelOpenMessage> {
        auto name = buffer.readSSHStringAsString();
        auto sender = name ? buffer.readInteger<std::uint32_t>() : std::nullopt;
        auto window = sender ? buffer.readInteger<std::uint32_t>() : std::nullopt;
        auto maxPacket = window ? buffer.readInteger<std::uint32_t>() : std::nullopt;
        if (!maxPacket)
            return std::nullopt;
        // Session serves as the starting type because it has no fields of its own; the other paths
        // overwrite it.
        SSHMessage::ChannelOpenMessage message{SSHMessage::ChannelOpenMessage::Session{}, *sender, *window,
                                               *maxPacket};
        // Nothing more is read for a session, so any bytes after the common fields stay in the
        // buffer.
        if (*name == "session")
            return message;
        if (*name == "direct-tcpip" || *name == "forwarded-tcpip") {
            // Marks where the type's own fields begin, so that an open with a bad port can hand
            // them over again as raw bytes.
            const std::size_t fields = buffer.readerIndex();
            auto host = buffer.readSSHStringAsString();
            auto port = host ? buffer.readInteger<std::uint32_t>() : std::nullopt;
            auto originator = port ? buffer.readSSHStringAsString() : std::nullopt;
            auto originatorPort = originator ? buffer.readInteger<std::uint32_t>() : std::nullopt;
            // All four fields must be there, the originator's too, although a text that is no
            // address is tolerated further down.
            if (!originatorPort)
                return std::nullopt;
            // One channel the peer asked for wrongly: that channel is refused, the connection and
            // its other channels go on.
            if (*port > 65535 || *originatorPort > 65535) {
                // Goes back to the first forwarding field, so Unknown gets all four of them and
                // not just what follows the last. The test above lets 65535 through and stops
                // 70000, which a cast to 16 bits would have turned into 4464. The 1 sets a field
                // of Unknown that an ordinary unknown type leaves at its default.
                buffer.moveReaderIndex(fields);
                message.type = SSHMessage::ChannelOpenMessage::Unknown{std::move(*name), rest(buffer), 1};
                return message;
            }
            // Only for information: a name, or the "" and 0 OpenSSH sends for a Unix socket, is no
            // address and the channel stands without one.
            std::optional<IPEndpoint> endpoint;
            // Only a parsing error is swallowed, leaving endpoint empty. Any other exception
            // passes through rewinding, which restores the index. The cast loses nothing, as both
            // ports were checked above.
            try {
                endpoint = IPEndpoint::parse(*originator, static_cast<std::uint16_t>(*originatorPort));
            } catch (const IPEndpoint::ParsingError&) {
            }
            // Only two names reach this point, so whatever is not direct-tcpip is forwarded-tcpip.
            if (*name == "direct-tcpip")
                message.type = SSHMessage::ChannelOpenMessage::DirectTCPIP{
                    std::move(*host), static_cast<std::uint16_t>(*port), endpoint};
            else
                message.type = SSHMessage::ChannelOpenMessage::ForwardedTCPIP{
                    std::move(*host), static_cast<std::uint16_t>(*port), endpoint};
            return message;
        }
        // An unknown type is kept with its bytes so the connection layer can refuse the open.
        message.type = SSHMessage::ChannelOpenMessage::Unknown{std::move(*name), rest(buffer)};
        return message;
    });
}

// Picks the type name first, because it precedes the common fields on the wire, then writes those
// and lastly the fields of the type. The variant is therefore examined twice.
std::size_t writeChannelOpenMessage(ByteBuffer& buffer, const SSHMessage::ChannelOpenMessage& message)
{
    using M = SSHMessage::ChannelOpenMessage;
    // Stands for the Session alternative, which no branch below tests. For Unknown the view points
    // into the message itself, which outlives this call.
    std::string_view name = "session";
    if (std::holds_alternative<M::DirectTCPIP>(message.type))
        name = "direct-tcpip";
    else if (std::holds_alternative<M::ForwardedTCPIP>(message.type))
        name = "forwarded-tcpip";
    else if (auto* u = std::get_if<M::Unknown>(&message.type))
        name = u->name;
    std::size_t n = buffer.writeSSHString(name);
    n += buffer.writeInteger<std::uint32_t>(message.senderChannel);
    n += buffer.writeInteger<std::uint32_t>(message.initialWindowSize);
    n += buffer.writeInteger<std::uint32_t>(message.maximumPacketSize);
    // Shared by both forwarding types, whose fields have the same layout: host, port, originator
    // address, originator port. The 16-bit ports are widened to the 32 bits used on the wire.
    // Without an originator an empty string and 0 are written, which the reader accepts as an open
    // with no address.
    auto forwarding = [&](const std::string& host, std::uint16_t port,
                          const std::optional<IPEndpoint>& originator) {
        n += buffer.writeSSHString(std::string_view(host));
        n += buffer.writeInteger<std::uint32_t>(port);
        // The conditional makes a temporary string, which lives until the end of this statement,
        // long enough for the view passed to the write.
        n += buffer.writeSSHString(std::string_view(originator ? originator->address() : std::string()));
        n += buffer.writeInteger<std::uint32_t>(originator ? originator->port() : 0);
    };
    // A session matches none of these and ends after its common fields.
    if (auto* d = std::get_if<M::DirectTCPIP>(&message.type))
        forwarding(d->hostToConnectTo, d->portToConnectTo, d->originatorAddress);
    else if (auto* f = std::get_if<M::ForwardedTCPIP>(&message.type))
        forwarding(f->hostListening, f->portListening, f->originatorAddress);
    else if (auto* u = std::get_if<M::Unknown>(&message.type))
        n += buffer.writeBuffer(u->data);
    return n;
}

// Four 32-bit fields, 16 bytes in all. With only 12 readable, the packet size comes back empty and
// the index returns to the recipient channel.
std::optional<SSHMessage::ChannelOpenConfirmationMessage>
readChannelOpenConfirmationMessage(ByteBuffer& buffer)
{
    return rewinding(buffer, [&]() -> std::optional<SSHMessage::ChannelOpenConfirmationMessage> {
        auto recipient = buffer.readInteger<std::uint32_t>();
        auto sender = recipient ? buffer.readInteger<std::uint32_t>() : std::nullopt;
        auto window = sender ? buffer.readInteger<std::uint32_t>() : std::nullopt;
        auto maxPacket = window ? buffer.readInteger<std::uint32_t>() : std::nullopt;
        if (!maxPacket)
            return std::nullopt;
        return SSHMessage::ChannelOpenConfirmationMessage{*recipient, *sender, *window, *maxPacket};
    });
}

std::size_t writeChannelOpenConfirmationMessage(ByteBuffer& buffer,
                                                const SSHMessage::ChannelOpenConfirmationMessage& message)
{
    return buffer.writeInteger<std::uint32_t>(message.recipientChannel) +
           buffer.writeInteger<std::uint32_t>(message.senderChannel) +
           buffer.writeInteger<std::uint32_t>(message.initialWindowSize) +
           buffer.writeInteger<std::uint32_t>(message.maximumPacketSize);
}

// Needs both strings in full, the language tag included. The reason code is passed on as read,
// without a check against known values.
std::optional<SSHMessage::ChannelOpenFailureMessage> readChannelOpenFailureMessage(ByteBuffer& buffer)
{
    return rewinding(buffer, [&]() -> std::optional<SSHMessage::ChannelOpenFailureMessage> {
        auto recipient = buffer.readInteger<std::uint32_t>();
        auto reason = recipient ? buffer.readInteger<std::uint32_t>() : std::nullopt;
        auto description = reason ? buffer.readSSHStringAsString() : std::nullopt;
        auto language = description ? buffer.readSSHStringAsString() : std::nullopt;
        if (!language)
            return std::nullopt;
        return SSHMessage::ChannelOpenFailureMessage{*recipient, *reason, std::move(*description),
                                                     std::move(*language)};
    });
}

std::size_t writeChannelOpenFailureMessage(ByteBuffer& buffer,
                                           const SSHMessage::ChannelOpenFailureMessage& message)
{
    return buffer.writeInteger<std::uint32_t>(message.recipientChannel) +
           buffer.writeInteger<std::uint32_t>(message.reasonCode) +
           buffer.writeSSHString(std::string_view(message.description)) +
           buffer.writeSSHString(std::string_view(message.language));
}

// Takes 8 bytes. The current window is not known here, so any 32-bit amount, 0 included, is handed
// on, and whether it still fits the window is for the caller to check.
std::optional<SSHMessage::ChannelWindowAdjustMessage> readChannelWindowAdjustMessage(ByteBuffer& buffer)
{
    return rewinding(buffer, [&]() -> std::optional<SSHMessage::ChannelWindowAdjustMessage> {
        auto recipient = buffer.readInteger<std::uint32_t>();
        auto add = recipient ? buffer.readInteger<std::uint32_t>() : std::nullopt;
        if (!add)
            return std::nullopt;
        return SSHMessage::ChannelWindowAdjustMessage{*recipient, *add};
    });
}

std::size_t writeChannelWindowAdjustMessage(ByteBuffer& buffer,
                                            const SSHMessage::ChannelWindowAdjustMessage& message)
{
    return buffer.writeInteger<std::uint32_t>(message.recipientChannel) +
           buffer.writeInteger<std::uint32_t>(message.bytesToAdd);
}

// The payload is read as a buffer and not as text, so its bytes are not interpreted. A length
// prefix that promises more than is readable counts as incomplete.
std::optional<SSHMessage::ChannelDataMessage> readChannelDataMessage(ByteBuffer& buffer)
{
    return rewinding(buffer, [&]() -> std::optional<SSHMessage::ChannelDataMessage> {
        auto recipient = buffer.readInteger<std::uint32_t>();
        auto data = recipient ? buffer.readSSHString() : std::nullopt;
        if (!data)
            return std::nullopt;
        return SSHMessage::ChannelDataMessage{*recipient, std::move(*data)};
    });
}

std::size_t writeChannelDataMessage(ByteBuffer& buffer, const SSHMessage::ChannelDataMessage& message)
{
    return buffer.writeInteger<std::uint32_t>(message.recipientChannel) + buffer.writeSSHString(message.data);
}

// Same shape as channel data with a type code between the recipient and the payload.
std::optional<SSHMessage::ChannelExtendedDataMessage> readChannelExtendedDataMessage(ByteBuffer& buffer)
{
    return rewinding(buffer, [&]() -> std::optional<SSHMessage::ChannelExtendedDataMessage> {
        auto recipient = buffer.readInteger<std::uint32_t>();
        auto code = recipient ? buffer.readInteger<std::uint32_t>() : std::nullopt;
        auto data = code ? buffer.readSSHString() : std::nullopt;
        if (!data)
            return std::nullopt;
        // Any type code is read: data of a type other than standard error is its channel's to drop
        // (RFC 4254 section 5.2 defines only that one), not a malformed packet.
        return SSHMessage::ChannelExtendedDataMessage{
            *recipient, static_cast<SSHMessage::ChannelExtendedDataMessage::Code>(*code), std::move(*data)};
    });
}

std::size_t writeChannelExtendedDataMessage(ByteBuffer& buffer,
                                            const SSHMessage::ChannelExtendedDataMessage& message)
{
    return buffer.writeInteger<std::uint32_t>(message.recipientChannel) +
           buffer.writeInteger<std::uint32_t>(1) + buffer.writeSSHString(message.data);
}

// Reads the recipient, the request name and the reply flag, then branches on the name. Each branch
// reads its fields in wire order and gives nothing if one is short, which sends the whole message
// back through rewinding.
std::optional<SSHMessage::ChannelRequestMessage> readChannelRequestMessage(ByteBuffer& buffer)
{
    using M = SSHMessage::ChannelRequestMessage;
    return rewinding(buffer, [&]() -> std::optional<M> {
        auto recipient = buffer.readInteger<std::uint32_t>();
        auto name = recipient ? buffer.readSSHStringAsString() : std::nullopt;
        auto wantReply = name ? buffer.readInteger<std::uint8_t>() : std::nullopt;
        if (!wantReply)
            return std::nullopt;
        // Shell is a starting value with no fields; each branch sets the type again. The reply
        // flag is kept for every request as sent, whichever type it turns out to be.
        M message{*recipient, M::Shell{}, *wantReply != 0};
        // For fields that are text, such as signal names, the terminal name and error messages;
        // bytes below serves the fields that must stay exactly as sent.
        auto text = [&] { return buffer.readSSHStringAsString(); };
        // A command, an environment variable and a subsystem's name are the peer's bytes: a command
        // names files as a shell takes them, whatever their encoding, and a repaired one would name
        // others.
        auto bytes = [&]() -> std::optional<std::string> {
            auto b = buffer.readSSHString();
            return b ? std::optional<std::string>(b->readableString()) : std::nullopt;
        };
        auto u32 = [&] { return buffer.readInteger<std::uint32_t>(); };
        if (*name == "env") {
            auto k = bytes();
            auto v = k ? bytes() : std::nullopt;
            if (!v)
                return std::nullopt;
            // Both strings are complete here: the value is attempted only after the name was read,
            // so testing the value was enough.
            message.type = M::Env{std::move(*k), std::move(*v)};
        } else if (*name == "exec") {
            auto c = bytes();
            if (!c)
                return std::nullopt;
            message.type = M::Exec{std::move(*c)};
        } else if (*name == "exit-status") {
            auto s = u32();
            if (!s)
                return std::nullopt;
            message.type = M::ExitStatus{*s};
        } else if (*name == "exit-signal") {
            auto sig = text();
            // The core-dump flag is a single byte between two strings, and any non-zero value
            // counts as true.
            auto core = sig ? buffer.readInteger<std::uint8_t>() : std::nullopt;
            auto error = core ? text() : std::nullopt;
            auto language = error ? text() : std::nullopt;
            if (!language)
                return std::nullopt;
            message.type =
                M::ExitSignal{std::move(*sig), *core != 0, std::move(*error), std::move(*language)};
        } else if (*name == "pty-req") {
            // Terminal name, then width and height in characters, then in pixels. The sizes are
            // all plain 32-bit numbers, so swapping two of these lines would still compile and mix
            // up the dimensions.
            auto term = text();
            auto w = term ? u32() : std::nullopt;
            auto h = w ? u32() : std::nullopt;
            auto pw = h ? u32() : std::nullopt;
            auto ph = pw ? u32() : std::nullopt;
            // The modes are a string of their own that wraps a further list. They are parsed from
            // that slice only once the whole request is known to be present, so the mode parser
            // cannot run into bytes beyond it.
            auto modes = ph ? buffer.readSSHString() : std::nullopt;
            if (!modes)
                return std::nullopt;
            message.type = M::PtyReq{std::move(*term), *w, *h, *pw, *ph, readSSHTerminalModes(*modes)};
        } else if (*name == "shell") {
            message.type = M::Shell{};
        } else if (*name == "subsystem") {
            auto s = bytes();
            if (!s)
                return std::nullopt;
            message.type = M::Subsystem{std::move(*s)};
        } else if (*name == "window-change") {
            // The four sizes come in the same order as in pty-req, without the terminal name and
            // the modes.
            auto w = u32();
            auto h = w ? u32() : std::nullopt;
            auto pw = h ? u32() : std::nullopt;
            auto ph = pw ? u32() : std::nullopt;
            if (!ph)
                return std::nullopt;
            message.type = M::WindowChange{*w, *h, *pw, *ph};
        } else if (*name == "xon-xoff") {
            auto b = buffer.readInteger<std::uint8_t>();
            if (!b)
                return std::nullopt;
            message.type = M::XonXoff{*b != 0};
        } else if (*name == "signal") {
            auto s = text();
            if (!s)
                return std::nullopt;
            message.type = M::Signal{std::move(*s)};
        } else {
            // Kept whole, so the connection layer can answer it with a failure (RFC 4254 5.4).
            message.type = M::Unknown{std::move(*name), rest(buffer)};
        }
        return message;
    });
}

// Mirrors the reader: recipient, name, reply flag, then the fields of the type. A window-change
// comes to 38 bytes: 4 for the recipient, 17 for the name with its length, 1 for the flag and 16
// for the sizes.
std::size_t writeChannelRequestMessage(ByteBuffer& buffer, const SSHMessage::ChannelRequestMessage& message)
{
    using M = SSHMessage::ChannelRequestMessage;
    std::size_t n = buffer.writeInteger<std::uint32_t>(message.recipientChannel);
    // Every branch must call this before writing its own fields, since the name and the flag come
    // ahead of them on the wire.
    auto head = [&](std::string_view name) {
        n += buffer.writeSSHString(name);
        n += buffer.writeSSHBoolean(message.wantReply);
    };
    // Also used for commands, environment values and subsystem names, which the reader kept as raw
    // bytes.
    auto text = [&](const std::string& s) { n += buffer.writeSSHString(std::string_view(s)); };
    auto u32 = [&](std::uint32_t v) { n += buffer.writeInteger<std::uint32_t>(v); };
    std::visit(
        [&](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            // The chain is resolved at compile time for each alternative. A new request type
            // without a branch lands in the last one and compiles only if it has a name and data.
            if constexpr (std::is_same_v<T, M::Env>) {
                head("env");
                text(t.name);
                text(t.value);
            } else if constexpr (std::is_same_v<T, M::Exec>) {
                head("exec");
                text(t.command);
            } else if constexpr (std::is_same_v<T, M::ExitStatus>) {
                head("exit-status");
                u32(t.exitStatus);
            } else if constexpr (std::is_same_v<T, M::ExitSignal>) {
                head("exit-signal");
                text(t.signalName);
                n += buffer.writeSSHBoolean(t.coreDumped);
                text(t.errorMessage);
                text(t.language);
            } else if constexpr (std::is_same_v<T, M::PtyReq>) {
                head("pty-req");
                text(t.termVariable);
                u32(t.characterWidth);
                u32(t.rowHeight);
                u32(t.pixelWidth);
                u32(t.pixelHeight);
                // The modes travel inside a string, so their bytes need a length in front that is
                // known only after they are written. The callback writes them and the composite
                // call accounts for that length.
                n += buffer.writeCompositeSSHString(
                    [&](ByteBuffer& b) { return writeSSHTerminalModes(b, t.terminalModes); });
            } else if constexpr (std::is_same_v<T, M::Subsystem>) {
                head("subsystem");
                text(t.subsystem);
            } else if constexpr (std::is_same_v<T, M::WindowChange>) {
                head("window-change");
                u32(t.characterWidth);
                u32(t.rowHeight);
                u32(t.pixelWidth);
                u32(t.pixelHeight);
            } else if constexpr (std::is_same_v<T, M::XonXoff>) {
                head("xon-xoff");
                n += buffer.writeSSHBoolean(t.clientCanDo);
            } else if constexpr (std::is_same_v<T, M::Signal>) {
                head("signal");
                text(t.signal);
            } else if constexpr (std::is_same_v<T, M::Shell>) {
                head("shell");
            } else {
                // Only the reader makes these; written back as received for completeness.
                head(t.name);
                // No length is added, because the reader took these bytes as the unframed
                // remainder of the request.
                n += buffer.writeBuffer(t.data);
            }
        },
        message.type);
    return n;
}

} // namespace rendossh
