/*
 * Looks the account up and, while it is missing, runs useradd and tries again, for up to five
 * rounds.
 */
#include "TestAccount.h"

#include "TestSupport.h"

#include <pwd.h>

namespace tavik::test {

std::optional<TestAccount> testAccount(const std::string& name, const std::string& shell, std::string& why)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (const passwd* entry = ::getpwnam(name.c_str()))
            return TestAccount{entry->pw_uid, entry->pw_gid};
        // The exit code decides nothing; a later lookup does, so losing to another process still
        // succeeds.
        const ProcessResult made =
            runProcess({"/usr/sbin/useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                        "/", "--shell", shell, "--password", "*", name});
        why = "useradd " + name + " ended with " + std::to_string(made.exitCode) + ": " + made.err;
    }
    return std::nullopt;
}

} // namespace tavik::test
