#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

namespace tavik {

// One command the user entered, with the output that followed it.
struct ConsoleEntry {
    QUuid id;
    // As typed or as read back off the screen; empty for a hidden entry and an unreadable recall.
    QString command;
    // Entered at a password prompt: nothing of the line is kept.
    bool isHidden = false;
    // Recalled from the shell's history and not readable from the screen.
    bool isRecalled = false;
    QDateTime sentAt;
    QString output;

    friend bool operator==(const ConsoleEntry&, const ConsoleEntry&) = default;
};

} // namespace tavik
