#pragma once

#include <QString>
#include <exception>

namespace tavik {

// The sentence a user sees for an error: the transport's own description where there is one,
// else the error's text.
QString describeError(std::exception_ptr error);

} // namespace tavik
