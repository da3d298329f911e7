#pragma once
// Carries one forwarded connection to a TCP target and back. Each direction reads on only while
// what it has written to the other side and is not out yet stays under a bound, so neither reads
// far ahead of a slow peer. A side that ends its output has that end passed on (after what came
// before it) and the other direction goes on: a peer that half-closes still gets the answer it is
// owed. The relay ends once both directions have ended, once the forwarded channel has closed and
// what it carried has been passed on, at the first failure of either direction (a read or a write),
// which is the relay's failure, or when `stop` completes (normally). Then the TCP connection is
// closed, then the forwarded channel.

#include "RendoSSH/ByteBuffer.h"
#include "Runtime/AsyncChannel.h"
#include "Runtime/Bytes.h"
#include "Runtime/Future.h"

#include <cstddef>
#include <memory>
#include <string>

namespace korvane {

class ForwardedConnectionRelay final : public std::enable_shared_from_this<ForwardedConnectionRelay> {
public:
    using Forwarded = runtime::AsyncChannel<rendossh::ByteBuffer, rendossh::ByteBuffer>;
    using Connection = runtime::AsyncChannel<runtime::Bytes, runtime::Bytes>;

    // Connects to host:port from the forwarded channel's loop (the runtime's name resolution and
    // connect time-out), then relays. An unreachable target fails it and closes the forwarded
    // channel; `stop` ends it without waiting for the attempt.
    static runtime::Future<void> run(std::shared_ptr<Forwarded> forwarded, std::string host, int port,
                                     runtime::Future<void> stop);
    // Relays between two channels of one loop.
    static runtime::Future<void> relay(std::shared_ptr<Forwarded> forwarded,
                                       std::shared_ptr<Connection> connection, runtime::Future<void> stop);

private:
    struct Token {};

public:
    ForwardedConnectionRelay(Token, std::shared_ptr<Forwarded> forwarded,
                             std::shared_ptr<Connection> connection, runtime::Future<void> stop);

private:
    void start();
    void carryUp();
    void carryDown();
    void upEnded();
    void downEnded();
    // Whether the relay has already ended, or is to end now because it was stopped.
    bool over();
    void end(std::exception_ptr error);

    // One direction: whether a read is asked for, whether its input has ended, and the bytes written
    // to the other side that have not gone out yet. It reads on while they stay below the limit.
    struct Flow {
        bool reading = false;
        bool inputEnded = false;
        std::size_t inFlight = 0;
    };
    static constexpr std::size_t inFlightLimit = 256 * 1024;

    std::shared_ptr<Forwarded> forwarded_;
    std::shared_ptr<Connection> connection_;
    runtime::Future<void> stop_;
    runtime::Promise<void> ended_;
    bool over_ = false;
    Flow up_;
    Flow down_;
    // Each direction has passed its end on; the forwarded channel has closed.
    bool upDone_ = false;
    bool downDone_ = false;
    bool forwardedClosed_ = false;
};

} // namespace korvane
