#pragma once

#include <QString>
#include <exception>

namespace tavik {

// The sentence a user sees for an error: the transport's own description where there is one, a
// sentence that names the likely cause for the SSH library's, the engine's and the network's
// errors, never an internal case name.
QString describeError(std::exception_ptr error);

} // namespace tavik
