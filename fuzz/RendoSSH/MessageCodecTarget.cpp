// The message codec on one packet payload: whatever it reads, written back and read again, gives
// the same bytes once more.
#include "FuzzTarget.h"
#include "RendoSSH/SSHMessageCodec.h"
#include "Support/LibraryErrors.h"

namespace tavik::fuzz {

namespace {

// A public-key request for an algorithm the engine does not know keeps nothing of the key, so it
// cannot be written; the engine never sends one.
bool isWritable(const rendossh::SSHMessage& message)
{
    using Request = rendossh::SSHMessage::UserAuthRequestMessage;
    const auto* request = message.as<Request>();
    if (!request)
        return true;
    const auto* publicKey = std::get_if<Request::PublicKeyAuthType>(&request->method);
    return !publicKey || !std::holds_alternative<Request::PublicKeyAuthType::Unknown>(publicKey->value);
}

rendossh::ByteBuffer write(const rendossh::SSHMessage& message)
{
    rendossh::ByteBuffer out;
    rendossh::writeSSHMessage(out, message);
    return out;
}

void roundTrip(Input input, bool expectingKeyboardInteractive)
{
    rendossh::ByteBuffer buffer(input);
    std::optional<rendossh::SSHMessage> first;
    tolerateWireErrors([&] { first = rendossh::readSSHMessage(buffer, expectingKeyboardInteractive); });
    if (!first) {
        require(buffer.readerIndex() == 0, "a message that is not read leaves the reader where it was");
        return;
    }
    (void)first->description();
    if (!isWritable(*first))
        return;
    auto once = write(*first);
    const auto onceBytes = once.readableBytesVector();
    auto second = rendossh::readSSHMessage(once, expectingKeyboardInteractive);
    require(second.has_value(), "a written message reads back");
    require(once.readableBytes() == 0, "a written message reads back to its last byte");
    require(second->value.index() == first->value.index(), "a written message reads back as the same kind");
    require(write(*second).readableBytesVector() == onceBytes, "a written message reads back unchanged");
}

} // namespace

void messageCodec(Input input)
{
    registerLibraryAlgorithms();
    roundTrip(input, false);
    // Message 60 means USERAUTH_INFO_REQUEST only while keyboard-interactive is under way.
    if (!input.empty() && input[0] == 60)
        roundTrip(input, true);
}

} // namespace tavik::fuzz
