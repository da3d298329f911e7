/*
 * Holds the direct reader, `fromPlainJson`, to the results of the ordinary route through
 * `QJsonDocument` and `fromJson`. The direct reader may refuse a text, but a record it does return
 * has to equal the one the ordinary route gives. The tests approach this from three sides: records
 * from a fixture file, a table of single deviations from one minimal site, and random sites
 * damaged by one byte. Because a refusal satisfies the comparison, the tests also check whether
 * the text was read straight at all.
 */
#include "Tavik/Core/Json/JsonDecodeError.h"
#include "Tavik/Core/Json/JsonWriter.h"
#include "Tavik/Core/Site.h"
#include "Tavik/Core/SiteFolder.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <optional>

using namespace tavik;

namespace {

// The record as the parser and the strict reader take it, inside a list as a bundle's batches are
// parsed; nullopt where either refuses it.
template <typename Record> std::optional<Record> parsedRecord(const QByteArray& text)
{
    // The brackets make the text the single element of a list. The size check then refuses what
    // the brackets alone would let through: empty text gives a list of 0, and two records joined
    // by a comma give a list of 2.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson('[' + text + ']', &error);
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1)
        return std::nullopt;
    // A decode error counts as a refusal, just like a syntax error; an exception of another type
    // would still leave this function and fail the test.
    try {
        return Record::fromJson(doc.array().at(0));
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

// What must hold for every text: a record read straight from it is the one the parser gives.
template <typename Record> bool readsAsTheParser(const QByteArray& text, bool& plain)
{
    // A refusal returns true, since leaving a text to the parser is allowed. `plain` tells the
    // caller which case it was, so a test that expects a straight read must check it as well.
    const std::optional<Record> straight = Record::fromPlainJson(text);
    plain = straight.has_value();
    if (!straight)
        return true;
    const std::optional<Record> full = parsedRecord<Record>(text);
    // An empty `full` makes this false: reading a text that the parser or strict reader refuses is
    // a failure too, not just reading it differently.
    return full && *full == *straight;
}

template <typename Record> QByteArray writtenRecord(const Record& record)
{
    QByteArray text;
    JsonWriter out(text);
    record.writeJson(out);
    return text;
}

// A file that can't be opened is reported and yields empty bytes. The check is an `EXPECT` because
// gtest's `ASSERT` macros can't be used in a function that returns a value.
QByteArray textFixture(const char* name)
{
    QFile file(QStringLiteral(TAVIK_FIXTURES_DIR "/catalogue/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// The members stand in a different order from the sorted one `QJsonObject` writes, so this text
// also shows that reading doesn't depend on order. The replacements below rely on its exact
// spelling: `{}` occurs once, as the settings, and `false` once, right before the closing brace.
const QByteArray plainMinimalSite =
    R"({"id":"A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF","name":"web","host":"h","tags":[],)"
    R"("settings":{},"order":0,"expandedPaths":[],"importedFromSSHConfig":false})";

// The minimal site with `from` replaced by `to`.
QByteArray plainMinimalSiteWith(const char* from, const QByteArray& to)
{
    // Works on a copy, so the shared text stays as it is for the next case. The first occurrence
    // alone is replaced, and a pattern that doesn't occur is reported with its text.
    QByteArray text = plainMinimalSite;
    const qsizetype at = text.indexOf(from);
    EXPECT_GE(at, 0) << from;
    return text.replace(at, qsizetype(qstrlen(from)), to);
}

// Text of every kind a catalogue holds: names in Korean, emoji, quotes, backslashes, tabs, line
// breaks and other control characters.
QString randomCatalogueText(QRandomGenerator& random)
{
    // Splitting at spaces makes each character an entry of its own, which is why the space itself
    // has to be added separately. The spaces also end the hexadecimal escapes, which would
    // otherwise take in any hex digits that follow them.
    static const QStringList pool =
        QString::fromUtf8("a b c X Y Z 0 1 9 - _ . / : @ 가 나 운 영 \" \\ \t \n \r "
                          "\x01 \x1f \x7f \u00e9 \u00a0 \u0085 \u2028 \U0001F600")
            .split(u' ') +
        QStringList{QStringLiteral(" ")};
    QString text;
    // Gives 0 to 11 entries, so empty text is drawn as well.
    const int length = random.bounded(12);
    for (int i = 0; i < length; ++i)
        text += pool.at(random.bounded(int(pool.size())));
    return text;
}

// Optional members are filled by a coin toss, so records differ in which members they have as well
// as in their values. The parent's identifier comes from `createUuid`, not from `random`, so it
// changes between runs even with the same seed.
Site randomPlainSite(QRandomGenerator& random)
{
    Site site;
    site.parentID = random.bounded(2) ? std::optional<QUuid>(QUuid::createUuid()) : std::nullopt;
    site.name = randomCatalogueText(random);
    site.host = randomCatalogueText(random);
    for (int i = random.bounded(3); i > 0; --i)
        site.tags.append(randomCatalogueText(random));
    // Up to 18 digits, each sign.
    site.order = qint64(random.generate64() % 1'000'000'000'000'000'000ULL) >> random.bounded(60);
    if (random.bounded(2))
        site.order = -site.order;
    if (random.bounded(2))
        site.lastPath = randomCatalogueText(random);
    site.importedFromSSHConfig = random.bounded(2);
    if (random.bounded(2))
        site.sshConfigAlias = randomCatalogueText(random);
    InheritableSettings& s = site.settings;
    if (random.bounded(2))
        s.username = randomCatalogueText(random);
    if (random.bounded(2))
        s.port = random.bounded(65536);
    if (random.bounded(2))
        s.color = SiteColor::teal;
    if (random.bounded(2))
        s.pins = QStringList{randomCatalogueText(random), randomCatalogueText(random)};
    // The first draw decides whether the member is set, the second its value, so unset, true and
    // false all turn up.
    if (random.bounded(2))
        s.remoteTrash = random.bounded(2);
    if (random.bounded(4) == 0) {
        SerialDeviceIdentity device;
        device.lastPath = randomCatalogueText(random);
        device.vendorID = random.bounded(0x10000);
        site.serialDevice = device;
    }
    return site;
}

} // namespace

// Records as an export or the catalogue writes them, and as another program may have written them
// compactly, are read straight from the text, each exactly as the parser reads it.
TEST(JsonTextFields, RecordsWrittenPlainlyAreReadStraightAsTheParserReadsThem)
{
    QJsonParseError error;
    const QJsonObject doc = QJsonDocument::fromJson(textFixture("every-field.json"), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    const SiteFolder folder = SiteFolder::fromJson(doc["folders"].toArray()[0]);
    const Site site = Site::fromJson(doc["sites"].toArray()[0]);
    // Guards the fixture: without a serial device in it, the comparisons below would pass without
    // covering that nested record.
    ASSERT_TRUE(site.serialDevice.has_value());

    // The same site as the streaming writer puts it and as Qt writes it compactly, then the
    // minimal text.
    for (const QByteArray& text :
         {writtenRecord(site), QJsonDocument(site.toJson()).toJson(QJsonDocument::Compact),
          plainMinimalSite}) {
        SCOPED_TRACE(text.constData());
        const auto straight = Site::fromPlainJson(text);
        ASSERT_TRUE(straight.has_value());
        // If the parser refused the text, the right side would be empty and compare unequal, so
        // this fails instead of passing unnoticed.
        EXPECT_EQ(*straight, parsedRecord<Site>(text));
    }
    // Compares with the original site as well, which catches a member that the writer drops and
    // both readers then miss alike.
    EXPECT_EQ(Site::fromPlainJson(writtenRecord(site)), site);
    for (const QByteArray& text :
         {writtenRecord(folder), QJsonDocument(folder.toJson()).toJson(QJsonDocument::Compact)}) {
        SCOPED_TRACE(text.constData());
        EXPECT_EQ(SiteFolder::fromPlainJson(text), folder);
    }
}

// Each form outside the plain ones is left to the parser, whatever the parser makes of it; the
// plain forms around them are read.
TEST(JsonTextFields, OnlyPlainFormsAreReadStraight)
{
    const struct {
        const char* what;
        QByteArray text;
        bool plain;
    } cases[] = {
        {"blanks of every kind", plainMinimalSiteWith(",\"order\"", " \t\r\n,\n\"order\"\t"), true},
        {"an optional member null", plainMinimalSiteWith("\"order\"", "\"lastPath\":null,\"order\""), true},
        {"unknown members of every kind",
         plainMinimalSiteWith("\"order\"", R"("x":[1,{"a":[],"a":null}],"y":-5,"z":true,"order")"), true},
        {"negative zero", plainMinimalSiteWith("\"order\":0", "\"order\":-0"), true},
        {"18 digits", plainMinimalSiteWith("\"order\":0", "\"order\":-999999999999999999"), true},
        {"escapes the writer uses",
         plainMinimalSiteWith("\"web\"", R"("a\"b\\c\/d\b\f\n\r\t\u0001\u00e9\u2028")"), true},
        {"UTF-8 of two to four bytes",
         plainMinimalSiteWith("\"web\"", "\"\xc3\xa9\xea\xb0\x80\xf0\x9f\x98\x80\""), true},
        {"an identifier in lower case", plainMinimalSiteWith("A1B2C3D4", "a1b2c3d4"), true},
        {"an escaped identifier", plainMinimalSiteWith("\"A1B2", "\"\\u0041\\u0031B2"), true},
        {"an empty settings object with blanks", plainMinimalSiteWith("{}", "{ \n }"), true},

        {"a repeated key", plainMinimalSiteWith("\"host\":\"h\"", "\"host\":\"h\",\"host\":\"i\""), false},
        {"an escaped key", plainMinimalSiteWith("\"host\"", "\"ho\\u0073t\""), false},
        {"a fraction", plainMinimalSiteWith("\"order\":0", "\"order\":1.0"), false},
        {"a fraction in an unknown member", plainMinimalSiteWith("\"order\"", "\"y\":[0.5],\"order\""),
         false},
        {"an exponent", plainMinimalSiteWith("\"order\":0", "\"order\":1e2"), false},
        {"19 digits", plainMinimalSiteWith("\"order\":0", "\"order\":1000000000000000000"), false},
        {"a leading zero", plainMinimalSiteWith("\"order\":0", "\"order\":01"), false},
        {"a plus sign", plainMinimalSiteWith("\"order\":0", "\"order\":+1"), false},
        {"a lone surrogate escaped", plainMinimalSiteWith("\"web\"", "\"\\udc80\""), false},
        {"a surrogate pair escaped", plainMinimalSiteWith("\"web\"", "\"\\ud83d\\ude00\""), false},
        {"NUL escaped", plainMinimalSiteWith("\"web\"", "\"a\\u0000\""), false},
        {"a bad escape", plainMinimalSiteWith("\"web\"", "\"\\x41\""), false},
        {"a short escape", plainMinimalSiteWith("\"web\"", "\"\\u12\""), false},
        {"a raw control character", plainMinimalSiteWith("\"web\"", "\"a\tb\""), false},
        {"an overlong form", plainMinimalSiteWith("\"web\"", "\"\xc0\xaf\""), false},
        {"an encoded surrogate", plainMinimalSiteWith("\"web\"", "\"\xed\xa0\x80\""), false},
        {"past Unicode", plainMinimalSiteWith("\"web\"", "\"\xf4\x90\x80\x80\""), false},
        {"a noncharacter", plainMinimalSiteWith("\"web\"", "\"\xef\xbf\xbe\""), false},
        {"a cut sequence", plainMinimalSiteWith("\"web\"", "\"\xea\xb0\""), false},
        {"a string of the wrong type", plainMinimalSiteWith("\"web\"", "5"), false},
        {"a required member missing", plainMinimalSiteWith("\"host\":\"h\",", ""), false},
        {"a required member null", plainMinimalSiteWith("{}", "null"), false},
        {"a list holding a number", plainMinimalSiteWith("\"tags\":[]", "\"tags\":[\"a\",1]"), false},
        {"an unknown enumeration text", plainMinimalSiteWith("{}", "{\"color\":\"plaid\"}"), false},
        {"an identifier too short", plainMinimalSiteWith("EEFF\"", "EEF\""), false},
        {"a word cut short", plainMinimalSiteWith("false", "fals"), false},
        {"a word run on", plainMinimalSiteWith("false", "falsey"), false},
        {"text after the object", plainMinimalSite + "x", false},
        {"a list, not an object", "[" + plainMinimalSite + "]", false},
        {"a trailing comma", plainMinimalSiteWith("false}", "false,}"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool plain = false;
        // Passes for any refusal, so the comparison of `plain` after it is what pins down each
        // row. Both are `EXPECT`s, so one bad row doesn't hide the rest.
        EXPECT_TRUE(readsAsTheParser<Site>(c.text, plain)) << c.text.constData();
        EXPECT_EQ(plain, c.plain) << c.text.constData();
    }
}

// Random records, written and then damaged a byte at a time: wherever a record is read straight, it
// is the one the parser gives, and every undamaged one is read straight.
TEST(JsonTextFields, DamagedRecordsAreNeverReadOtherwiseThanByTheParser)
{
    // A fixed seed repeats the same draws on each run, apart from identifiers made by
    // `createUuid`.
    QRandomGenerator random(20261217);
    int undamagedPlain = 0;
    int damagedPlain = 0;
    constexpr int records = 600;
    for (int n = 0; n < records; ++n) {
        const Site site = randomPlainSite(random);
        QByteArray text = writtenRecord(site);
        // About half the texts are Qt's compact form, the others the writer's indented one, so
        // damage falls on blanks between members too.
        if (random.bounded(2))
            text = QJsonDocument(site.toJson()).toJson(QJsonDocument::Compact);
        bool plain = false;
        ASSERT_TRUE(readsAsTheParser<Site>(text, plain)) << text.constData();
        undamagedPlain += plain;
        for (int damage = 0; damage < 8; ++damage) {
            // Starts from the intact text each time, so damage doesn't add up: a text differs from
            // a valid one by a single byte at most. A replacement may happen to draw the byte
            // already there.
            QByteArray damaged = text;
            const int at = random.bounded(int(damaged.size()));
            // Mostly bytes with a meaning in JSON, where one change can turn a text into another
            // form, plus stray pieces of UTF-8 and a control character.
            static const char bytes[] = "\"\\{}[],:0 e.-nt\x80\xc3\xbf\x01";
            // `sizeof` counts the terminating NUL; taking 1 off keeps it out of the draw.
            const char byte = bytes[random.bounded(int(sizeof bytes - 1))];
            switch (random.bounded(3)) {
            case 0:
                damaged[at] = byte;
                break;
            case 1:
                damaged.insert(at, byte);
                break;
            default:
                damaged.remove(at, 1);
            }
            ASSERT_TRUE(readsAsTheParser<Site>(damaged, plain)) << damaged.constData();
            damagedPlain += plain;
        }
    }
    EXPECT_EQ(undamagedPlain, records);
    // The damage the reader still reads (inside a string, mostly) is checked too.
    EXPECT_GT(damagedPlain, records);
}
