#pragma once

#include <QString>

#include <optional>

namespace tavik {

// The one way the application types a path into a live shell on the user's behalf: as one word of
// the remote quoting rule, between fixed text of its own ("cd " and a line feed, or a trailing
// blank).
//
// A control character in the path is never typed. The terminal's line discipline and the shell's
// line editor act on those bytes as they arrive, before the shell reads any quote around them: ^C
// interrupts, ^U erases what came before, ^A moves to the start of the line, a carriage return runs
// it. A file name that another user chose could thus run a command of theirs. Spelling the bytes as
// text instead ($'\001') is read literally only by some shells; dash and other plain POSIX shells
// take it for a dollar sign and another name, and the login shell is not known here.
class ShellTyping {
public:
    ShellTyping() = delete;

    // `before`, the path quoted by RemoteShell::quoteRemotePath, then `after`; nothing when the
    // path holds a control character (C0, DEL or C1).
    static std::optional<QString> pathLine(const QString& before, const QString& path, const QString& after);
    static bool holdsControlCharacter(const QString& text);
};

} // namespace tavik
