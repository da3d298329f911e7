#pragma once

#include "Korvane/Shell/Server/ShellServerEvent.h"
#include "Korvane/TTY/Client/AsyncThrowingStream.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// A shell's output: each write is one data message to the client, in order. Never waits, never
// fails; output after the channel has gone is dropped. How the shell ended goes to the client once
// startShell has returned: the last exit or exitSignal reported, or exit status 0 when none was.
struct ShellOutboundWriter {
    AsyncThrowingStream<ShellServerEvent>::Continuation continuation;

    void write(std::string_view text) const
    {
        continuation.yield(ShellServerEvent::stdoutBytes(rendossh::ByteBuffer::fromString(text)));
    }
    void write(rendossh::ByteBuffer bytes) const
    {
        continuation.yield(ShellServerEvent::stdoutBytes(std::move(bytes)));
    }
    void write(std::span<const std::uint8_t> bytes) const
    {
        continuation.yield(ShellServerEvent::stdoutBytes(rendossh::ByteBuffer(bytes)));
    }
    void exit(std::uint32_t status) const { continuation.yield({ShellServerEvent::ExitStatus{status}}); }
    void exitSignal(std::string signalName, bool coreDumped = false, std::string errorMessage = {}) const
    {
        continuation.yield(
            {ShellServerEvent::ExitSignal{std::move(signalName), coreDumped, std::move(errorMessage)}});
    }
};

} // namespace korvane
