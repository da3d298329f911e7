/*
 * Passes the end of a command on to callbacks fixed at construction: a valid exit code to
 * onSuccess_, a signal to onSignal_, everything else to onFailure_ through fail().
 */
#include "Korvane/Exec/ExecOutputHandler.h"

#include <stdexcept>

namespace korvane {

ExecOutputHandler::ExecOutputHandler(std::optional<std::string> username,
                                     std::function<void(std::int64_t)> onSuccess,
                                     std::function<void(std::exception_ptr)> onFailure,
                                     std::function<void(ExitSignal)> onSignal)
    : username_(std::move(username)), onSuccess_(std::move(onSuccess)), onFailure_(std::move(onFailure)),
      onSignal_(std::move(onSignal))
{}

void ExecOutputHandler::succeed(std::int64_t exitCode)
{
    // The range is 32 bits unsigned: 4294967295 passes, while -1 and 4294967296 reach onFailure_
    // and onSuccess_ is not called.
    if (exitCode < 0 || exitCode > 0xFFFFFFFFLL) {
        fail(std::make_exception_ptr(std::out_of_range("exit code outside 0...4294967295")));
        return;
    }
    onSuccess_(exitCode);
}

void ExecOutputHandler::exitSignal(std::string signalName, bool coreDumped, std::string errorMessage)
{
    if (!onSignal_ || signalName.empty()) {
        fail(std::make_exception_ptr(std::invalid_argument("no signal to report")));
        return;
    }
    onSignal_(ExitSignal{std::move(signalName), std::move(errorMessage), "", coreDumped});
}

void ExecOutputHandler::fail(std::exception_ptr error)
{
    onFailure_(std::move(error));
}

void ExecOutputHandler::onExit(std::function<void(ExecExitContext)> hook)
{
    // The mutex guards onExit_ alone, since the other callbacks are not changed after
    // construction.
    std::lock_guard lock(mutex_);
    onExit_ = std::move(hook);
}

std::function<void(ExecExitContext)> ExecOutputHandler::exitHook() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can run the hook without holding the lock.
    return onExit_;
}

} // namespace korvane
