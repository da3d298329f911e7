#pragma once

#include <exception>

namespace korvane {

// A trusted-keys validator was shown a host key outside its set.
struct InvalidHostKey : std::exception {
    const char* what() const noexcept override { return "InvalidHostKey"; }
    friend bool operator==(const InvalidHostKey&, const InvalidHostKey&) { return true; }
};

} // namespace korvane
