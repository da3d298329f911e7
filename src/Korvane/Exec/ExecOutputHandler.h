#pragma once

#include "Korvane/Exec/ExecExitContext.h"
#include "Korvane/Exec/ExecPipe.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace korvane {

// One exec request's side of the command: the three pipes the command runs on and the two ways to
// report its end. The delegate gives the command the read end of stdinPipe and the write ends of
// stdoutPipe and stderrPipe, and closes its own copies of those ends once the command has them, so
// that the library sees end of file when the command finishes writing.
class ExecOutputHandler {
public:
    using ExitSignal = rendossh::SSHChannelRequestEvent::ExitSignal;

    // Without onSignal a reported signal is a failure.
    ExecOutputHandler(std::optional<std::string> username, std::function<void(std::int64_t)> onSuccess,
                      std::function<void(std::exception_ptr)> onFailure,
                      std::function<void(ExitSignal)> onSignal = nullptr);

    const std::optional<std::string>& username() const { return username_; }
    ExecPipe& stdinPipe() { return stdinPipe_; }
    ExecPipe& stdoutPipe() { return stdoutPipe_; }
    ExecPipe& stderrPipe() { return stderrPipe_; }

    // Any thread. The exit code must fit an unsigned 32-bit value; others are reported as a failure.
    void succeed(std::int64_t exitCode);
    // Any thread. The command was ended by a signal, named without "SIG" ("TERM", "KILL"); the client
    // is told so instead of an exit status (RFC 4254 section 6.10).
    void exitSignal(std::string signalName, bool coreDumped = false, std::string errorMessage = {});
    void fail(std::exception_ptr error);

    // Stored for the delegate's own use; never called by the library.
    void onExit(std::function<void(ExecExitContext)> hook);
    std::function<void(ExecExitContext)> exitHook() const;

private:
    std::optional<std::string> username_;
    ExecPipe stdinPipe_;
    ExecPipe stdoutPipe_;
    ExecPipe stderrPipe_;
    mutable std::mutex mutex_;
    std::function<void(ExecExitContext)> onExit_;
    std::function<void(std::int64_t)> onSuccess_;
    std::function<void(std::exception_ptr)> onFailure_;
    std::function<void(ExitSignal)> onSignal_;
};

} // namespace korvane
