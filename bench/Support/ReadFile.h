#pragma once

#include <string>

namespace peers {

// The whole text of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

} // namespace peers
