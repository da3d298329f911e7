#pragma once

#include <sys/types.h>

#include <string>

namespace peers {

// sshd of its own on a free port of 127.0.0.1 with a fresh host key and a fresh client key of the
// given kind ("ed25519", "ecdsa" or "rsa"), stopped on destruction. No Ciphers line: the clients
// pick theirs with -c. With a home folder, sessions take it for "~": commands see it as HOME and
// SFTP sessions begin there, so a driver can use "~/" paths without touching the account's real home.
class OwnSshd {
public:
    explicit OwnSshd(const std::string& clientKeyType = "ed25519", const std::string& home = {});
    OwnSshd(const OwnSshd&) = delete;
    OwnSshd& operator=(const OwnSshd&) = delete;
    ~OwnSshd();

    int port() const { return port_; }
    // The listening sshd; its sessions (and their sftp-server) run in processes below it.
    pid_t pid() const { return pid_; }
    std::string keyFile() const { return dir_ + "/client"; }
    // The server's public host key, one line of OpenSSH's form.
    std::string hostKeyFile() const { return dir_ + "/host.pub"; }

private:
    bool listening() const;
    void stop();

    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace peers
