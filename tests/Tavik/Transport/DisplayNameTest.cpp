#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/RemoteTextCodec.h"

#include <gtest/gtest.h>

#include <QHash>

#include <optional>
#include <random>

namespace {

using tavik::RemoteTextCodec;
using tavik::RemoteTextEncoding;

TEST(DisplayName, ControlCharactersAndStrayBytesAreShownNotObeyed)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("plain 한글.txt"), QStringLiteral("plain 한글.txt")},
        {QStringLiteral("new\nline\ttab\rcr"), QStringLiteral("new\\nline\\ttab\\rcr")},
        {QStringLiteral("bell\x07") + QChar(0x7F), QStringLiteral("bell\\x07\\x7F")},
        // A control of the upper half is a character (two bytes in UTF-8), not a stray byte.
        {QStringLiteral("csi") + QChar(0x9B) + QChar(0x80), QStringLiteral("csi\\u009B\\u0080")},
        {QStringLiteral("bad") + QChar(char16_t(0xDCFF)) + QChar(char16_t(0xDC80)),
         QStringLiteral("bad\\xFF\\x80")},
        // A character beyond the first plane whose low half looks like an escape stays itself.
        {QStringLiteral("\U0001F480"), QStringLiteral("\U0001F480")},
        {QStringLiteral(" lead"), QStringLiteral(" lead")},
    };
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(tavik::DisplayName::of(name).toStdString(), shown.toStdString());
}

// A backslash reads as itself unless what follows would make it read as the start of an escape.
TEST(DisplayName, ABackslashIsEscapedOnlyWhereItWouldStartAnEscape)
{
    const QChar stray(char16_t(0xDCEC)); // the byte 0xEC that is no character of the encoding
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("운영\\로그"), QStringLiteral("운영\\로그")},
        {QStringLiteral("한글\\이름.txt"), QStringLiteral("한글\\이름.txt")},
        {QStringLiteral("~/cp949/운영\\로그"), QStringLiteral("~/cp949/운영\\로그")},
        {QStringLiteral("\\"), QStringLiteral("\\")},
        {QStringLiteral("dir\\"), QStringLiteral("dir\\")},
        {QStringLiteral("a\\b\\c"), QStringLiteral("a\\b\\c")},
        {QStringLiteral("\\xE"), QStringLiteral("\\xE")},
        {QStringLiteral("\\xG1"), QStringLiteral("\\xG1")},
        {QStringLiteral("\\u12"), QStringLiteral("\\u12")},
        {QStringLiteral("\\umask"), QStringLiteral("\\umask")},
        // Before what would read as an escape, it is doubled.
        {QStringLiteral("\\xEC"), QStringLiteral("\\\\xEC")},
        {QStringLiteral("\\xec"), QStringLiteral("\\\\xec")},
        {QStringLiteral("\\u00e9"), QStringLiteral("\\\\u00e9")},
        {QStringLiteral("C:\\temp\\n.txt"), QStringLiteral("C:\\\\temp\\\\n.txt")},
        {QStringLiteral("a\\r"), QStringLiteral("a\\\\r")},
        {QStringLiteral("a\\\\b"), QStringLiteral("a\\\\\\b")},
        {QStringLiteral("\\\n"), QStringLiteral("\\\\\\n")},
        {QStringLiteral("\\") + stray, QStringLiteral("\\\\\\xEC")},
        {QStringLiteral("\\") + QChar(0x85), QStringLiteral("\\\\\\u0085")},
        // The literal text "\xEC" and the stray byte 0xEC still read differently.
        {stray, QStringLiteral("\\xEC")},
    };
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(tavik::DisplayName::of(name).toStdString(), shown.toStdString()) << name.toStdString();
}

// Names whose bytes differ and which read the same as long as a backslash is shown as it is.
TEST(DisplayName, NamesThatSpellAnotherNamesEscapesReadOtherwise)
{
    const RemoteTextCodec utf8(RemoteTextEncoding::utf8);
    const RemoteTextCodec cp949(RemoteTextEncoding::cp949);
    const struct {
        const char* what;
        const RemoteTextCodec& codec;
        QByteArray bytes;
        QByteArray spelled; // a name whose characters spell the first one's escapes
        QString shown;
    } cases[] = {
        {"three bytes that are no CP949", cp949, "\xEC\x80\x80.txt", "\\xEC\\x80\\x80.txt",
         QStringLiteral("\\xEC\\x80\\x80.txt")},
        {"a stray byte of UTF-8", utf8, "a\xFF", "a\\xFF", QStringLiteral("a\\xFF")},
        {"a line break", utf8, "a\nb", "a\\nb", QStringLiteral("a\\nb")},
        {"a control character", utf8, "\x1B[0m", "\\x1B[0m", QStringLiteral("\\x1B[0m")},
        // The character U+0085 and the lone byte 0x85: both once read "\x85".
        {"a control of the upper half", utf8, "\xC2\x85", "\x85", QStringLiteral("\\u0085")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString shown = tavik::DisplayName::of(c.codec.decode(c.bytes));
        const QString spelled = tavik::DisplayName::of(c.codec.decode(c.spelled));
        EXPECT_EQ(shown.toStdString(), c.shown.toStdString())
            << "an escape that read so before still reads so";
        EXPECT_NE(shown.toStdString(), spelled.toStdString());
    }
}

// What a shown name reads as, read back: an escape stands for what it escapes, and everything else,
// a backslash that starts no escape included, for itself. A rendering that reads back as the name
// it was made from never gives two names one text.
QString readBack(const QString& shown)
{
    // Hex digits of either case make an escape here, so that a backslash left bare before lower-case
    // ones reads back wrong.
    const auto number = [&](qsizetype from, int digits) -> std::optional<unsigned> {
        unsigned value = 0;
        for (qsizetype i = from; i < from + digits; ++i) {
            const int digit =
                i < shown.size() ? QStringLiteral("0123456789ABCDEF").indexOf(shown.at(i).toUpper()) : -1;
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + unsigned(digit);
        }
        return value;
    };
    QString name;
    for (qsizetype at = 0; at < shown.size(); ++at) {
        const QChar kind = at + 1 < shown.size() ? shown.at(at + 1) : QChar();
        const bool escape = shown.at(at) == u'\\' &&
                            (kind == u'\\' || kind == u'n' || kind == u't' || kind == u'r' ||
                             (kind == u'x' && number(at + 2, 2)) || (kind == u'u' && number(at + 2, 4)));
        if (!escape) {
            name += shown.at(at);
            continue;
        }
        ++at;
        if (kind == u'x' || kind == u'u') {
            const int digits = kind == u'x' ? 2 : 4;
            const unsigned value = *number(at + 1, digits);
            at += digits;
            if (kind == u'u')
                name += QChar(char16_t(value));
            else
                name += value < 0x80 ? QChar(char16_t(value)) : QChar(char16_t(0xDC80 + value - 0x80));
        } else {
            name += kind == u'\\'  ? QChar(u'\\')
                    : kind == u'n' ? QChar(u'\n')
                    : kind == u't' ? QChar(u'\t')
                                   : QChar(u'\r');
        }
    }
    return name;
}

// Byte names drawn mostly from the bytes that make escapes and the characters that spell them.
QByteArray randomName(std::mt19937& random)
{
    static const QByteArray alphabet = QByteArray("\\xnrtu0123456789ABCDEFabcdef.-_ \n\t\r\x01\x1B\x7F") +
                                       "\x80\x85\x9B\xA0\xBF\xC2\xC3\xC7\xD1\xEC\xED\xF0\xFE\xFF";
    std::uniform_int_distribution<int> length(1, 10);
    std::uniform_int_distribution<int> pick(0, int(alphabet.size()) - 1);
    std::uniform_int_distribution<int> anyByte(0, 255);
    std::uniform_int_distribution<int> coin(0, 3);
    QByteArray name;
    for (int i = length(random); i > 0; --i)
        name += coin(random) == 0 ? char(anyByte(random)) : alphabet.at(pick(random));
    return name;
}

TEST(DisplayName, NoTwoByteNamesReadTheSame)
{
    std::mt19937 random(53);
    for (const auto encoding : {RemoteTextEncoding::utf8, RemoteTextEncoding::cp949}) {
        const RemoteTextCodec codec(encoding);
        SCOPED_TRACE(encoding == RemoteTextEncoding::utf8 ? "UTF-8" : "CP949");
        QHash<QString, QByteArray> byShown;
        int failures = 0;
        for (int i = 0; i < 20000 && failures < 5; ++i) {
            const QByteArray bytes = randomName(random);
            const QString shown = tavik::DisplayName::of(codec.decode(bytes));
            // Also the name whose characters spell this one as it is shown.
            const QByteArray spelled = codec.encode(shown).value_or(shown.toUtf8());
            for (const QByteArray& name : {bytes, spelled}) {
                const QString text = tavik::DisplayName::of(codec.decode(name));
                const auto clash = byShown.constFind(text);
                if (clash != byShown.constEnd() && *clash != name) {
                    ADD_FAILURE() << "both read " << text.toStdString() << ": "
                                  << clash->toHex(' ').toStdString() << " and "
                                  << name.toHex(' ').toStdString();
                    ++failures;
                }
                byShown.insert(text, name);
            }
            if (readBack(shown) != codec.decode(bytes)) {
                ADD_FAILURE() << shown.toStdString() << " does not read back as "
                              << bytes.toHex(' ').toStdString();
                ++failures;
            }
        }
    }
}

} // namespace
