#pragma once

#include <exception>
#include <string>

namespace korvane {

// The text of an error for a log line: its what(), or "unknown error" for anything else.
std::string describeError(std::exception_ptr error);

} // namespace korvane
