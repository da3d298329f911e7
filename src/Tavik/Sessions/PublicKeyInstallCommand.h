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

    // Creates ~/.ssh with private permissions when missing and appends the key (first ending an
    // unterminated last line), making the file private, unless ~/.ssh/authorized_keys authorises
    // the key already: a line of the same type and key data, whatever options stand before it, comment
    // after it or line end. Then the file is left exactly as it was. Its last line of output says which
    // (addedMark, presentMark). The POSIX command runs under "exec sh -c", so a login shell that is not
    // POSIX (fish, csh) only has to read one quoted word.
    static QString command(const QString& keyLine);

    enum class Outcome { added, present };
    static constexpr const char* addedMark = "key added";
    static constexpr const char* presentMark = "key authorized already";
    // What the output of a command that succeeded says it did; none when its last line is neither
    // mark: the server ran something else (a forced command of the key the connection signed in with).
    static std::optional<Outcome> outcome(const QString& output);

    // `text` as one word for sh, fish and csh alike: in single quotes, each "'" written as '\'' and
    // each backslash as '\\' (fish reads those two escapes even inside single quotes).
    static QString word(const QString& text);
};

} // namespace tavik
