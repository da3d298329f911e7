#pragma once

#include <QByteArray>
#include <QString>

namespace tavik {

// Turns terminal output into plain text: escape sequences, control strings and control characters
// other than tab and line feed are dropped, and UTF-8 split across chunks is put back together.
struct ConsoleTextFilter {
    enum class State {
        plain,
        escape,
        // Inside the intermediate bytes of a plain escape sequence (ESC ( B and the like).
        escapeIntermediate,
        csi,
        osc,
        oscEscape,
    };

    State state = State::plain;
    // Bytes of a UTF-8 character not yet complete; at most three between chunks.
    QByteArray utf8;

    QString feed(const QByteArray& bytes);

private:
    static qsizetype completePrefixLength(const QByteArray& buffer);
};

} // namespace tavik
