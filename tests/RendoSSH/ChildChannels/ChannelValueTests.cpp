// Channel types, channel data types, channel request events and forwarding replies: equality,
// texts, and the way to and from the wire messages.

#include "RendoSSH/ChildChannels/ChannelFailureEvent.h"
#include "RendoSSH/ChildChannels/ChannelSuccessEvent.h"
#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "RendoSSH/ChildChannels/SSHChannelIdentifier.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "RendoSSH/ChildChannels/SSHChannelType.h"
#include "RendoSSH/GlobalRequest.h"
#include "RendoSSH/SSHMessageCodec.h"

#include <gtest/gtest.h>

using namespace rendossh;
using E = SSHChannelRequestEvent;
using R = SSHMessage::ChannelRequestMessage;

TEST(ChannelValues, ChannelTypesCompareFieldByFieldAndMapToTheOpenMessage)
{
    auto origin = IPEndpoint::parse("192.0.2.1", 40000);
    // Builds the type from scratch for every comparison, so equality can only come from the field
    // values. Each of the four unequal pairs that follow differs in one field: host, port, origin
    // address or origin port.
    auto direct = [&](std::string host, int port, IPEndpoint from) {
        return SSHChannelType::directTCPIP(
            SSHChannelType::DirectTCPIP(std::move(host), port, std::move(from)));
    };
    EXPECT_EQ(direct("db", 5432, origin), direct("db", 5432, origin));
    EXPECT_NE(direct("db", 5432, origin), direct("db2", 5432, origin));
    EXPECT_NE(direct("db", 5432, origin), direct("db", 5433, origin));
    EXPECT_NE(direct("db", 5432, origin), direct("db", 5432, IPEndpoint::parse("192.0.2.2", 40000)));
    EXPECT_NE(direct("db", 5432, origin), direct("db", 5432, IPEndpoint::parse("192.0.2.1", 40001)));
    // All three values match here and only the kind of channel differs, so the kind must take part
    // in the comparison.
    EXPECT_NE(direct("db", 5432, origin),
              SSHChannelType::forwardedTCPIP(SSHChannelType::ForwardedTCPIP("db", 5432, origin)));
    // 65536 is one above the highest port. The constructor must refuse it, as it must -1 below,
    // instead of wrapping it into the 16-bit range.
    EXPECT_THROW(SSHChannelType::DirectTCPIP("db", 65536, origin), std::out_of_range);
    EXPECT_THROW(SSHChannelType::ForwardedTCPIP("db", -1, origin), std::out_of_range);

    for (const auto& t :
         {SSHChannelType::session(), direct("db", 5432, origin),
          SSHChannelType::forwardedTCPIP(SSHChannelType::ForwardedTCPIP("0.0.0.0", 8022, origin))}) {
        SCOPED_TRACE(std::string(t.name()));
        // Only the type is examined after the round trip; 1, 2 and 3 merely fill the other fields.
        SSHMessage open(SSHMessage::ChannelOpenMessage{t.openMessageType(), 1, 2, 3});
        ByteBuffer wire;
        writeSSHMessage(wire, open);
        auto back = readSSHMessage(wire, false);
        ASSERT_TRUE(back);
        EXPECT_EQ(SSHChannelType::fromOpenMessageType(back->as<SSHMessage::ChannelOpenMessage>()->type), t);
    }
    // An open message of an unknown type is still a valid message, so the mapping answers with
    // nothing instead of throwing.
    EXPECT_EQ(SSHChannelType::fromOpenMessageType(
                  SSHMessage::ChannelOpenMessage::Unknown{"x11", ByteBuffer::fromString("")}),
              std::nullopt);
}

TEST(ChannelValues, DataTypesAndIdentifiersReadAsText)
{
    EXPECT_EQ(SSHChannelData::DataType(1), SSHChannelData::DataType::stdErr);
    EXPECT_EQ(SSHChannelData::DataType(1).description(), "SSHChannelData.stdErr");
    EXPECT_EQ(SSHChannelData::DataType::channel.description(), "SSHChannelData.channel");
    // A code without a name of its own keeps its number in the text and stays distinct from
    // stdErr.
    EXPECT_EQ(SSHChannelData::DataType(5).description(), "SSHChannelData(extended: 5)");
    EXPECT_NE(SSHChannelData::DataType(5), SSHChannelData::DataType::stdErr);
    EXPECT_EQ((SSHChannelIdentifier{1, 2}).description(), "SSHChannelIdentifier(local: 1, peer: 2)");
    EXPECT_NE((SSHChannelIdentifier{1, 2}), (SSHChannelIdentifier{2, 1}));
}

TEST(ChannelValues, RequestEventsGoToTheWireAndBack)
{
    SSHTerminalModes modes;
    modes.modeMapping.emplace(SSHTerminalModes::Opcode::ECHO, SSHTerminalModes::OpcodeValue(1));
    struct Case {
        std::any event;
        // Expected on the wire, which is not always a field of the event: events without a reply
        // flag must go out with false.
        bool wantReplyOnWire;
    };
    // The true in ExitSignal and in LocalFlowControlRequest is not a reply flag, which is why both
    // rows still expect false.
    const std::vector<Case> cases{
        {E::PseudoTerminalRequest{false, "xterm", modes, 80, 24, 640, 480}, false},
        {E::EnvironmentRequest{"LANG", "C", true}, true},
        {E::ShellRequest{true}, true},
        {E::ExecRequest{"uptime", true}, true},
        {E::ExitStatus{127}, false},
        {E::ExitSignal{"KILL", "killed", "en", true}, false},
        {E::SubsystemRequest{true, "sftp"}, true},
        {E::WindowChangeRequest{80, 24, 0, 0}, false},
        {E::LocalFlowControlRequest{true}, false},
        {E::SignalRequest{"INT"}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        auto message = E::toMessage(cases[i].event, 42);
        ASSERT_TRUE(message);
        ByteBuffer wire;
        writeSSHMessage(wire, *message);
        auto back = readSSHMessage(wire, false);
        ASSERT_TRUE(back);
        auto* request = back->as<R>();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->recipientChannel, 42u);
        EXPECT_EQ(request->wantReply, cases[i].wantReplyOnWire);
        auto event = E::fromMessage(*request);
        ASSERT_TRUE(event);
        // std::any has no equality, so the event that came back is turned into a message again and
        // the two messages are compared. A field lost on the way would show up here.
        auto again = E::toMessage(*event, 42);
        EXPECT_EQ(again, message) << "the event changed on its way through the wire";
    }
    // Success and failure are messages of their own, not channel requests, yet toMessage accepts
    // them through the same entry.
    EXPECT_EQ(E::toMessage(ChannelSuccessEvent{}, 7), SSHMessage(SSHMessage::ChannelSuccessMessage{7}));
    EXPECT_EQ(E::toMessage(ChannelFailureEvent{}, 7), SSHMessage(SSHMessage::ChannelFailureMessage{7}));
    // An any holding an unrelated type gives no message. In the same way, the unknown request
    // below gives no event.
    EXPECT_EQ(E::toMessage(std::string("nope"), 7), std::nullopt);
    EXPECT_EQ(E::fromMessage(R{1, R::Unknown{"keepalive@openssh.com", ByteBuffer()}, true}), std::nullopt);
    // The peer's want-reply flag survives only where the record has one.
    auto pty = E::fromMessage(R{1, R::PtyReq{"vt100", 1, 2, 3, 4, modes}, false});
    ASSERT_TRUE(pty);
    // The wire message starts with the terminal name and the record with the flag. The sizes 1 to
    // 4 all differ, so two swapped fields would be noticed.
    EXPECT_EQ(std::any_cast<E::PseudoTerminalRequest>(*pty),
              (E::PseudoTerminalRequest{false, "vt100", modes, 1, 2, 3, 4}));
}

TEST(ChannelValues, ForwardingRepliesCarryTheBoundPort)
{
    auto reply = GlobalRequest::TCPForwardingResponse{8022}.successMessage();
    // 8022 is 0x1F56, sent as a four-byte big-endian number and hence with two leading zero bytes.
    EXPECT_EQ(reply.buffer.readableBytesVector(), (std::vector<std::uint8_t>{0x00, 0x00, 0x1F, 0x56}));
    EXPECT_EQ(GlobalRequest::TCPForwardingResponse::fromSuccessMessage(reply).boundPort, 8022u);
    // Without a port the reply body is empty, and an empty body must read back as no port, not as
    // port 0.
    auto empty = GlobalRequest::TCPForwardingResponse{std::nullopt}.successMessage();
    EXPECT_EQ(empty.buffer.readableBytes(), 0u);
    EXPECT_EQ(GlobalRequest::TCPForwardingResponse::fromSuccessMessage(empty).boundPort, std::nullopt);
    using Req = GlobalRequest::TCPForwardingRequest;
    // Host and port are the same, so only the difference between listening and cancelling keeps
    // the two requests apart.
    EXPECT_NE((Req{Req::Listen{"h", 1}}), (Req{Req::Cancel{"h", 1}}));
}
