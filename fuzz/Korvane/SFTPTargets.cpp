// The SFTP packet parser on each side of a channel: a client reading what a server sends, a server
// reading what a client sends. Whatever is read must encode and decode back to itself, and how the
// bytes arrive must not change what is read.
#include "FuzzTarget.h"
#include "Korvane/SFTP/SFTPError.h"
#include "Korvane/SFTP/SFTPMessageParser.h"
#include "Korvane/SFTP/SFTPMessageSerializer.h"
#include "Korvane/SFTP/SFTPResponse.h"
#include "Korvane/SFTP/Server/SFTPServerInboundHandler.h"

#include <vector>

namespace tavik::fuzz {

namespace {

using korvane::SFTPMessage;

struct SFTPOutcome {
    std::vector<SFTPMessage> messages;
    bool failed = false;
    friend bool operator==(const SFTPOutcome&, const SFTPOutcome&) = default;
};

// Decodes the stream as the channel's decoder stage does: packets in order until the first one
// that cannot be decoded, after which nothing more is read. `chunk` 0 hands over all bytes at once.
SFTPOutcome decodeStream(Input input, std::size_t chunk)
{
    const korvane::SFTPMessageParser parser;
    rendossh::ByteBuffer cumulation;
    SFTPOutcome outcome;
    std::size_t at = 0;
    do {
        const std::size_t n = chunk == 0 ? input.size() : std::min(chunk, input.size() - at);
        cumulation.writeBytes(input.subspan(at, n));
        at += n;
        tolerate<korvane::SFTPError>([&] {
            try {
                while (auto message = parser.decode(cumulation))
                    outcome.messages.push_back(std::move(*message));
            } catch (...) {
                outcome.failed = true;
                throw;
            }
        });
    } while (!outcome.failed && at < input.size());
    return outcome;
}

void requireRoundTrip(const SFTPMessage& message)
{
    (void)message.debugDescription();
    rendossh::ByteBuffer encoded;
    korvane::SFTPMessageSerializer().encode(message, encoded);
    const auto decoded = korvane::SFTPMessageParser().decode(encoded);
    require(decoded.has_value(), "an encoded message decodes");
    require(encoded.readableBytes() == 0, "an encoded message decodes to its last byte");
    require(*decoded == message, "an encoded message decodes to itself");
}

SFTPOutcome decodeBothWays(Input input)
{
    const SFTPOutcome whole = decodeStream(input, 0);
    const SFTPOutcome pieces = decodeStream(input, input.empty() ? 1 : 1 + input[0] % 11);
    require(whole == pieces, "the same stream read whole and in pieces gives the same messages");
    for (const auto& message : whole.messages)
        requireRoundTrip(message);
    return whole;
}

} // namespace

void sftpClient(Input input)
{
    for (const auto& message : decodeBothWays(input).messages) {
        // What the client's router does with each: a reply goes to the request of its number.
        if (const auto response = korvane::SFTPResponse::fromMessage(message))
            (void)response->requestId();
    }
}

void sftpServer(Input input)
{
    for (const auto& message : decodeBothWays(input).messages) {
        // The handle of a file or folder request names an entry of the server's table.
        std::visit(
            [](const auto& request) {
                if constexpr (requires { request.handle; }) {
                    if constexpr (std::is_same_v<std::decay_t<decltype(request.handle)>,
                                                 rendossh::ByteBuffer>)
                        (void)korvane::SFTPServerInboundHandler::handleNumber(request.handle);
                }
            },
            message.payload);
    }
}

} // namespace tavik::fuzz
