#pragma once
// Accounts of the tests' own, for cases that log in as someone else than the user running them.

#include <optional>
#include <string>
#include <sys/types.h>

namespace tavik::test {

struct TestAccount {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The account `name`, made on first use as a system account with its own group, no home folder and
// `shell`, then kept. Its password field "*" allows no password yet is not a lock, which sshd without
// PAM would refuse. Cases of another run may make it at the same moment: whoever loses finds it made.
// Needs root; none, with the reason in `why`, when it cannot be made.
std::optional<TestAccount> testAccount(const std::string& name, const std::string& shell, std::string& why);

} // namespace tavik::test
