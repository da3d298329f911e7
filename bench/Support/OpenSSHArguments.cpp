/*
 * Assembles the argument list as separate strings, ready for an exec-style call without shell
 * quoting.
 */
#include "Support/OpenSSHArguments.h"

namespace peers {

std::vector<std::string> openSSHArguments(const std::string& keyFile, const std::string& cipher,
                                          const std::vector<std::string>& extraOptions,
                                          const std::string& user, const std::string& host)
{
    std::vector<std::string> arguments{"-i", keyFile, "-c", cipher};
    // OpenSSH keeps the first value it meets for most options, so an extra "-o" setting placed
    // here wins over the fixed ones added after it.
    arguments.insert(arguments.end(), extraOptions.begin(), extraOptions.end());
    for (const char* option : {"StrictHostKeyChecking=no", "UserKnownHostsFile=/dev/null", "BatchMode=yes",
                               "LogLevel=error", "IdentitiesOnly=yes"}) {
        arguments.emplace_back("-o");
        arguments.emplace_back(option);
    }
    arguments.push_back(user + "@" + host);
    return arguments;
}

} // namespace peers
