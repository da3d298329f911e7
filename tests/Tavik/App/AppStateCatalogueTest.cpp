// New nodes as drafts, the inspector's cancel, moving nodes and the hot key.
#include "AppStateFixture.h"

using namespace tavik;
using namespace tavik::test;

namespace {

using AppStateCatalogue = AppStateFixture;

TEST_F(AppStateCatalogue, HotKeyIsOptionSpaceAndItsPressSummons)
{
    makeState();
    ASSERT_EQ(hotkey->registrations.size(), 1);
    EXPECT_EQ(hotkey->registrations.first(), (GlobalHotkeyPort::Combo{49, 0x0800}));
    ASSERT_TRUE(hotkey->onPress);
    hotkey->onPress();
    EXPECT_EQ(summons, 1);
    EXPECT_FALSE(state->transitionBanner().has_value()) << "a hot key that works says nothing";

    // A refused registration is not retried, and the window says why, once.
    hotkey->accepts = false;
    // Emptied so that the count below covers only the state made next.
    hotkey->registrations.clear();
    makeState();
    EXPECT_EQ(hotkey->registrations.size(), 1);
    EXPECT_EQ(state->transitionBanner(), QStringLiteral("다른 앱이 이미 이 전역 단축키를 쓰고 있습니다."));
}

TEST_F(AppStateCatalogue, NewNodesGetTheirDefaultsAndOpenAsDrafts)
{
    makeState();
    const SiteFolder parent = [&] {
        SiteFolder f;
        f.name = QStringLiteral("Lab");
        store->add(f);
        return f;
    }();

    // New nodes go to the end of the store's list, which is why last() finds them throughout this
    // test.
    state->newSite(parent.id);
    const Site server = store->sites().last();
    EXPECT_EQ(server.name, QStringLiteral("새 서버"));
    EXPECT_EQ(server.parentID, parent.id);
    EXPECT_TRUE(server.host.isEmpty());
    EXPECT_EQ(server.settings, InheritableSettings{});
    EXPECT_FALSE(server.kind.has_value());
    EXPECT_EQ(state->draftCreation(), SiteInspectorTarget::site(server.id));
    EXPECT_EQ(state->inspectorTarget(), SiteInspectorTarget::site(server.id));

    state->newSerialSite(std::nullopt);
    const Site console = store->sites().last();
    EXPECT_EQ(console.name, QStringLiteral("새 콘솔"));
    EXPECT_EQ(console.kind, SiteKind::serial);
    // The console differs from an empty layer by its icon alone. Comparing the whole layer also
    // proves that no other setting was filled in.
    InheritableSettings serialLayer;
    serialLayer.icon = SiteIcon::serial;
    EXPECT_EQ(console.settings, serialLayer);
    EXPECT_FALSE(console.parentID.has_value());

    state->newFolder(std::nullopt);
    const SiteFolder folder = store->folders().last();
    EXPECT_EQ(folder.name, QStringLiteral("새 폴더"));
    EXPECT_TRUE(folder.isExpanded);
    // The draft mark has moved on from the server to the folder: it follows the node created last.
    EXPECT_EQ(state->draftCreation(), SiteInspectorTarget::folder(folder.id));
    ASSERT_TRUE(state->activeSheet().has_value());
    EXPECT_EQ(state->activeSheet()->id(),
              QStringLiteral("inspector-") + SiteInspectorTarget::folder(folder.id).id());
}

// Each row creates a node, may edit it in the store, may save the inspector, and then cancels. An
// unsaved draft stays only if it says what to connect to: a host for a server, a device for a
// console. A host on a console does not count, and an empty folder goes. Once saved, a node is no
// longer a draft and stays even without a host.
TEST_F(AppStateCatalogue, CancelRemovesOnlyADraftThatNamesNoMachine)
{
    struct Case {
        const char* name;
        std::function<void(AppState&)> create;
        std::function<void(SiteStore&)> edit; // what the user saved before cancelling, if anything
        bool saved;                           // the inspector was saved, ending the draft
        bool kept;
    };
    // Returns a copy, so the edits below take effect only through update().
    const auto lastSite = [](SiteStore& s) { return s.sites().last(); };
    const QList<Case> cases{
        {"server without host", [](AppState& a) { a.newSite(std::nullopt); }, {}, false, false},
        {"server with host in the catalogue", [](AppState& a) { a.newSite(std::nullopt); },
         [&](SiteStore& s) {
             Site site = lastSite(s);
             site.host = QStringLiteral("h.example");
             s.update(site);
         },
         false, true},
        {"console without device", [](AppState& a) { a.newSerialSite(std::nullopt); }, {}, false, false},
        {"console with host but no device", [](AppState& a) { a.newSerialSite(std::nullopt); },
         [&](SiteStore& s) {
             Site site = lastSite(s);
             site.host = QStringLiteral("h.example");
             s.update(site);
         },
         false, false},
        {"console with device", [](AppState& a) { a.newSerialSite(std::nullopt); },
         [&](SiteStore& s) {
             Site site = lastSite(s);
             site.serialDevice = SerialDeviceIdentity{};
             site.serialDevice->lastPath = QStringLiteral("/dev/ttyUSB0");
             s.update(site);
         },
         false, true},
        {"empty folder", [](AppState& a) { a.newFolder(std::nullopt); }, {}, false, false},
        {"saved server without host", [](AppState& a) { a.newSite(std::nullopt); }, {}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeState();
        // Sites and folders are counted together so that one check serves both kinds of row.
        // Comparing with the count before the row also keeps nodes left by earlier rows from
        // mattering.
        const auto sitesBefore = store->sites().size() + store->folders().size();
        c.create(*state);
        if (c.edit)
            c.edit(*store);
        // Copied before the inspector is finished, because the same node is opened again
        // afterwards. The dereference relies on creation having opened the inspector.
        const auto target = *state->inspectorTarget();
        if (c.saved) {
            state->finishInspector(); // what the inspector's save does
            EXPECT_FALSE(state->draftCreation().has_value());
            // Opens the saved node again as an ordinary edit, so the cancel below meets a target
            // that is not a draft.
            state->setInspectorTarget(target);
        }
        state->cancelInspector();
        EXPECT_EQ(store->sites().size() + store->folders().size(), sitesBefore + (c.kept ? 1 : 0));
        EXPECT_FALSE(state->draftCreation().has_value());
        EXPECT_FALSE(state->inspectorTarget().has_value());
    }
}

TEST_F(AppStateCatalogue, TwoNewServersGetNumberedNamesAndCancelRemovesOnlyTheSecond)
{
    makeState();
    state->newSite(std::nullopt);
    state->cancelInspector(); // gone again
    // The cancelled draft has freed its name, so this server gets the plain one without a number.
    state->newSite(std::nullopt);
    const Site first = store->sites().last();
    // Ends the draft and keeps the server. Its name is now taken, so the next new server becomes
    // number 2, and cancelling that one must not touch this one.
    state->finishInspector();
    state->newSite(std::nullopt);
    EXPECT_EQ(store->sites().last().name, QStringLiteral("새 서버 2"));
    state->cancelInspector();
    ASSERT_EQ(store->sites().size(), 1);
    EXPECT_EQ(store->sites().first().id, first.id);
    EXPECT_EQ(store->sites().first().name, QStringLiteral("새 서버"));
}

TEST_F(AppStateCatalogue, EditOpensTheSelectedSiteElseTheActiveSessionsSite)
{
    makeState();
    // With nothing selected and no session open there is nothing to edit, so the inspector stays
    // closed.
    state->editSelectedSite();
    EXPECT_FALSE(state->inspectorTarget().has_value());

    const Site opened = addSite(serverSite(QStringLiteral("open")));
    state->sessions().open(opened, store->resolved(opened), false, false);
    state->editSelectedSite();
    EXPECT_EQ(state->inspectorTarget(), SiteInspectorTarget::site(opened.id));

    const Site selected = addSite(serverSite(QStringLiteral("selected")));
    // The session of the other site is still open, so this shows that a selection goes before the
    // active session.
    state->setSelectedSiteID(selected.id);
    state->editSelectedSite();
    EXPECT_EQ(state->inspectorTarget(), SiteInspectorTarget::site(selected.id));
    // Editing a site that exists does not make it a draft, so a cancel would not remove it.
    EXPECT_FALSE(state->draftCreation().has_value());
}

TEST_F(AppStateCatalogue, MoveNodeAnswersWhetherItMovedAndShowsTheCataloguesMessage)
{
    makeState();
    SiteFolder outer;
    outer.name = QStringLiteral("outer");
    store->add(outer);
    SiteFolder inner;
    inner.name = QStringLiteral("inner");
    inner.parentID = outer.id;
    store->add(inner);
    const Site site = addSite(serverSite());

    EXPECT_TRUE(state->moveNode(site.id, outer.id));
    EXPECT_EQ(store->site(site.id)->parentID, outer.id);

    // Dropping a folder on itself answers false but shows no message, unlike the refused move
    // below.
    EXPECT_FALSE(state->moveNode(outer.id, outer.id));
    EXPECT_FALSE(state->transitionBanner().has_value());

    // Moving outer into inner, which lies inside it, would form a loop cut off from the top. It is
    // refused with a message, and outer keeps its place at the top.
    EXPECT_FALSE(state->moveNode(outer.id, inner.id));
    EXPECT_FALSE(banner().isEmpty());
    EXPECT_EQ(store->folder(outer.id)->parentID, std::nullopt);

    // An identifier the catalogue does not know moves nothing and answers false.
    EXPECT_FALSE(state->moveNode(QUuid::createUuid(), std::nullopt));
}

} // namespace
