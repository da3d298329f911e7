#pragma once
// Tests of what happens when a file or folder may not be read need permissions that refuse. Root
// passes over them (a folder at mode 000 lists like any other), so where the tests run as root the
// test runs itself again in a process that keeps root's other rights but not that one.

namespace tavik::test {

// Whether this process passes over file permissions (holds CAP_DAC_OVERRIDE or CAP_DAC_READ_SEARCH).
bool passesOverFilePermissions();

// For a test that needs file permissions to refuse, called first: true when they bind here and the
// test goes on. Otherwise the current test has been run again, alone, by this executable without
// the rights to pass over permissions (neither may anything it starts, sshd and its sftp-server
// included); a failure there is this test's failure, and the caller returns.
bool filePermissionsBindHere();

} // namespace tavik::test
