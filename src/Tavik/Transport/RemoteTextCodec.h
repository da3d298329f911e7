#pragma once

#include "Tavik/Core/RemoteTextEncoding.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace tavik {

// Text as a server of one file-name encoding reads and writes it: paths and commands going out,
// listings and command output coming back.
//
// Both encodings are decoded losslessly: a byte that begins no valid character comes back as the
// lone surrogate U+DC80 + (byte - 0x80), which encode() turns into that byte again, so a name the
// server holds in some other encoding (or in none) still reaches the file it names, and
// decode() followed by encode() gives back every byte string unchanged. Quoting for the shell
// may happen on the text: no CP949 byte of a two-byte character is a quote, a backslash or a
// slash.
class RemoteTextCodec {
public:
    explicit RemoteTextCodec(RemoteTextEncoding encoding = RemoteTextEncoding::utf8) : m_encoding(encoding) {}

    RemoteTextEncoding encoding() const { return m_encoding; }

    // The server's bytes for `text`; none when a character has no form in the encoding (then
    // nothing may be sent: another character would name another file).
    std::optional<QByteArray> encode(const QString& text) const;
    // The server's bytes as text.
    QString decode(QByteArrayView bytes) const;
    // Whether `bytes` are text of the encoding throughout.
    bool isValid(QByteArrayView bytes) const;
    // Whether decoded text holds a byte that was no character (an escape).
    static bool holdsEscapes(const QString& text);

private:
    RemoteTextEncoding m_encoding;
};

} // namespace tavik
