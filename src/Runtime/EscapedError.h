#pragma once
// The last resort for an error that a handler or a task let escape onto the event loop: one line on
// standard error, so the loop's thread (and with it the process) goes on. Whoever contains the error
// decides what else happens (a socket channel closes its connection).

#include <exception>
#include <string_view>

namespace runtime {

void reportEscapedError(std::string_view where, const std::exception_ptr& error) noexcept;

} // namespace runtime
