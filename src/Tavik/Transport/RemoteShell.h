#pragma once

#include <QString>

namespace tavik {

// The one quoting rule for remote paths in shell command lines: every character is literal
// except a leading "~" or "~/", which becomes the login folder through "$HOME".
class RemoteShell {
public:
    RemoteShell() = delete;

    static QString quoteRemotePath(const QString& path);
    // The single-quote form: 'text' with each ' written as '\''.
    static QString singleQuoted(const QString& text);
};

} // namespace tavik
