#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace tavik {

// A paste as xterm sends it to the program in the terminal. xterm's default turns the controls
// that could edit or end what the program reads (BS, DEL, ENQ, EOT, ESC) into spaces and drops NUL;
// so nothing in the text can end a bracketed paste early. The other controls pass, and every line
// feed goes as a carriage return, as a typed Return.
class PasteText {
public:
    PasteText() = delete;

    // The text that reaches the program, its line ends still as pasted: what the paste guard
    // judges and the confirmation shows. Applying it twice changes nothing more.
    static QString sendable(QStringView text);
    // The bytes written for a sendable text: UTF-8, line feeds as carriage returns, between
    // ESC [ 200 ~ and ESC [ 201 ~ when the program asked for bracketed paste.
    static QByteArray bytes(QStringView sendable, bool bracketed);
};

} // namespace tavik
