#pragma once

#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKey.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace tavik {

// Reader and writer of an OpenSSH known_hosts file. Stateless: every call reads the file anew.
// Reading accepts what OpenSSH writes (hashed names, wildcards, negations, "@revoked" lines);
// writing appends plain entries. Changes to any file are serialised within the process, so two
// connections that trust keys at the same moment never lose each other's entry.
class KnownHosts {
public:
    enum class Verdict {
        trusted, // an entry for the server lists the presented key
        unknown, // no entry for the server (also: no file, unreadable, empty)
        changed, // entries for the server list only other (or unreadable) keys
        revoked, // a matching "@revoked" line lists the presented key: refuse, never ask
    };

    KnownHosts() = delete;

    // Never fails; a file that cannot be read gives unknown.
    static Verdict verdict(const QString& host, std::int64_t port, const rendossh::RendoSSHPublicKey& key,
                           const QString& file);
    // The readable keys of the server's entries, in file order; marker lines are not entries.
    static std::vector<rendossh::RendoSSHPublicKey> existingKeys(const QString& host, std::int64_t port,
                                                                 const QString& file);
    // The algorithm name at the start of the key's wire form, "?" when it cannot be read.
    static QString keyType(const rendossh::RendoSSHPublicKey& key);
    // "SHA256:" and the unpadded Base64 of the SHA-256 digest of the key's wire form.
    static QString fingerprint(const rendossh::RendoSSHPublicKey& key);

    // Copies the file to file + ".old", then rewrites it atomically without the server's entries
    // (comments, marker lines and blank lines stay, line ends as they were). A missing or
    // unreadable file is left alone. Throws std::runtime_error when the copy or rewrite fails.
    static void forget(const QString& host, std::int64_t port, const QString& file);
    // Appends "name type base64\n", adding a line feed first when the file does not end in one.
    // Creates a missing folder (0700) and file (0600); an existing file that cannot be opened
    // for writing is never replaced. Throws std::runtime_error on failure.
    static void remember(const QString& host, std::int64_t port, const rendossh::RendoSSHPublicKey& key,
                         const QString& file);

    // Whether a comma-separated host-pattern field names the server; the first entry that
    // matches decides, a negated one by rejecting.
    static bool matches(const QString& pattern, const QString& host, std::int64_t port);
    // "*" any run, "?" any one character, everything else itself (case-sensitive).
    static bool glob(const QString& pattern, const QString& text);
    // host for port 22, else "[host]:port".
    static QString serverName(const QString& host, std::int64_t port);

private:
    static bool hashedEntryMatches(const QString& entry, const QString& name);
};

} // namespace tavik
