#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tavik {

// How one connection checks its server's host key, as the SSH client configuration it follows says
// (the leave to skip the check altogether is the connection's skipsHostKeyCheck). The default rule
// is the application's own: its known_hosts file, the server's own name, and a question for a key
// it has not seen.
struct HostKeyRule {
    enum class Strictness {
        ask,       // an unknown or changed key is put to the user
        refuse,    // "yes": an unknown or changed key is refused outright
        acceptNew, // "accept-new": an unknown key is remembered without a word, a changed one refused
    };
    Strictness strictness = Strictness::ask;
    // The files the server's keys are looked up in, in order; a trusted key is written to the first.
    // None: the application's known_hosts file.
    QStringList userFiles;
    // When the configuration names no user file, its first one is the client's default, which the
    // application's own known_hosts file stands for.
    bool userFilesNamed = false;
    // Read, never written.
    QStringList globalFiles;
    // The name the keys are looked up and remembered under instead of the server's host and port.
    std::optional<QString> alias;

    bool operator==(const HostKeyRule&) const = default;
};

} // namespace tavik
