#pragma once

#include "Tavik/Transport/JumpHop.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace tavik {

// The OpenSSH client configuration file, with what it includes, read once and asked for host names
// as the SSH client asks it: every Host and Match block that applies to the name counts, the first
// value obtained wins (IdentityFile lines add up), "%" tokens and "~" are expanded, and a ProxyJump
// is followed hop by hop through the same file. The file is read as bytes: a byte that is no UTF-8
// refuses only a host that uses the value holding it. A file the SSH client refuses is refused whole,
// with a sentence naming the file and line; nothing of it is used.
class SSHClientConfig {
public:
    // Whose configuration it is: "~" and the SSH folder of relative Include paths lie in `home`.
    struct Context {
        QString home;
        QString localUser;
        QString localHostName;
        // A host name's canonical name as the system resolver gives it, none when it is not found;
        // what CanonicalDomains and CanonicalizePermittedCNAMEs make the client look up. Unset: no
        // name is looked up (an import), and every look-up is taken as not found.
        std::function<std::optional<QString>(const QString& name)> lookUp;
    };
    // The system resolver's answer, as the client asks it.
    static std::optional<QString> lookUpInSystem(const QString& name);

    // What the SSH client would use for one host name.
    struct Host {
        QString name;
        QString hostName; // expanded, lower-cased
        int port = 22;
        QString user;
        // Only what the file names, so that the catalogue's own values stand where it names none.
        std::optional<int> portNamed;
        std::optional<QString> userNamed;
        // Expanded, in order; none: the default keys, unless defaultKeys is false.
        QStringList identityFiles;
        // False when the file names key files ("IdentityFile none" among them) but none to use.
        bool defaultKeys = true;
        // As written; an empty text for "none" (which also stops any later ProxyJump).
        std::optional<QString> proxyJump;
        std::optional<bool> strictHostKeyChecking; // false for "no" and "off"
        // The known_hosts files, alias and strictness the client checks the host key by.
        HostKeyRule hostKeyRule;
        // The hops of proxyJump, first dialled first.
        std::vector<JumpHop> jumps;
    };

    // A host name resolved, or why it cannot be reached as the SSH client would reach it.
    struct Resolution {
        std::optional<Host> host;
        QString refusal;
    };

    // No file: every name gets the SSH client's defaults.
    explicit SSHClientConfig(Context context);
    // Reads `path` and what it includes; a missing file reads as an empty one.
    static SSHClientConfig load(const QString& path, Context context);

    // Why the file as a whole is refused; empty when it can be used.
    const QString& refusal() const { return m_refusal; }
    bool exists() const { return m_exists; }
    // The host names the Host lines name outright (no wildcard, no negation), each once, in the order
    // they first appear.
    const QStringList& names() const { return m_names; }

    Resolution resolve(const QString& name) const;
    // The hops of a ProxyJump text (as `ssh -J` takes it), each resolved through the file.
    struct Hops {
        std::vector<JumpHop> jumps;
        QString refusal;
    };
    Hops hopsOf(const QString& proxyJump) const;

    // The SSH folder's configuration file under `home`.
    static QString defaultPath(const QString& home);
    // Files one load reads at most, and the Include depth the SSH client allows.
    static constexpr int maxFiles = 1024;
    static constexpr int maxIncludeDepth = 16;
    static constexpr int maxJumpHops = 16;

    // Implementation records, public only so that the reader's helpers can build them.
    struct Option {
        QString keyword; // lower-cased
        QStringList arguments;
        QString text;         // ProxyJump and ProxyCommand: the rest of the line as the SSH client takes it
        QString where;        // "file line N"
        bool unknown = false; // a keyword the client does not know
        bool none = false;    // ProxyJump: the whole rest of the line is "none"
    };
    struct Criterion {
        QString attribute; // lower-cased, "!" removed
        bool negated = false;
        QString argument;
    };
    struct Segment {
        enum class Kind { always, host, match, inherits };
        Kind kind = Kind::always;
        // host and match: the segment holding the Include that brought their file in (-1 in the
        // top file); a block under an Include that does not apply never applies. inherits: the
        // segment whose state it takes (the lines before an included file's first Host, and those
        // after an Include line).
        int owner = -1;
        QStringList patterns;            // host
        bool literalOnly = false;        // host: no wildcard, no negation
        std::vector<Criterion> criteria; // match
        QString where;
        std::vector<Option> options;
    };

private:
    struct Overrides {
        std::optional<QString> user;
        std::optional<int> port;
        std::optional<QString> proxyJump;
        // Hops already on the way to this one.
        int depth = 0;
    };
    Resolution resolve(const QString& name, const Overrides& overrides) const;
    Hops hopsOf(const QString& proxyJump, int depth) const;

    Context m_context;
    QString m_refusal;
    bool m_exists = false;
    std::vector<Segment> m_segments;
    // Segments every name must visit (all but the Host blocks of literal names), and those of each
    // literal name: a name visits the two lists merged, in file order.
    std::vector<int> m_everyName;
    QHash<QString, std::vector<int>> m_byName;
    QStringList m_names;
    // Where keywords the client does not know stand: (segment, option) in file order.
    std::vector<std::pair<int, int>> m_unknown;
};

} // namespace tavik
