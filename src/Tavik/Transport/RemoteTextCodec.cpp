#include "Tavik/Transport/RemoteTextCodec.h"

#include <array>
#include <cerrno>
#include <iconv.h>
#include <memory>
#include <stdexcept>
#include <string>

namespace tavik {

namespace {

constexpr char16_t firstEscape = 0xDC80;
constexpr char16_t lastEscape = 0xDCFF;

bool isEscape(QStringView text, qsizetype at)
{
    const char16_t unit = text.at(at).unicode();
    return unit >= firstEscape && unit <= lastEscape && (at == 0 || !text.at(at - 1).isHighSurrogate());
}

QChar escapeOf(unsigned char byte)
{
    return QChar(char16_t(firstEscape + (byte - 0x80)));
}

// One conversion descriptor, closed on every way out.
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(::iconv_open(to, from))
    {
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("no conversion from ") + from + " to " + to);
    }
    ~Converter() { ::iconv_close(m_cd); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // The whole of `in` converted, or none when any of it fails.
    std::optional<std::string> convert(const std::string& in)
    {
        ::iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char* input = const_cast<char*>(in.data());
        std::size_t inputLeft = in.size();
        char buffer[16];
        char* output = buffer;
        std::size_t outputLeft = sizeof buffer;
        if (::iconv(m_cd, &input, &inputLeft, &output, &outputLeft) == static_cast<std::size_t>(-1) ||
            inputLeft != 0)
            return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(output - buffer));
    }

private:
    iconv_t m_cd;
};

// CP949's two-byte characters, both ways. A pair counts only when the system's converter reads
// it as one character and writes that character back as the same pair: glibc consumes some
// pairs (A2 E8) while reporting an error, and such a pair must stay bytes, not vanish.
struct CP949Table {
    std::array<char16_t, 0x10000> byPair{};     // 0: no character
    std::array<quint16, 0x10000> byCharacter{}; // 0: no pair

    CP949Table()
    {
        Converter reading("UTF-8", "CP949");
        Converter writing("CP949", "UTF-8");
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
            for (unsigned trail = 0x41; trail <= 0xFE; ++trail) {
                const std::string pair{char(lead), char(trail)};
                const auto utf8 = reading.convert(pair);
                if (!utf8)
                    continue;
                const QString text = QString::fromUtf8(utf8->data(), qsizetype(utf8->size()));
                if (text.size() != 1 || text.at(0).isSurrogate() || writing.convert(*utf8) != pair)
                    continue;
                const char16_t character = text.at(0).unicode();
                if (character < 0x80 || byCharacter[character] != 0)
                    continue;
                byPair[(lead << 8) | trail] = character;
                byCharacter[character] = quint16((lead << 8) | trail);
            }
        }
    }

    static const CP949Table& shared()
    {
        static const CP949Table table;
        return table;
    }
};

// The length of the well-formed UTF-8 character at `at`, or 0 when none begins there.
qsizetype utf8Length(QByteArrayView bytes, qsizetype at)
{
    auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char first = byte(at);
    if (first < 0x80)
        return 1;
    qsizetype length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        if (first == 0xE0)
            low = 0xA0;
        else if (first == 0xED)
            high = 0x9F; // no surrogates
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0)
            low = 0x90;
        else if (first == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    for (qsizetype i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

} // namespace

std::optional<QByteArray> RemoteTextCodec::encode(const QString& text) const
{
    QByteArray out;
    qsizetype at = 0;
    while (at < text.size()) {
        if (isEscape(text, at)) {
            out.append(char(text.at(at).unicode() - firstEscape + 0x80));
            ++at;
            continue;
        }
        const QChar unit = text.at(at);
        if (unit.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) {
            if (m_encoding != RemoteTextEncoding::utf8)
                return std::nullopt; // CP949 has nothing beyond the first plane
            out.append(QStringView(text).mid(at, 2).toUtf8());
            at += 2;
            continue;
        }
        // A lone surrogate other than an escape is no character at all.
        if (unit.isSurrogate())
            return std::nullopt;
        if (m_encoding == RemoteTextEncoding::utf8 || unit.unicode() < 0x80) {
            out.append(QStringView(&unit, 1).toUtf8());
        } else {
            const quint16 pair = CP949Table::shared().byCharacter[unit.unicode()];
            if (pair == 0)
                return std::nullopt;
            out.append(char(pair >> 8));
            out.append(char(pair & 0xFF));
        }
        ++at;
    }
    return out;
}

QString RemoteTextCodec::decode(QByteArrayView bytes) const
{
    // Most output is whole UTF-8: read in one go. The library's reader drops a leading byte-order
    // mark and turns what is no text into U+FFFD; such input is read byte by byte below.
    if (m_encoding == RemoteTextEncoding::utf8 && !bytes.startsWith("\xEF\xBB\xBF")) {
        QString whole = QString::fromUtf8(bytes);
        if (!whole.contains(QChar::ReplacementCharacter))
            return whole;
    }
    QString text;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte < 0x80) {
            text.append(QChar(char16_t(byte)));
            ++at;
            continue;
        }
        if (m_encoding == RemoteTextEncoding::utf8) {
            if (const qsizetype length = utf8Length(bytes, at)) {
                // Composed here: the library's reader would drop U+FEFF as a byte-order mark.
                char32_t point = byte & (0xFFu >> (length + 1));
                for (qsizetype i = 1; i < length; ++i)
                    point = (point << 6) | (static_cast<unsigned char>(bytes[at + i]) & 0x3Fu);
                text.append(QStringView(QChar::fromUcs4(point)));
                at += length;
                continue;
            }
        } else if (at + 1 < bytes.size()) {
            const auto trail = static_cast<unsigned char>(bytes[at + 1]);
            if (const char16_t character = CP949Table::shared().byPair[(byte << 8) | trail]) {
                text.append(QChar(character));
                at += 2;
                continue;
            }
        }
        // A byte that begins no character: kept as its escape, so the same bytes go back.
        text.append(escapeOf(byte));
        ++at;
    }
    return text;
}

bool RemoteTextCodec::isValid(QByteArrayView bytes) const
{
    return !holdsEscapes(decode(bytes));
}

bool RemoteTextCodec::holdsEscapes(const QString& text)
{
    for (qsizetype at = 0; at < text.size(); ++at)
        if (isEscape(text, at))
            return true;
    return false;
}

} // namespace tavik
