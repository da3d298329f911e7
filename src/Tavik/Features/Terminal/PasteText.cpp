/*
 * Prepares pasted text in two steps: control characters are neutralised first, then the result is
 * encoded for the terminal.
 */
#include "Tavik/Features/Terminal/PasteText.h"

namespace tavik {

QString PasteText::sendable(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case 0x00:
            break;
        case 0x04: // EOT
        case 0x05: // ENQ
        case 0x08: // BS
        case 0x1B: // ESC
        case 0x7F: // DEL
            out += u' ';
            break;
        default:
            out += c;
        }
    }
    return out;
}

QByteArray PasteText::bytes(QStringView sendable, bool bracketed)
{
    QByteArray out = sendable.toUtf8();
    out.replace('\n', '\r');
    // The markers go on last, and ESC was already replaced in sendable(), so text that skipped
    // that step could close the bracket early.
    if (bracketed)
        return QByteArrayLiteral("\x1b[200~") + out + QByteArrayLiteral("\x1b[201~");
    return out;
}

} // namespace tavik
