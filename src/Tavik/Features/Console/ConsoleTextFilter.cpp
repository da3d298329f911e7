#include "Tavik/Features/Console/ConsoleTextFilter.h"

namespace tavik {

QString ConsoleTextFilter::feed(const QByteArray& bytes)
{
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        switch (state) {
        case State::plain:
            if (b == 0x1B) {
                state = State::escape;
            } else if (b == 0x09 || b == 0x0A || (b >= 0x20 && b != 0x7F)) {
                utf8.append(c);
            }
            break;
        case State::escape:
            if (b == '[') {
                state = State::csi;
            } else if (b == ']') {
                state = State::osc;
            } else if (b >= 0x20 && b <= 0x2F) {
                state = State::escapeIntermediate;
            } else {
                state = State::plain;
            }
            break;
        case State::escapeIntermediate:
            if (b < 0x20 || b > 0x2F) {
                state = State::plain;
            }
            break;
        case State::csi:
            if (b >= 0x40 && b <= 0x7E) {
                state = State::plain;
            }
            break;
        case State::osc:
            if (b == 0x07) {
                state = State::plain;
            } else if (b == 0x1B) {
                state = State::oscEscape;
            }
            break;
        case State::oscEscape:
            state = b == '\\' ? State::plain : State::osc;
            break;
        }
    }
    const qsizetype n = completePrefixLength(utf8);
    if (n == 0) {
        return {};
    }
    const QString text = QString::fromUtf8(utf8.constData(), n);
    utf8.remove(0, n);
    return text;
}

qsizetype ConsoleTextFilter::completePrefixLength(const QByteArray& buffer)
{
    const qsizetype size = buffer.size();
    qsizetype continuations = 0;
    while (continuations < 3 && continuations < size &&
           (static_cast<unsigned char>(buffer[size - 1 - continuations]) & 0xC0) == 0x80) {
        ++continuations;
    }
    if (continuations == size) {
        return size;
    }
    const auto lead = static_cast<unsigned char>(buffer[size - 1 - continuations]);
    const qsizetype needed = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    return needed > continuations ? size - 1 - continuations : size;
}

} // namespace tavik
