/*
 * Checks that manifests survive the trip to a JSON file and back, and what happens when that file
 * can't be read or written. A store loads its file when built and writes it on add or save, so
 * most tests build a second store on the same path to see what really reached the disk. Files live
 * in a temporary folder made for the test.
 */
#include "Tavik/Features/Files/ManifestStore.h"

#include "Common/TestSupport.h"
#include "Tavik/Core/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// Fixed, because the tests compare it with literal text and with the ids in the fixture files.
const QUuid siteA = QUuid::fromString(QStringLiteral("A1B2C3D4-E5F6-4789-8ABC-DEF012345678"));
const QUuid siteB = QUuid::createUuid();

QString fixture(const char* name)
{
    return QStringLiteral(TAVIK_FIXTURES_DIR "/files/") + QString::fromUtf8(name);
}

// A file that can't be opened reads as empty.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

Manifest named(const QString& name, const QUuid& site = siteA)
{
    Manifest manifest;
    manifest.siteID = site;
    manifest.name = name;
    return manifest;
}

// The paths hold a space, a letter outside ASCII, quotes and a tilde, so a round trip also tests
// the escaping. One entry is disabled to show that the flag is stored.
Manifest full()
{
    Manifest manifest = named("deploy");
    manifest.entries = {ManifestEntry{QUuid::createUuid(), "/home/me/a b.html", "/var/www/a b.html", true},
                        ManifestEntry{QUuid::createUuid(), QString::fromUtf8("/home/me/\xED\x95\x9C.css"),
                                      "~/static/\"q\".css", false}};
    manifest.completionCommand = "sudo systemctl reload nginx";
    manifest.skipUnchanged = true;
    return manifest;
}

} // namespace

TEST(ManifestStore, StartsEmptyAndTheFirstAddWritesTheFile)
{
    TempDir dir;
    const QString path = QString::fromStdString(dir.file("manifests.json"));
    ManifestStore store(path);
    EXPECT_TRUE(store.manifests().isEmpty());
    EXPECT_EQ(store.fileURL(), path);
    // Building a store on a path without a file must not create one.
    EXPECT_FALSE(QFile::exists(path));

    const Manifest manifest = full();
    store.add(manifest);
    const QJsonDocument written = QJsonDocument::fromJson(readAll(path));
    ASSERT_TRUE(written.isArray());
    ASSERT_EQ(written.array().size(), 1);
    const QJsonObject object = written.array().first().toObject();
    // QUuid writes lower case, while the file holds ids in upper case without braces.
    EXPECT_EQ(object.value("id").toString(), manifest.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(object.value("siteID").toString(), "A1B2C3D4-E5F6-4789-8ABC-DEF012345678");
    // Compared as a JSON value because toBool would also give false for a missing key.
    EXPECT_EQ(object.value("entries").toArray().at(1).toObject().value("isEnabled"), QJsonValue(false));

    // Read back, the list is equal to the one saved.
    ManifestStore again(path);
    EXPECT_EQ(again.manifests(), QList<Manifest>{manifest});
}

TEST(ManifestStore, WritesSortedKeysEscapedSlashesAndOmitsAnAbsentCommand)
{
    Manifest manifest = full();
    // An absent command is left out of the text altogether, not written as null or an empty
    // string.
    manifest.completionCommand.reset();
    const QByteArray text = ManifestStore::encode({manifest});
    EXPECT_FALSE(text.contains("completionCommand"));
    EXPECT_TRUE(text.contains(R"("remotePath": "\/var\/www\/a b.html")")) << text.toStdString();
    // Looks for a quote followed by a bare slash, which would mean an unescaped path.
    EXPECT_FALSE(text.contains(R"("/var)"));
    const qsizetype entries = text.indexOf("\"entries\"");
    // Entries have an id key of their own, so the search starts after the bracket that closes the
    // entries. Otherwise it would find an entry's id and prove nothing about the manifest's.
    const qsizetype id = text.indexOf("\"id\"", text.indexOf("]"));
    const qsizetype name = text.indexOf("\"name\"");
    const qsizetype site = text.indexOf("\"siteID\"");
    const qsizetype skip = text.indexOf("\"skipUnchanged\"");
    EXPECT_TRUE(entries < id && id < name && name < site && site < skip) << text.toStdString();
    EXPECT_EQ(ManifestStore::decode(text), QList<Manifest>{manifest});
}

TEST(ManifestStore, ReadsEitherSlashFormEitherUuidCaseAndIgnoresUnknownKeys)
{
    TempDir dir;
    const QString path = QString::fromStdString(dir.file("manifests.json"));
    // Works on a copy, since save below writes to the same path.
    QFile::copy(fixture("manifests-escaped.json"), path);
    ManifestStore store(path);
    ASSERT_EQ(store.manifests().size(), 2);
    const Manifest& web = store.manifests().at(0);
    EXPECT_EQ(web.name, "web");
    EXPECT_EQ(web.siteID, siteA);
    EXPECT_EQ(web.completionCommand, QStringLiteral("sudo systemctl reload nginx"));
    EXPECT_TRUE(web.skipUnchanged);
    ASSERT_EQ(web.entries.size(), 2);
    EXPECT_EQ(web.entries.at(0).localPath, "/Users/me/site/index.html");
    EXPECT_EQ(web.entries.at(1).remotePath, "~/static/app.css");
    EXPECT_FALSE(web.entries.at(1).isEnabled);
    EXPECT_EQ(web.enabledEntries().size(), 1);
    const Manifest& conf = store.manifests().at(1);
    EXPECT_FALSE(conf.completionCommand.has_value());
    EXPECT_EQ(conf.siteID, siteA);

    store.save();
    EXPECT_FALSE(readAll(path).contains("completionCommand\" : \"\""));
    ManifestStore again(path);
    EXPECT_EQ(again.manifests(), store.manifests());
}

TEST(ManifestStore, AnUnreadableFileLoadsEmptyAndIsKeptAsideAtTheFirstSave)
{
    struct Case {
        const char* label;
        QByteArray content;
    };
    // Each content has a single defect. One missing or mistyped field, even inside an entry, makes
    // the whole file count as unreadable; no partial list is loaded.
    const Case cases[] = {
        {"a manifest lacks skipUnchanged", readAll(fixture("manifests-missing-skip.json"))},
        {"not JSON", "[{"},
        {"an object, not an array", "{}"},
        {"a malformed UUID",
         R"([{"entries":[],"id":"nope","name":"x","siteID":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","skipUnchanged":true}])"},
        {"a wrong type",
         R"([{"entries":{},"id":"0B1C2D3E-4F50-4617-8829-3A4B5C6D7E8F","name":"x","siteID":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","skipUnchanged":true}])"},
        {"an entry lacks isEnabled",
         R"([{"entries":[{"id":"0B1C2D3E-4F50-4617-8829-3A4B5C6D7E8F","localPath":"/a","remotePath":"/b"}],"id":"0B1C2D3E-4F50-4617-8829-3A4B5C6D7E8F","name":"x","siteID":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","skipUnchanged":true}])"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const QString path = QString::fromStdString(dir.file("manifests.json"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(c.content);
        // Closed before the store is built, so that the bytes are on disk when it loads.
        file.close();

        ManifestStore store(path);
        EXPECT_TRUE(store.manifests().isEmpty()) << c.label;
        // The first save moves the unreadable file to a new name before writing, so the old
        // content isn't lost.
        store.add(named("new"));
        const QStringList aside =
            QDir(QString::fromStdString(dir.path())).entryList({"manifests.json.unreadable-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << c.label;
        // The file set aside must match the original byte for byte, while the file at the old path
        // holds just the new manifest.
        EXPECT_EQ(readAll(QString::fromStdString(dir.path()) + "/" + aside.first()), c.content) << c.label;
        EXPECT_EQ(ManifestStore(path).manifests().size(), 1) << c.label;
    }
}

TEST(ManifestStore, ASaveThatFailsIsLoggedAndKeptInMemory)
{
    TempDir dir;
    // The parent folder doesn't exist and the store doesn't create it, so the write fails.
    const QString path = QString::fromStdString(dir.file("no such folder/manifests.json"));
    ManifestStore store(path);
    // Must exist before add, which logs the failure.
    LogCapture log;
    store.add(named("kept"));
    EXPECT_EQ(store.manifests().size(), 1);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("[Tavik] 적하목록 저장 실패: ")))
        << log.lines().first().toStdString();
}

TEST(ManifestStore, ASitesManifestsComeSortedByName)
{
    TempDir dir;
    ManifestStore store(QString::fromStdString(dir.file("manifests.json")));
    Manifest firstX = named("x");
    Manifest secondX = named("x");
    // The same accented letter, once as a single code point and once as an e with a combining
    // mark.
    const QString composed = QString::fromUtf8("\xC3\xA9");
    const QString decomposed = QString::fromUtf8("e\xCC\x81");
    for (const Manifest& m : {named("b"), named("B"), named("a"), firstX, named("other", siteB), secondX,
                              named("ab"), named(decomposed + "2"), named(composed + "1")})
        store.add(m);
    QStringList order;
    for (const auto& m : store.manifests(siteA))
        order.append(m.name);
    // Upper case sorts before lower case, so B precedes a. Both spellings of the accented letter
    // compare as the single code point, so they follow x and the digits decide; by its raw text
    // the decomposed name would start with e and land before x.
    EXPECT_EQ(order, (QStringList{"B", "a", "ab", "b", "x", "x", composed + "1", decomposed + "2"}));
    // Equal names keep the order in which they were added.
    EXPECT_EQ(store.manifests(siteA).at(4).id, firstX.id);
    EXPECT_EQ(store.manifests(siteA).at(5).id, secondX.id);
    EXPECT_EQ(store.manifests(siteB).size(), 1);
    EXPECT_EQ(store.manifests().at(0).name, "b"); // the stored order is untouched
}
