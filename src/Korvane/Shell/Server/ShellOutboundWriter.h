#pragma once

#include "Korvane/Shell/Server/ShellOutputGate.h"
#include "Korvane/Shell/Server/ShellServerEvent.h"
#include "Korvane/TTY/Client/AsyncThrowingStream.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// A shell's output: each write is one data message to the client, in order. A client that does not
// take its output (its window is closed) holds up the shell: once the server's output limit is held,
// a write waits until the client has taken enough, as a program's write to a full pipe does; so call
// it from the shell's own thread, never from the server's event loop. Output after the channel has
// gone is dropped, and a write waiting then returns. How the shell ended goes to the client once
// startShell has returned: the last exit or exitSignal reported, or exit status 0 when none was.
struct ShellOutboundWriter {
    AsyncThrowingStream<ShellServerEvent>::Continuation continuation;
    std::shared_ptr<ShellOutputGate> gate;

    void write(std::string_view text) const { send(rendossh::ByteBuffer::fromString(text)); }
    void write(rendossh::ByteBuffer bytes) const { send(std::move(bytes)); }
    void write(std::span<const std::uint8_t> bytes) const { send(rendossh::ByteBuffer(bytes)); }
    void exit(std::uint32_t status) const { continuation.yield({ShellServerEvent::ExitStatus{status}}); }
    void exitSignal(std::string signalName, bool coreDumped = false, std::string errorMessage = {}) const
    {
        continuation.yield(
            {ShellServerEvent::ExitSignal{std::move(signalName), coreDumped, std::move(errorMessage)}});
    }
    // Output bytes written and not yet taken by the client.
    std::size_t heldBytes() const { return gate ? gate->heldBytes() : 0; }

private:
    void send(rendossh::ByteBuffer bytes) const
    {
        const auto size = bytes.readableBytes();
        if (gate && !gate->admit(size))
            return;
        if (!continuation.yield(ShellServerEvent::stdoutBytes(std::move(bytes))) && gate)
            gate->release(size);
    }
};

} // namespace korvane
