#pragma once

#include <string>
#include <vector>

namespace peers {

// What follows the program and its own flags on an OpenSSH client's command line in these
// benchmarks: the key and the cipher under test, the extra options, then no host-key prompt, no
// known-hosts file, no questions, errors only and no other keys; the destination last.
std::vector<std::string> openSSHArguments(const std::string& keyFile, const std::string& cipher,
                                          const std::vector<std::string>& extraOptions,
                                          const std::string& user, const std::string& host);

} // namespace peers
