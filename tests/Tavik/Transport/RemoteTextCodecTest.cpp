#include "Tavik/Transport/RemoteTextCodec.h"

#include <gtest/gtest.h>

using tavik::RemoteTextCodec;
using tavik::RemoteTextEncoding;

namespace {

const RemoteTextCodec cp949(RemoteTextEncoding::cp949);

QString escaped(unsigned char byte)
{
    return QString(QChar(char16_t(0xDC80 + (byte - 0x80))));
}

TEST(RemoteTextCodec, CP949NamesGoBothWays)
{
    struct Case {
        const char* text;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"plain-name.txt", "plain-name.txt"},
        {"한글 파일.txt", "\xC7\xD1\xB1\xDB \xC6\xC4\xC0\xCF.txt"},
        // Beyond EUC-KR: the extended Hangul of CP949, whose second byte is an ASCII letter.
        {"똠방각하", "\x8C\x63\xB9\xE6\xB0\xA2\xC7\xCF"},
        {"'/srv/자료'", "'/srv/\xC0\xDA\xB7\xE1'"},
        {"", ""},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cp949.encode(text), c.bytes);
        EXPECT_EQ(cp949.decode(c.bytes), text);
        EXPECT_TRUE(cp949.isValid(c.bytes));
    }
}

TEST(RemoteTextCodec, BytesThatAreNotCP949ComeBackUnchanged)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        QString text;
    };
    const Case cases[] = {
        // The UTF-8 of "한" read as CP949: a byte that begins nothing, then a valid pair.
        {"a UTF-8 name", "\xED\x95\x9C.txt",
         escaped(0xED) + QChar(char16_t(0xBE33)) + QStringLiteral(".txt")},
        {"a lead byte at the end", "a\xC7", QStringLiteral("a") + escaped(0xC7)},
        {"a byte no character begins with",
         "\xFF"
         "b",
         escaped(0xFF) + QStringLiteral("b")},
        {"a lead byte before a byte that cannot follow it", "\xC7\x20x",
         escaped(0xC7) + QStringLiteral(" x")},
        {"0x80", "\x80", escaped(0x80)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(cp949.isValid(c.bytes));
        const QString text = cp949.decode(c.bytes);
        EXPECT_EQ(text, c.text);
        // Whatever it shows, it names the same file when it goes back.
        EXPECT_EQ(cp949.encode(text), c.bytes);
    }
}

TEST(RemoteTextCodec, TextWithoutACP949FormIsNotSent)
{
    for (const QString& text :
         {QStringLiteral("café"), QStringLiteral("report 😀.txt"), QStringLiteral("x\u00A0y"),
          // A lone surrogate that is no escaped byte.
          QStringLiteral("a") + QChar(char16_t(0xDC41)), QStringLiteral("b") + QChar(char16_t(0xD800))}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(cp949.encode(text), std::nullopt);
    }
}

TEST(RemoteTextCodec, UTF8SitesKeepUTF8)
{
    const RemoteTextCodec utf8;
    EXPECT_EQ(utf8.encoding(), RemoteTextEncoding::utf8);
    EXPECT_EQ(utf8.encode(QStringLiteral("한글 😀")), QStringLiteral("한글 😀").toUtf8());
    EXPECT_EQ(utf8.decode("\xED\x95\x9C"), QStringLiteral("한"));
    // Bytes that are not UTF-8 stay themselves, so the name still reaches its file.
    EXPECT_EQ(utf8.decode("\xC7\xD1"), escaped(0xC7) + escaped(0xD1));
    EXPECT_EQ(utf8.encode(escaped(0xC7) + escaped(0xD1)), QByteArray("\xC7\xD1"));
    EXPECT_TRUE(utf8.isValid("\xED\x95\x9C"));
    EXPECT_FALSE(utf8.isValid("\xC7\xD1"));
    // Text the usual reader would change: a leading byte-order mark and a real U+FFFD stay
    // characters, beside a stray byte too; overlong forms and encoded surrogates stay bytes.
    const struct {
        QByteArray bytes;
        QString text;
    } kept[] = {
        {"\xEF\xBB\xBF"
         "a",
         QString(QChar(0xFEFF)) + u'a'},
        {"\xEF\xBF\xBD"
         "a",
         QString(QChar(0xFFFD)) + u'a'},
        {"\xEF\xBF\xBD\xFF", QString(QChar(0xFFFD)) + escaped(0xFF)},
        {"a\xEF\xBB\xBF\xFF", QStringLiteral("a") + QChar(0xFEFF) + escaped(0xFF)},
        {"\xC0\x80", escaped(0xC0) + escaped(0x80)},
        {"\xED\xA0\x80", escaped(0xED) + escaped(0xA0) + escaped(0x80)},
        {QByteArray("a\0b", 3), QStringLiteral("a") + QChar(0) + QStringLiteral("b")},
    };
    for (const auto& c : kept) {
        EXPECT_EQ(utf8.decode(c.bytes), c.text) << c.bytes.toHex().constData();
        EXPECT_EQ(utf8.encode(c.text), c.bytes) << c.bytes.toHex().constData();
    }
}

TEST(RemoteTextCodec, EveryBytePairGoesBackUnchangedAndTakesNothingAfterIt)
{
    // Each pair is followed by a line feed and a letter: a decoder that swallows the byte after a
    // pair it fails on would merge two lines of a listing into one row.
    for (const RemoteTextCodec& codec : {cp949, RemoteTextCodec()}) {
        int failures = 0;
        for (int pair = 0; pair < 0x10000 && failures < 5; ++pair) {
            QByteArray bytes;
            bytes.append(char(pair >> 8)).append(char(pair & 0xFF)).append("\nx");
            const QString text = codec.decode(bytes);
            const auto back = codec.encode(text);
            if (back != bytes || !text.endsWith(QStringLiteral("\nx"))) {
                ++failures;
                ADD_FAILURE() << "pair " << std::hex << pair << " of encoding " << int(codec.encoding());
            }
            if (codec.isValid(bytes) && RemoteTextCodec::holdsEscapes(text))
                ADD_FAILURE() << "pair " << std::hex << pair << " called valid but holds escapes";
        }
    }
    // The pair glibc consumes while reporting an error stays two bytes, and is no valid name.
    EXPECT_EQ(cp949.decode("x\xA2\xE8\ny"),
              QStringLiteral("x") + escaped(0xA2) + escaped(0xE8) + QStringLiteral("\ny"));
    EXPECT_FALSE(cp949.isValid("x\xA2\xE8"));
}

} // namespace
