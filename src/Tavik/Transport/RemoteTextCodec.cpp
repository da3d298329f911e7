#include "Tavik/Transport/RemoteTextCodec.h"

#include <QStringDecoder>

#include <cerrno>
#include <iconv.h>
#include <stdexcept>
#include <string>

namespace tavik {

namespace {

constexpr char16_t firstEscape = 0xDC80;
constexpr char16_t lastEscape = 0xDCFF;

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

    // Converts as much of [in, in + length) as forms whole valid characters, appending to `out`;
    // returns the number of bytes taken. Stops at the first byte that begins no valid character.
    std::size_t convert(const char* in, std::size_t length, std::string& out)
    {
        ::iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char* input = const_cast<char*>(in);
        std::size_t inputLeft = length;
        char buffer[1024];
        for (;;) {
            char* output = buffer;
            std::size_t outputLeft = sizeof buffer;
            const std::size_t result = ::iconv(m_cd, &input, &inputLeft, &output, &outputLeft);
            out.append(buffer, static_cast<std::size_t>(output - buffer));
            if (result != static_cast<std::size_t>(-1) || errno != E2BIG)
                break;
        }
        return length - inputLeft;
    }

private:
    iconv_t m_cd;
};

bool isEscape(const QString& text, qsizetype at)
{
    const char16_t unit = text.at(at).unicode();
    return unit >= firstEscape && unit <= lastEscape && (at == 0 || !text.at(at - 1).isHighSurrogate());
}

} // namespace

std::optional<QByteArray> RemoteTextCodec::encode(const QString& text) const
{
    if (m_encoding == RemoteTextEncoding::utf8)
        return text.toUtf8();
    Converter converter("CP949", "UTF-8");
    std::string out;
    qsizetype at = 0;
    while (at < text.size()) {
        if (isEscape(text, at)) {
            out.push_back(static_cast<char>(text.at(at).unicode() - firstEscape + 0x80));
            ++at;
            continue;
        }
        qsizetype end = at;
        while (end < text.size() && !isEscape(text, end))
            ++end;
        const QStringView run = QStringView(text).mid(at, end - at);
        // A lone surrogate other than an escape is no character at all.
        for (qsizetype i = 0; i < run.size(); ++i) {
            if (run[i].isHighSurrogate() && i + 1 < run.size() && run[i + 1].isLowSurrogate())
                ++i;
            else if (run[i].isSurrogate())
                return std::nullopt;
        }
        const QByteArray utf8 = run.toUtf8();
        if (converter.convert(utf8.constData(), std::size_t(utf8.size()), out) != std::size_t(utf8.size()))
            return std::nullopt;
        at = end;
    }
    return QByteArray(out.data(), qsizetype(out.size()));
}

QString RemoteTextCodec::decode(QByteArrayView bytes) const
{
    if (m_encoding == RemoteTextEncoding::utf8)
        return QString::fromUtf8(bytes);
    Converter converter("UTF-8", "CP949");
    QString text;
    std::size_t at = 0;
    const auto length = std::size_t(bytes.size());
    while (at < length) {
        std::string utf8;
        at += converter.convert(bytes.data() + at, length - at, utf8);
        text += QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        if (at < length) {
            const auto byte = static_cast<unsigned char>(bytes[qsizetype(at)]);
            // ASCII is always whole; only a byte of 0x80 and above can begin no character.
            text += QChar(char16_t(byte < 0x80 ? 0xFFFD : firstEscape + (byte - 0x80)));
            ++at;
        }
    }
    return text;
}

bool RemoteTextCodec::isValid(QByteArrayView bytes) const
{
    if (m_encoding == RemoteTextEncoding::utf8) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        [[maybe_unused]] const QString text = decoder(bytes);
        return !decoder.hasError();
    }
    Converter converter("UTF-8", "CP949");
    std::string ignored;
    return converter.convert(bytes.data(), std::size_t(bytes.size()), ignored) == std::size_t(bytes.size());
}

} // namespace tavik
