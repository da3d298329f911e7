// Importing from the SSH configuration, FileZilla's site manager and export bundles; exporting.
#include "AppStateFixture.h"

#include "Tavik/Core/MemoStore.h"
#include "Tavik/Features/Sites/SiteExchange.h"

#include <QFile>

using namespace tavik;
using namespace tavik::test;

namespace {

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
    EXPECT_EQ(state->importSSHConfig(), 0); // no configuration file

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

    EXPECT_EQ(state->importSSHConfig(), 2);
    EXPECT_EQ(siteNames(), (QStringList{"nested", "Web", "web 2", "db"}));
    const Site web = *siteNamed("web 2");
    EXPECT_FALSE(web.parentID.has_value());
    EXPECT_EQ(web.host, QStringLiteral("w.example"));
    EXPECT_EQ(web.settings.port, 2200);
    EXPECT_TRUE(web.importedFromSSHConfig);
    EXPECT_EQ(web.sshConfigAlias, QStringLiteral("web"));
    EXPECT_EQ(siteNamed("db")->settings.username, QStringLiteral("admin"));
    EXPECT_EQ(state->importSSHConfig(), 1); // "web" is still no site's exact name
}

TEST_F(AppStateExchange, FileZillaSitesRecreateTheirFoldersOnceAndSkipTakenNames)
{
    makeState();
    EXPECT_EQ(state->importFileZilla(), 0); // no file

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
  <Server><Host>broken.example</Host><Name>after the break</Name>
</Servers>)");
    EXPECT_EQ(state->importFileZilla(), 4);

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

    // Back into the same catalogue: nothing new.
    importChoice = bundlePath();
    state->importBundle();
    EXPECT_EQ(banner(), QStringLiteral("사이트 0개를 들여왔다"));
    EXPECT_EQ(store->sites().size(), 2);
    EXPECT_EQ(store->folders().size(), 1);

    // Into a fresh catalogue: everything with identifiers and memos.
    store = std::make_shared<SiteStore>(vault, dataDir() + QStringLiteral("/other.json"));
    AppStateEnvironment env = makeEnvironment();
    env.memoFilePath = dataDir() + QStringLiteral("/other-memos.json");
    state.reset();
    state = std::make_unique<AppState>(store, env);
    state->importBundle();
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
    state->importBundle();
    EXPECT_EQ(banner(), QStringLiteral("사이트 1개를 들여왔다"));
    ASSERT_EQ(store->sites().size(), 2);
    const Site imported = *siteNamed("old name");
    EXPECT_NE(imported.id, renamed.id);
    EXPECT_EQ(state->memoStore().memo(renamed.id), QStringLiteral("mine"));
    EXPECT_EQ(state->memoStore().memo(imported.id), QStringLiteral("theirs"));

    for (const char* content : {"{\"sites\": 3}", "not json at all", "[]"}) {
        writeFile(bundlePath().toStdString(), content);
        state->showBanner(QString());
        state->importBundle();
        EXPECT_EQ(banner(), QStringLiteral("읽을 수 없는 파일이다")) << content;
        EXPECT_EQ(store->sites().size(), 2);
    }
    // An unreadable file ends without a word.
    importChoice = dataDir() + QStringLiteral("/missing.json");
    state->showBanner(QString());
    state->importBundle();
    EXPECT_EQ(banner(), QString());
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
