#pragma once

#include <QString>

#include <optional>

namespace tavik {

// The remote command that appends one public key to ~/.ssh/authorized_keys, and the local checks
// that decide whether a file holds exactly one public key worth sending.
class PublicKeyInstallCommand {
public:
    // Files larger than this are not public keys; reading stops there.
    static constexpr qint64 maximumFileSize = 64 * 1024;

    struct Loaded {
        QString keyLine;              // set when the file holds one public key
        std::optional<QString> error; // otherwise the sentence to show
        bool keyLineRefused = false;  // the file was read but holds no single public key
    };

    // Reads the file as UTF-8, trims white space and line ends, and checks the key line. Only a
    // regular file up to maximumFileSize is read; anything else (a FIFO, a device, a folder) is
    // refused without waiting on it.
    static Loaded load(const QString& path);

    // The refusal sentence for a text that is not exactly one public-key line (key type, a strict
    // Base64 blob whose first string names that type, an optional comment), or none.
    static std::optional<QString> check(const QString& keyLine);

    // The key put in single quotes for a POSIX shell, each "'" written as '\''.
    static QString quoted(const QString& keyLine);

    // Creates ~/.ssh with private permissions when missing, appends the key unless an identical
    // whole line is there (first ending an unterminated last line), and makes the file private.
    static QString command(const QString& keyLine);
};

} // namespace tavik
