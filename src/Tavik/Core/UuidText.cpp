#include "Tavik/Core/UuidText.h"

#include "Tavik/Core/HexDigit.h"

#include <array>

namespace tavik {

namespace {

// Positions of the hyphens in the 8-4-4-4-12 form.
constexpr bool isHyphenSlot(qsizetype i)
{
    return i == 8 || i == 13 || i == 18 || i == 23;
}

char16_t unitAt(QStringView text, qsizetype i)
{
    return text[i].unicode();
}

// A byte past ASCII is no digit, as no character past it is.
char16_t unitAt(QByteArrayView text, qsizetype i)
{
    return static_cast<unsigned char>(text[i]);
}

template <typename Text> std::optional<QUuid> parseDigits(Text text)
{
    if (text.size() != 36)
        return std::nullopt;
    std::array<char, 16> bytes{};
    std::size_t next = 0;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = unitAt(text, i);
        if (isHyphenSlot(i)) {
            if (c != u'-')
                return std::nullopt;
            continue;
        }
        const int value = hexDigitValue(c);
        if (value < 0)
            return std::nullopt;
        bytes[next / 2] = static_cast<char>((bytes[next / 2] << 4) | value);
        ++next;
    }
    return QUuid::fromRfc4122(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

} // namespace

// Both directions work on the digits directly: a catalogue's every record carries one or two
// identifiers, and going through Qt's braced lower-case text costs more than the rest of a record.
QString UuidText::format(const QUuid& id)
{
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    const std::array<uint, 16> bytes{id.data1 >> 24,
                                     (id.data1 >> 16) & 0xff,
                                     (id.data1 >> 8) & 0xff,
                                     id.data1 & 0xff,
                                     uint(id.data2 >> 8),
                                     uint(id.data2 & 0xff),
                                     uint(id.data3 >> 8),
                                     uint(id.data3 & 0xff),
                                     id.data4[0],
                                     id.data4[1],
                                     id.data4[2],
                                     id.data4[3],
                                     id.data4[4],
                                     id.data4[5],
                                     id.data4[6],
                                     id.data4[7]};
    QString text(36, Qt::Uninitialized);
    QChar* out = text.data();
    qsizetype at = 0;
    for (const uint value : bytes) {
        if (isHyphenSlot(at))
            out[at++] = u'-';
        out[at++] = digits[value >> 4];
        out[at++] = digits[value & 0x0f];
    }
    return text;
}

std::optional<QUuid> UuidText::parse(QStringView text)
{
    return parseDigits(text);
}

std::optional<QUuid> UuidText::parse(QByteArrayView text)
{
    return parseDigits(text);
}

} // namespace tavik
