/*
 * Checks how Site, SiteFolder and SerialDeviceIdentity are read from JSON and written back, and
 * how UuidText reads and writes the ids they carry. Records come either from a fixture file with
 * every field set or from a small valid text in which a test changes a key before calling
 * fromJson. Reading is strict about required keys and value types, where one bad value throws
 * JsonDecodeError, but lenient about unknown keys and null optionals. Writing leaves out what is
 * absent, so several tests look at the keys of toJson rather than at the values.
 */
#include "Tavik/Core/Json/JsonDecodeError.h"
#include "Tavik/Core/Serial/SerialDeviceIdentity.h"
#include "Tavik/Core/Site.h"
#include "Tavik/Core/SiteFolder.h"
#include "Tavik/Core/UuidText.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace tavik;

namespace {

// A parse error is recorded as a failure but does not stop the test: the caller goes on with an
// empty object. Text that is valid JSON but holds an array also gives an empty object, without a
// failure here.
QJsonObject parseObject(const QByteArray& text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.constData();
    return doc.object();
}

// The directory is joined to the path by literal concatenation, so TAVIK_FIXTURES_DIR has to be
// defined as a string literal. A file that does not open is recorded as a failure and read as
// empty bytes, which parseObject then reports as well.
QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(TAVIK_FIXTURES_DIR "/catalogue/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Holds just the eight keys that a default Site writes, each with a valid value.
// OneBadValueFailsTheRecord depends on this text reading without an error, since each of its cases
// changes a single key of it.
const char* kMinimalSite = R"({"id":"A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF","name":"web","host":"h","tags":[],
    "settings":{},"order":0,"expandedPaths":[],"importedFromSSHConfig":false})";

} // namespace

TEST(RecordJson, FixtureWithEveryFieldReadsEveryValueAndWritesBackIdentically)
{
    const QJsonObject doc = parseObject(fixture("every-field.json"));
    const SiteFolder folder = SiteFolder::fromJson(doc["folders"].toArray()[0]);
    const Site site = Site::fromJson(doc["sites"].toArray()[0]);

    EXPECT_EQ(folder.name, QStringLiteral("운영 서버"));
    EXPECT_EQ(folder.order, -3);
    // A new folder starts expanded, so false here can only have come from the fixture.
    EXPECT_FALSE(folder.isExpanded);
    EXPECT_FALSE(folder.parentID.has_value());
    const InheritableSettings& fs = folder.settings;
    EXPECT_EQ(fs.color, SiteColor::teal);
    EXPECT_EQ(fs.icon, SiteIcon::rack);
    EXPECT_EQ(fs.risk, RiskLevel::production);
    EXPECT_EQ(fs.username, QStringLiteral("deploy"));
    EXPECT_EQ(fs.port, 2222);
    EXPECT_EQ(fs.auth, AuthMethod::keyFile);
    EXPECT_EQ(fs.identityFile, QStringLiteral("/home/ops/.ssh/id_ed25519"));
    EXPECT_EQ(fs.storesPassword, true);
    EXPECT_EQ(fs.jumpHost, QStringLiteral("bastion.example.net"));
    EXPECT_EQ(fs.defaultRemotePath, QStringLiteral("/srv/www"));
    EXPECT_EQ(fs.uploadHook, QStringLiteral("systemctl reload nginx"));
    EXPECT_EQ(fs.encoding, RemoteTextEncoding::cp949);
    EXPECT_EQ(fs.remoteTrash, true);
    // An empty optional does not compare equal to false, so this proves that the key was read as
    // present and not merely left unset.
    EXPECT_EQ(fs.backupBeforeOverwrite, false);
    EXPECT_EQ(fs.skipsHostKeyCheck, true);
    EXPECT_EQ(fs.pins, (QStringList{"/var/log", "/etc/nginx"}));
    EXPECT_EQ(fs.sudoPaths, QStringList{"/etc"});
    EXPECT_EQ(fs.baudRate, 9600);
    EXPECT_EQ(fs.dataBits, 7);
    EXPECT_EQ(fs.stopBits, 2);
    EXPECT_EQ(fs.parity, SerialParity::even);
    EXPECT_EQ(fs.flowControl, SerialFlowControl::rtsCts);

    EXPECT_EQ(UuidText::format(site.id), QStringLiteral("A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF"));
    EXPECT_EQ(site.parentID, folder.id);
    EXPECT_EQ(site.name, QStringLiteral("웹 1"));
    EXPECT_EQ(site.host, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(site.tags, (QStringList{"web", "prod"}));
    // The value is 2^53 + 1. Passed through a double it would come back as 9007199254740992, so
    // both reading and writing have to keep it as an integer.
    EXPECT_EQ(site.order, 9007199254740993LL); // beyond a double's exact range
    EXPECT_EQ(site.expandedPaths, (QStringList{"/srv/www", "/srv/www/static"}));
    EXPECT_EQ(site.lastPath, QStringLiteral("/srv/www/static"));
    EXPECT_TRUE(site.importedFromSSHConfig);
    EXPECT_EQ(site.sshConfigAlias, QStringLiteral("web1"));
    EXPECT_EQ(site.kind, SiteKind::serial);
    // Has to be an ASSERT: the next check dereferences the optional.
    ASSERT_TRUE(site.serialDevice.has_value());
    EXPECT_EQ(*site.serialDevice,
              (SerialDeviceIdentity{4292, 60000, QStringLiteral("0001"), QStringLiteral("/dev/ttyUSB0"),
                                    QStringLiteral("CP2102 USB to UART")}));

    // Written back, each record is the fixture's object again, key for key.
    EXPECT_EQ(folder.toJson(), doc["folders"].toArray()[0].toObject());
    // Comparing whole objects also catches a key that is written but was not in the fixture, which
    // the field checks above would miss.
    EXPECT_EQ(site.toJson(), doc["sites"].toArray()[0].toObject());
    EXPECT_EQ(Site::fromJson(site.toJson()), site);
    EXPECT_EQ(SiteFolder::fromJson(folder.toJson()), folder);
}

TEST(RecordJson, AbsentOptionalsAreOmittedNeverNull)
{
    Site site;
    site.name = QStringLiteral("web");
    const QJsonObject o = site.toJson();
    // QJsonObject::keys() returns the keys sorted, so the expected list is alphabetical and not in
    // the order of the fields.
    EXPECT_EQ(o.keys(), (QStringList{"expandedPaths", "host", "id", "importedFromSSHConfig", "name", "order",
                                     "settings", "tags"}));
    EXPECT_TRUE(o["settings"].toObject().isEmpty());

    SiteFolder folder;
    EXPECT_EQ(folder.toJson().keys(), (QStringList{"id", "isExpanded", "name", "order", "settings"}));
    EXPECT_TRUE(folder.isExpanded);
}

TEST(RecordJson, ReadingVariants)
{
    // Missing kind stays absent and is not written; an explicit "ssh" is kept.
    Site plain = Site::fromJson(parseObject(kMinimalSite));
    EXPECT_FALSE(plain.kind.has_value());
    // An absent kind has to behave as not serial while still being told apart from an explicit
    // "ssh", which is why both this and the optional itself are checked.
    EXPECT_FALSE(plain.isSerial());
    EXPECT_FALSE(plain.toJson().contains("kind"));
    QJsonObject withKind = parseObject(kMinimalSite);
    withKind["kind"] = "ssh";
    EXPECT_EQ(Site::fromJson(withKind).kind, SiteKind::ssh);
    EXPECT_EQ(Site::fromJson(withKind).toJson()["kind"].toString(), QStringLiteral("ssh"));

    // null optional reads as absent, and the key disappears on writing.
    QJsonObject nullParent = parseObject(kMinimalSite);
    nullParent["parentID"] = QJsonValue::Null;
    nullParent["lastPath"] = QJsonValue::Null;
    nullParent["serialDevice"] = QJsonValue::Null;
    // Would throw if a null serialDevice were handed on to SerialDeviceIdentity::fromJson as a
    // value, since that needs a lastPath.
    const Site fromNull = Site::fromJson(nullParent);
    EXPECT_FALSE(fromNull.parentID.has_value());
    EXPECT_FALSE(fromNull.toJson().contains("parentID"));
    EXPECT_FALSE(fromNull.toJson().contains("lastPath"));

    // Lower-case UUIDs read as the same identity and are written upper-case.
    QJsonObject lower = parseObject(kMinimalSite);
    lower["id"] = "a1b2c3d4-e5f6-4711-8899-aabbccddeeff";
    EXPECT_EQ(Site::fromJson(lower).id, plain.id);
    EXPECT_EQ(Site::fromJson(lower).toJson()["id"].toString(),
              QStringLiteral("A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF"));

    // Unknown keys are ignored and dropped by the next write.
    const SiteFolder folder = SiteFolder::fromJson(parseObject(
        R"({"id":"0F3A1C52-7B1E-4D0A-9C11-6A1E2B3C4D5E","name":"f","settings":{"shade":1},"order":0,
            "isExpanded":true,"color":"red"})"));
    EXPECT_FALSE(folder.toJson().contains("color"));
    // The unknown key "shade" inside the settings is dropped too, so the rule holds for the nested
    // object as well as for the folder's own keys.
    EXPECT_TRUE(folder.settings.toJson().isEmpty());
}

TEST(RecordJson, OneBadValueFailsTheRecord)
{
    // Each case changes one key of kMinimalSite. A value inside the settings is tested by
    // replacing the whole settings object with one that holds only the bad entry.
    struct Case {
        const char* label;
        const char* key;
        QJsonValue value; // Undefined removes the key
    };
    // Undefined marks a key to take away, while Null is stored as a value. The two differ for the
    // reader: a null name has to be refused although a null parentID reads as absent.
    const QJsonValue remove = QJsonValue(QJsonValue::Undefined);
    const Case cases[] = {
        {"missing tags", "tags", remove},
        {"missing order", "order", remove},
        {"missing expandedPaths", "expandedPaths", remove},
        {"missing importedFromSSHConfig", "importedFromSSHConfig", remove},
        {"missing settings", "settings", remove},
        {"missing id", "id", remove},
        {"null name", "name", QJsonValue::Null},
        {"fractional order", "order", 1.5},
        {"order as text", "order", "1"},
        {"tag that is not text", "tags", QJsonArray{"a", 2}},
        {"bad UUID", "id", "A1B2C3D4-E5F6-4711-8899-AABBCCDDEEF"},
        {"UUID in braces", "id", "{A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF}"},
        {"UUID with a stray letter", "id", "A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFG"},
        {"bad parent UUID", "parentID", "folder-1"},
        {"kind of the wrong case", "kind", "Serial"},
        {"kind naming no case", "kind", "telnet"},
        {"Boolean as number", "importedFromSSHConfig", 1},
        {"risk of the wrong case", "settings", QJsonObject{{"risk", "Production"}}},
        {"auth all lower case", "settings", QJsonObject{{"auth", "keyfile"}}},
        {"flow control all lower case", "settings", QJsonObject{{"flowControl", "rtscts"}}},
        {"fractional port", "settings", QJsonObject{{"port", 22.5}}},
        {"port as text", "settings", QJsonObject{{"port", "22"}}},
        {"pins as text", "settings", QJsonObject{{"pins", "/srv"}}},
        {"storesPassword as text", "settings", QJsonObject{{"storesPassword", "true"}}},
        {"settings as array", "settings", QJsonArray{}},
        {"serial device without lastPath", "serialDevice", QJsonObject{{"name", "x"}}},
        {"serial vendor as text", "serialDevice",
         QJsonObject{{"lastPath", "/dev/x"}, {"vendorID", "0x10c4"}}},
    };
    for (const Case& c : cases) {
        // Parsed afresh for each case, so that one change never carries over into the next.
        QJsonObject o = parseObject(kMinimalSite);
        if (c.value.isUndefined())
            o.remove(QLatin1String(c.key));
        else
            o[QLatin1String(c.key)] = c.value;
        EXPECT_THROW(Site::fromJson(o), JsonDecodeError) << c.label;
    }
    // The control for the loop above: the unchanged object reads, so each throw there was caused
    // by the changed key alone.
    EXPECT_NO_THROW(Site::fromJson(parseObject(kMinimalSite)));
    EXPECT_THROW(Site::fromJson(QJsonValue("site")), JsonDecodeError);

    // Lacks only isExpanded. The folder in ReadingVariants has the same four keys plus isExpanded
    // and does read, so the missing key is what is refused here.
    const char* folderBase =
        R"({"id":"0F3A1C52-7B1E-4D0A-9C11-6A1E2B3C4D5E","name":"f","settings":{},"order":0})";
    EXPECT_THROW(SiteFolder::fromJson(parseObject(folderBase)), JsonDecodeError) << "missing isExpanded";
}

TEST(RecordJson, Equality)
{
    Site a;
    a.tags = {"web", "prod"};
    // Copying keeps the id. Two sites built separately would differ by their ids alone, so each
    // comparison below starts again from a copy of a.
    Site b = a;
    EXPECT_EQ(a, b);
    b.tags = {"prod", "web"};
    EXPECT_NE(a, b) << "tag order matters";
    b = a;
    b.settings.port = 22;
    EXPECT_NE(a, b);
    b = a;
    b.serialDevice = SerialDeviceIdentity{.lastPath = QStringLiteral("/dev/ttyACM0")};
    EXPECT_NE(a, b);
    EXPECT_NE(Site(), Site()) << "new records get fresh identities";
}

TEST(SerialDeviceIdentityJson, OnlyLastPathRoundTripsAndAbsentDiffersFromPresent)
{
    const auto d = SerialDeviceIdentity::fromJson(parseObject(R"({"lastPath":"/dev/ttyUSB1","extra":1})"));
    // Fails if even one of the four optionals is set, so the unknown key "extra" must not leak
    // into them either.
    EXPECT_FALSE(d.vendorID || d.productID || d.serialNumber || d.name);
    EXPECT_EQ(d.toJson().keys(), QStringList{"lastPath"});
    EXPECT_THROW(SerialDeviceIdentity::fromJson(parseObject(R"({"name":"x"})")), JsonDecodeError);

    SerialDeviceIdentity withSerial = d;
    // Sets the optional to a null string, which is still a value. Equality and the hash both have
    // to tell this from a serial number that was never given.
    withSerial.serialNumber = QString();
    EXPECT_NE(withSerial, d);
    EXPECT_NE(qHash(withSerial), qHash(d));

    // The port of a multi-port adapter travels with the identity.
    const auto port = SerialDeviceIdentity::fromJson(
        parseObject(R"({"lastPath":"/dev/ttyUSB1","serialNumber":"FT1","interfaceNumber":1})"));
    EXPECT_EQ(port.interfaceNumber, 1);
    EXPECT_EQ(SerialDeviceIdentity::fromJson(port.toJson()), port);
    QByteArray streamed;
    JsonWriter out(streamed);
    // Writes through JsonWriter straight into the byte array, a second way out beside toJson. Both
    // have to read back as the same identity, so a field added to one must be added to the other.
    port.writeJson(out);
    EXPECT_EQ(SerialDeviceIdentity::fromJson(QJsonDocument::fromJson(streamed).object()), port);
    SerialDeviceIdentity otherPort = port;
    // Path and serial number stay the same, so only the interface number keeps the two ports of
    // one adapter apart.
    otherPort.interfaceNumber = 0;
    EXPECT_NE(otherPort, port);
}

TEST(UuidText, ReadsOnlyTheHyphenatedHexFormInEitherCaseAndWritesItUpperCase)
{
    // Built with Qt's own parser, so the expected value does not depend on the UuidText::parse
    // under test.
    const QUuid id = QUuid::fromString(QStringLiteral("{a1b2c3d4-e5f6-4711-8899-aabbccddeeff}"));
    struct Case {
        const char* text;
        // std::nullopt means that the text is refused. The all-zero text is different: it is
        // accepted and gives a present but null QUuid.
        std::optional<QUuid> read;
    };
    // The refused texts each break one rule. "A1B2C3D4E5F6-4711-8899-AABBCCDDEEFF-" still has 36
    // characters and four hyphens, so counting them is not enough: each hyphen has to stand at its
    // own position.
    const Case cases[] = {
        {"A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF", id},
        {"a1b2c3d4-e5f6-4711-8899-aabbccddeeff", id},
        {"a1B2c3D4-E5f6-4711-8899-aAbBcCdDeEfF", id},
        {"00000000-0000-0000-0000-000000000000", QUuid()},
        {"{A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF}", std::nullopt},
        {"A1B2C3D4E5F6-4711-8899-AABBCCDDEEFF-", std::nullopt},
        {"A1B2C3D4-E5F6-4711-8899-AABBCCDDEEF", std::nullopt},
        {"A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF0", std::nullopt},
        {"A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFG", std::nullopt},
        {"A1B2C3D4 E5F6-4711-8899-AABBCCDDEEFF", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UuidText::parse(QString::fromLatin1(c.text)), c.read) << c.text;

    EXPECT_EQ(UuidText::format(id), QStringLiteral("A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF"));
    EXPECT_EQ(UuidText::format(QUuid()), QStringLiteral("00000000-0000-0000-0000-000000000000"));
    // Random ids compare format with Qt's text in upper case, then go back through parse. This
    // reaches digit patterns that the fixed table does not hold.
    for (int i = 0; i < 50; ++i) {
        const QUuid any = QUuid::createUuid();
        EXPECT_EQ(UuidText::format(any), any.toString(QUuid::WithoutBraces).toUpper());
        EXPECT_EQ(UuidText::parse(UuidText::format(any)), any);
    }
}
