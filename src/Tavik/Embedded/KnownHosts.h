#pragma once

#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKey.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace tavik {

// Reader and writer of an OpenSSH known_hosts file, reading it as OpenSSH's ssh does: lines end at
// line feeds, fields are split at spaces and tabs, a host field with a matching negated pattern
// does not name the host, hashed names are matched whole, "@revoked" lines refuse their key, and
// off port 22 a bare-host entry listing the presented key is honoured when the "[host]:port" name
// has none. The file is bytes: a line that is not UTF-8 still counts. Stateless: every call reads
// the file anew. Writing appends plain entries; changes take a lock on the file's folder that
// other processes of the application respect, and a rewrite keeps what anyone appended meanwhile.
class KnownHosts {
public:
    enum class Verdict {
        trusted, // an entry for the server lists the presented key
        unknown, // no entry for the server (also: no file, unreadable, empty)
        changed, // entries for the server list only other (or unreadable) keys
        revoked, // a matching "@revoked" line lists the presented key: refuse, never ask
    };

    // What one reading of the file says of a presented key.
    struct Check {
        Verdict verdict = Verdict::unknown;
        // The readable keys of the server's entries, in file order.
        std::vector<rendossh::RendoSSHPublicKey> existingKeys;
    };

    KnownHosts() = delete;

    // Never fails; a file that cannot be read gives unknown and no keys.
    static Check check(const QString& host, std::int64_t port, const rendossh::RendoSSHPublicKey& key,
                       const QString& file);
    static Verdict verdict(const QString& host, std::int64_t port, const rendossh::RendoSSHPublicKey& key,
                           const QString& file);
    // The readable keys of the server's entries, in file order; marker lines are not entries.
    static std::vector<rendossh::RendoSSHPublicKey> existingKeys(const QString& host, std::int64_t port,
                                                                 const QString& file);
    // The key types the server's entries list, each once, in file order: the host-key algorithms
    // to ask the server for first, so that a known server proves itself with a known key.
    static QStringList knownKeyTypes(const QString& host, std::int64_t port, const QString& file);
    // The algorithm name at the start of the key's wire form, "?" when it cannot be read.
    static QString keyType(const rendossh::RendoSSHPublicKey& key);
    // "SHA256:" and the unpadded Base64 of the SHA-256 digest of the key's wire form.
    static QString fingerprint(const rendossh::RendoSSHPublicKey& key);

    // Copies the file to file + ".old", then replaces it atomically without the server's entries
    // (comments, marker lines and blank lines stay, byte for byte). A missing or unreadable file is
    // left alone. Throws std::runtime_error when the copy or rewrite fails.
    static void forget(const QString& host, std::int64_t port, const QString& file);
    // Appends "name type base64\n", adding a line feed first when the file does not end in one.
    // Creates a missing folder (0700) and file (0600); an existing file that cannot be opened
    // for writing is never replaced. Throws std::runtime_error on failure.
    static void remember(const QString& host, std::int64_t port, const rendossh::RendoSSHPublicKey& key,
                         const QString& file);

    // Whether a host-pattern field names the server: a hashed name that is the server's, or a
    // comma-separated list in which some pattern matches and no negated one does.
    static bool matches(const QString& pattern, const QString& host, std::int64_t port);
    // "*" any run of bytes, "?" any one byte, everything else itself (case-sensitive); the texts
    // are compared as their UTF-8 bytes, as OpenSSH compares them.
    static bool glob(const QString& pattern, const QString& text);
    // host for port 22, else "[host]:port".
    static QString serverName(const QString& host, std::int64_t port);
};

} // namespace tavik
