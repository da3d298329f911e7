#pragma once

#include <QtGlobal>

namespace tavik {

// How much of a remote command's answer is held, chosen for each use: a command that can only
// print a word or an error needs little, a listing needs much; nothing a server sends is held
// without one.
struct AnswerBound {
    // What happens once the answer passes `bytes`: `end` closes the command's channel and fails it
    // with a sentence; `keepLast` lets the command run to its end and keeps only the last part of
    // each stream, at least `bytes` and at most twice that (for the user's own commands, which
    // must not be cut off halfway).
    enum class Past { end, keepLast };

    qsizetype bytes = 0;
    Past past = Past::end;

    static constexpr AnswerBound upTo(qsizetype bytes) { return AnswerBound{bytes, Past::end}; }
    static constexpr AnswerBound lastOf(qsizetype bytes) { return AnswerBound{bytes, Past::keepLast}; }
    // Commands that print at most a few lines: making, moving, copying and removing files, the
    // key installation.
    static constexpr AnswerBound standard() { return upTo(qsizetype(1) << 20); }
    // The user's own commands (after an upload, after a manifest): their last lines are what is
    // shown.
    static constexpr AnswerBound usersCommand() { return lastOf(qsizetype(64) << 10); }

    bool operator==(const AnswerBound&) const = default;
};

} // namespace tavik
