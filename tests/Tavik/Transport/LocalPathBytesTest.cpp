#include "Tavik/Transport/LocalPathBytes.h"

#include "Tavik/Transport/RemoteTextCodec.h"

#include <gtest/gtest.h>

#include <set>

using tavik::RemoteTextCodec;
using tavik::RemoteTextEncoding;

namespace {

const QByteArray koreanFolder("/home/me/\xEB\xB0\x9B\xEC\x9D\x80 \xED\x8C\x8C\xEC\x9D\xBC/");

TEST(LocalPathBytes, RemoteNamesConvertTheirCharactersAndKeepOnlyTheirStrayBytes)
{
    const RemoteTextCodec cp949(RemoteTextEncoding::cp949);
    const RemoteTextCodec utf8;
    struct Case {
        const char* what;
        const RemoteTextCodec* codec;
        QByteArray remoteName;
        QByteArray localName;
    };
    const Case cases[] = {
        {"CP949 name becomes UTF-8", &cp949, "\xC7\xD1.txt", "\xED\x95\x9C.txt"},
        {"CP949 \"ga\" becomes UTF-8 EA B0 80", &cp949, "\xB0\xA1.txt", "\xEA\xB0\x80.txt"},
        // EA B0 is a CP949 character; only the 80 after it is no text. Kept whole, these bytes
        // would be the local name of the one above.
        {"UTF-8 bytes on a CP949 site: the character converts, the stray byte stays", &cp949,
         "\xEA\xB0\x80.txt", "\xE5\xAA\x9B\x80.txt"},
        {"its neighbour stays apart", &cp949, "\xEA\xB0\x90.txt", "\xE5\xAA\x9B\x90.txt"},
        {"a byte that begins nothing in CP949", &cp949, "odd\xFF.txt", "odd\xFF.txt"},
        {"bytes that are no UTF-8", &utf8, "bad-\xFF\xFE.txt", "bad-\xFF\xFE.txt"},
        {"plain UTF-8", &utf8, "\xED\x95\x9C.txt", "\xED\x95\x9C.txt"},
        {"a leading U+FEFF is a character, not a mark to drop", &utf8,
         "\xEF\xBB\xBF"
         "bom",
         "\xEF\xBB\xBF"
         "bom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tavik::localNameBytes(c.remoteName, *c.codec), c.localName);
        // A download's target is written as text (the local folder and the row's name) and turned
        // into bytes at the end: the same name comes out.
        const QString path = tavik::localPathText(koreanFolder) + c.codec->decode(c.remoteName);
        EXPECT_EQ(tavik::localPathBytes(path), koreanFolder + c.localName);
    }
}

TEST(LocalPathBytes, NamesWithoutStrayBytesNeverShareALocalName)
{
    // Every two-byte CP949 character and its UTF-8 neighbours: a name that is text of the site's
    // encoding has a local name of its own.
    const RemoteTextCodec cp949(RemoteTextEncoding::cp949);
    std::set<QByteArray> seen;
    std::size_t names = 0;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        for (unsigned trail = 0x41; trail <= 0xFE; ++trail) {
            const QByteArray name = QByteArray(1, char(lead)) + char(trail) + ".txt";
            if (!cp949.isValid(name))
                continue;
            ++names;
            EXPECT_TRUE(seen.insert(tavik::localNameBytes(name, cp949)).second) << name.toHex().toStdString();
        }
    }
    EXPECT_GT(names, 17000u) << "CP949 has 17,048 two-byte characters";
}

TEST(LocalPathBytes, EveryLocalNameReadsAsTextThatGivesItsBytesBack)
{
    const QByteArray names[] = {
        "plain.txt",
        "\xED\x95\x9C\xEA\xB8\x80.txt", // UTF-8
        "caf\xE9.txt",                  // Latin-1
        "caf\xEF.txt",                  // its twin in the odd byte
        "\xC7\xD1.txt",                 // CP949
        "\xE5\xAA\x9B\x80.txt",         // a character and a stray byte
        "\xEF\xBB\xBF"
        "bom",                   // U+FEFF first
        "\xED\xA0\x80surrogate", // a surrogate written as UTF-8 is no text
        "\xF4\x90\x80\x80"
        "beyond",       // past U+10FFFF
        "cafe\xCC\x81", // NFD
        "caf\xC3\xA9",  // NFC
    };
    std::set<QString> texts;
    for (const QByteArray& name : names) {
        SCOPED_TRACE(name.toHex().toStdString());
        const QString text = tavik::localPathText(koreanFolder + name);
        EXPECT_EQ(tavik::localPathBytes(text), koreanFolder + name);
        EXPECT_FALSE(text.contains(QChar::ReplacementCharacter));
        EXPECT_TRUE(texts.insert(text).second) << "two local names read as one text";
    }
}

} // namespace
