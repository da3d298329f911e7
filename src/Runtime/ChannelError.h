#pragma once
// Errors of the runtime's channels.

#include <chrono>
#include <stdexcept>
#include <string>

namespace runtime {

class ChannelError : public std::runtime_error {
public:
    enum class Kind {
        ioOnClosedChannel,    // the channel is closed
        alreadyClosed,        // close of a closed channel
        outputClosed,         // write after our sending half was closed
        inputClosed,          // read after our reading half was closed
        operationUnsupported, // the channel does not offer this operation
        eof,                  // the channel ended before the operation could complete
        connectTimeout,       // a connection attempt ran out of time
        unsupportedMessage,   // a write of a type the channel cannot send
    };

    explicit ChannelError(Kind kind, std::chrono::nanoseconds timeout = {})
        : std::runtime_error(describe(kind)), kind_(kind), timeout_(timeout)
    {}
    Kind kind() const { return kind_; }
    // For connectTimeout: the time allowed.
    std::chrono::nanoseconds timeout() const { return timeout_; }

    static const char* describe(Kind k)
    {
        switch (k) {
        case Kind::ioOnClosedChannel:
            return "I/O on closed channel";
        case Kind::alreadyClosed:
            return "channel already closed";
        case Kind::outputClosed:
            return "output closed";
        case Kind::inputClosed:
            return "input closed";
        case Kind::operationUnsupported:
            return "operation unsupported";
        case Kind::eof:
            return "end of file";
        case Kind::connectTimeout:
            return "connect timeout";
        case Kind::unsupportedMessage:
            return "unsupported message type";
        }
        return "channel error";
    }

private:
    Kind kind_;
    std::chrono::nanoseconds timeout_;
};

} // namespace runtime
