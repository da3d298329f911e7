#include "CatalogueFixture.h"
#include "Tavik/Core/UuidText.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace tavik;
using tavik::test::CatalogueFixture;
using tavik::test::names;

class TreeQueryTest : public CatalogueFixture {};

TEST_F(TreeQueryTest, SiblingOrderIsOrderThenNaturalCaseInsensitiveName)
{
    auto store = openStore();
    for (const char* n : {"Server 10", "server 2", "Alpha"})
        store->add(site(QString::fromUtf8(n)));
    Site early = site(QStringLiteral("Zulu"));
    early.order = -1;
    store->add(early);
    EXPECT_EQ(names(store->childSites(std::nullopt)),
              (QStringList{"Zulu", "Alpha", "server 2", "Server 10"}));

    SiteFolder second = folder(QStringLiteral("b"));
    SiteFolder first = folder(QStringLiteral("B"));
    store->add(first);
    second.name = QStringLiteral("a");
    store->add(second);
    const auto folders = store->childFolders(std::nullopt);
    ASSERT_EQ(folders.size(), 2);
    EXPECT_EQ(folders[0].name, QStringLiteral("a"));
}

TEST_F(TreeQueryTest, FlattenedTreeListsExpandedFoldersFirstWithDepthIDs)
{
    auto store = openStore();
    const SiteFolder open = folder(QStringLiteral("open"));
    SiteFolder closed = folder(QStringLiteral("closed"), open.id);
    closed.isExpanded = false;
    store->add(open);
    store->add(closed);
    const Site hidden = site(QStringLiteral("hidden"), closed.id);
    const Site inner = site(QStringLiteral("inner"), open.id);
    const Site top = site(QStringLiteral("top"));
    for (const auto& s : {hidden, inner, top})
        store->add(s);

    const auto rows = store->flattenedTree(std::nullopt, 0, [](const Site&) { return true; });
    const auto id = [](const char* p, const QUuid& u, int d) {
        return QLatin1String(p) + UuidText::format(u) + QLatin1Char('-') + QString::number(d);
    };
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].id, id("f-", open.id, 0));
    EXPECT_EQ(rows[1].id, id("f-", closed.id, 1));
    EXPECT_EQ(rows[2].id, id("s-", inner.id, 1));
    EXPECT_EQ(rows[3].id, id("s-", top.id, 0));
    EXPECT_EQ(rows[1].kind(), SiteStore::TreeRow::Kind::folder);
    EXPECT_EQ(rows[1].depth, 1);
    EXPECT_EQ(rows[2].site()->name, QStringLiteral("inner"));
    EXPECT_EQ(rows[0].folder()->name, QStringLiteral("open"));

    const auto none = store->flattenedTree(std::nullopt, 0, [](const Site&) { return false; });
    ASSERT_EQ(none.size(), 2);
    EXPECT_EQ(none[0].kind(), SiteStore::TreeRow::Kind::folder);
    EXPECT_EQ(none[1].kind(), SiteStore::TreeRow::Kind::folder);

    const auto fromClosed = store->flattenedTree(closed.id, 3, {});
    ASSERT_EQ(fromClosed.size(), 1);
    EXPECT_EQ(fromClosed[0].id, id("s-", hidden.id, 3));
}

TEST_F(TreeQueryTest, AllSitesIsDepthFirstAndAllTagsPlainSorted)
{
    auto store = openStore();
    const SiteFolder root = folder(QStringLiteral("root"));
    const SiteFolder a = folder(QStringLiteral("a"), root.id);
    const SiteFolder b = folder(QStringLiteral("b"), root.id);
    const SiteFolder a1 = folder(QStringLiteral("a1"), a.id);
    for (const auto& f : {root, b, a1, a})
        store->add(f);
    Site s1 = site(QStringLiteral("in-b"), b.id);
    s1.tags = {QStringLiteral("prod"), QStringLiteral("web")};
    Site s2 = site(QStringLiteral("in-a1"), a1.id);
    s2.tags = {QStringLiteral("prod"), QStringLiteral("Web")};
    const Site s3 = site(QStringLiteral("in-root"), root.id);
    const Site s4 = site(QStringLiteral("in-a"), a.id);
    for (const auto& s : {s1, s2, s3, s4})
        store->add(s);
    EXPECT_EQ(names(store->allSites(root.id)), (QStringList{"in-root", "in-a", "in-a1", "in-b"}));
    EXPECT_EQ(store->allTags(), (QStringList{"Web", "prod", "web"}));
}

TEST_F(TreeQueryTest, ResolutionWalksTheChainNearestFirst)
{
    auto store = openStore();
    SiteFolder top = folder(QStringLiteral("top"));
    top.settings.username = QStringLiteral("top-user");
    top.settings.pins = QStringList{"/top"};
    top.settings.risk = RiskLevel::production;
    SiteFolder middle = folder(QStringLiteral("middle"), top.id);
    middle.settings.username = QStringLiteral("middle-user");
    middle.settings.pins = QStringList{"/middle"};
    store->add(top);
    store->add(middle);
    Site own = site(QStringLiteral("own"), middle.id);
    own.settings.pins = QStringList{"/site"};
    Site named = site(QStringLiteral("named"), middle.id);
    named.settings.username = QStringLiteral("mine");
    Site orphan = site(QStringLiteral("orphan"), QUuid::createUuid());
    orphan.settings.port = 2222;
    Site topLevel = site(QStringLiteral("alone"));
    topLevel.settings.port = 2222;

    const ResolvedSettings r = store->resolved(own);
    EXPECT_EQ(r.username, QStringLiteral("middle-user"));
    EXPECT_EQ(r.pins, (QStringList{"/top", "/middle", "/site"}));
    EXPECT_EQ(r.risk, RiskLevel::production);
    EXPECT_EQ(store->resolved(named).username, QStringLiteral("mine"));
    EXPECT_EQ(store->resolved(orphan), store->resolved(topLevel)) << "a missing parent ends the chain";
    EXPECT_EQ(store->resolved(topLevel).port, 2222);
    EXPECT_EQ(store->resolved(middle).pins, (QStringList{"/top", "/middle"}));

    const auto layers = store->layers(own);
    ASSERT_EQ(layers.size(), 3);
    EXPECT_EQ(layers[0].id, top.id);
    EXPECT_FALSE(layers[0].isSelf);
    EXPECT_EQ(layers[2].id, own.id);
    EXPECT_TRUE(layers[2].isSelf);
    const auto folderLayers = store->layers(middle);
    ASSERT_EQ(folderLayers.size(), 2);
    EXPECT_TRUE(folderLayers[1].isSelf);
}

TEST_F(TreeQueryTest, PasswordSourceIsTheNearestLayerThatStoresOne)
{
    auto store = openStore();
    SiteFolder top = folder(QStringLiteral("top"));
    top.settings.storesPassword = true;
    SiteFolder middle = folder(QStringLiteral("middle"), top.id);
    middle.settings.storesPassword = false; // explicit false does not stop the search
    store->add(top);
    store->add(middle);
    Site inherits = site(QStringLiteral("inherits"), middle.id);
    Site ownPassword = site(QStringLiteral("own"), middle.id);
    ownPassword.settings.storesPassword = true;
    Site none = site(QStringLiteral("none"));

    EXPECT_EQ(store->resolved(inherits).passwordSourceID, top.id);
    EXPECT_EQ(store->passwordSource(inherits),
              (SiteStore::PasswordSource{top.id, QStringLiteral("top"), false}));
    EXPECT_EQ(store->resolved(ownPassword).passwordSourceID, ownPassword.id);
    EXPECT_TRUE(store->passwordSource(ownPassword)->isSelf);
    EXPECT_FALSE(store->resolved(none).passwordSourceID.has_value());
    EXPECT_FALSE(store->resolved(top).passwordSourceID.has_value()) << "folders never get one";
}

TEST_F(TreeQueryTest, SitesThatWouldUseAFoldersPassword)
{
    auto store = openStore();
    const SiteFolder f = folder(QStringLiteral("F"));
    SiteFolder g = folder(QStringLiteral("G"), f.id);
    g.settings.storesPassword = true;
    const SiteFolder h = folder(QStringLiteral("H"), f.id);
    for (const auto& x : {f, g, h})
        store->add(x);
    const Site a = site(QStringLiteral("A"), f.id);
    const Site b = site(QStringLiteral("B"), g.id);
    const Site c = site(QStringLiteral("C"), h.id);
    Site own = site(QStringLiteral("D"), h.id);
    own.settings.storesPassword = true;
    for (const auto& s : {a, b, c, own})
        store->add(s);
    EXPECT_EQ(names(store->sitesWouldUsePassword(f.id)), (QStringList{"A", "C"}));
}

TEST_F(TreeQueryTest, ChainsStopAfterSixtyFourFolders)
{
    auto store = openStore();
    std::optional<QUuid> parent;
    QList<SiteFolder> chain;
    for (int i = 0; i < 70; ++i) {
        SiteFolder f = folder(QStringLiteral("level %1").arg(i), parent);
        f.settings.pins = QStringList{QStringLiteral("/%1").arg(i)};
        store->add(f);
        chain.append(f);
        parent = f.id;
    }
    const Site bottom = site(QStringLiteral("bottom"), parent);
    const ResolvedSettings r = store->resolved(bottom);
    ASSERT_EQ(r.pins.size(), 64);
    EXPECT_EQ(r.pins.first(), QStringLiteral("/6"));
    EXPECT_EQ(r.pins.last(), QStringLiteral("/69"));
    EXPECT_EQ(store->layers(bottom).size(), 65);
    // The descendant check walks the whole chain: a destination 64 levels down is caught too.
    EXPECT_TRUE(store->isDescendant(chain[63].id, chain[0].id));
    EXPECT_TRUE(store->isDescendant(chain[64].id, chain[0].id));
    EXPECT_TRUE(store->isDescendant(chain[69].id, chain[0].id));
    EXPECT_FALSE(store->isDescendant(chain[0].id, chain[69].id));
}

// A loop of parent links in the store (a file's loops are broken as it loads, but `add` takes any
// parent it is given) ends every walk.
TEST_F(TreeQueryTest, CycleOfParentLinksEndsEveryWalk)
{
    auto store = openStore();
    SiteFolder a = folder(QStringLiteral("A"));
    SiteFolder b = folder(QStringLiteral("B"), a.id);
    a.parentID = b.id;
    for (SiteFolder* f : {&a, &b}) {
        f->isExpanded = true;
        f->settings.storesPassword = true;
        store->add(*f);
    }
    store->add(site(QStringLiteral("looped"), a.id));
    ASSERT_EQ(store->folders().size(), 2);
    const Site looped = store->sites()[0];
    const QUuid idA = a.id;
    const QUuid idB = b.id;

    EXPECT_EQ(store->layers(looped).size(), 65);
    EXPECT_EQ(store->resolved(looped).passwordSourceID, idA);
    EXPECT_EQ(names(store->allSites(idA)), QStringList{"looped"});
    EXPECT_EQ(store->sitesWouldUsePassword(idB).size(), 0);
    EXPECT_TRUE(store->isDescendant(idA, idB));
    const auto rows = store->flattenedTree(idA, 0, {});
    EXPECT_EQ(rows.size(), 3); // B, A inside it (not expanded again), then the site of A
    EXPECT_EQ(store->moveFolder(idA, idB), QStringLiteral("폴더를 자기 안으로 옮길 수 없다"));
    EXPECT_TRUE(store->flattenedTree(std::nullopt, 0, {}).isEmpty()) << "nothing of the cycle is at the top";
}
