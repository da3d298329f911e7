// The message codec on one packet payload: whatever it reads, written back and read again, gives
// the same bytes once more.
#include "FuzzTarget.h"
#include "RendoSSH/SSHMessageCodec.h"
#include "Support/LibraryErrors.h"
#include "Support/ReceivedOnly.h"

namespace tavik::fuzz {

namespace {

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
    if (isReceivedOnly(*first))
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
