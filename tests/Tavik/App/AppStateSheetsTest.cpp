// The sheet priority, dismissal, sheet identities, the status banner and the hooks the state
// installs on the catalogue and the session manager.
#include "AppStateFixture.h"

#include "Tavik/Core/Memos/MemoStore.h"
#include "Tavik/Core/UuidText.h"
#include "Tavik/Features/Files/ManifestStore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>

using namespace tavik;
using namespace tavik::test;
using Kind = SheetKind::Kind;

namespace {

// Tests of which waiting record the state offers as its sheet and what clearing one record does to
// the rest. The two helpers load a state that makeState has already built, so a test calls
// makeState first. fillEveryKind leaves out the single and batch transfers, because those also
// need a loaded local tree.
class AppStateSheets : public AppStateFixture {
protected:
    // Puts one record of every kind into the state through its own operations.
    void fillEveryKind()
    {
        Site site = serverSite();
        site.settings.risk = RiskLevel::production;
        auto session = openWithRemote(site, {fileEntry(QStringLiteral("a.txt"))});
        // A second catalogue site serves the key installation and the inspector. It has to stay in
        // the catalogue, since a key installation whose site was removed yields no sheet.
        Site keySite = addSite(serverSite(QStringLiteral("key")));
        state->setKeyInstallSiteID(keySite.id);
        state->setInspectorTarget(SiteInspectorTarget::site(keySite.id));
        state->setRemoteSearchSession(session);
        state->setManifestSuggestion(session);
        // The host key is asked before the prompt, and the order matters: the prompt waits behind
        // it and becomes the pending interactive request once the host key has its answer.
        state->askHostKey(HostKeyQuestion{});
        state->askInteractive(InteractivePrompt{});
        Manifest manifest;
        manifest.siteID = session->site().id;
        state->prepare(manifest, session);
        // The new folder, rename and delete requests take no arguments, so the focused pane and
        // its selected row have to be in place before they are called.
        session->setFocus(PaneID::remoteFiles);
        select(*session->remoteTree(), {QStringLiteral("/srv/a.txt")});
        state->requestNewFolder();
        state->requestRename();
        state->requestDelete();
        // On a production site this text with its line feed is held as a pending paste. A harmless
        // single line would go straight to the shell and leave no record.
        state->paste(QStringLiteral("rm -rf /\n"), session);
    }

    void setPendingTransferFromUpload()
    {
        auto session = state->sessions().active();
        // The folder is made before the roots are set, so that the listing which follows contains
        // a row for it.
        QDir(homeDir()).mkpath(QStringLiteral("box"));
        session->localTree()->setRoots({homeDir()});
        ASSERT_TRUE(waitLoaded(*session->localTree()));
        // One selected row gives a single pending transfer, and being a folder it asks first. Two
        // rows would fill the batch record instead.
        select(*session->localTree(), {homeDir() + QStringLiteral("/box")});
        state->transfer(TransferDirection::upload);
    }
};

TEST_F(AppStateSheets, PendingRecordsShowInTheFixedOrderAndEachConfirmRevealsTheNext)
{
    makeState();
    fillEveryKind();
    setPendingTransferFromUpload();
    // The batch sheet: two rows of the local tree.
    auto session = state->sessions().active();
    // The batch needs a second row, and the tree shows it after the roots are set again. The
    // single transfer made above stays pending beside the batch, which is why the order below
    // expects both kinds, one after the other.
    QDir(homeDir()).mkpath(QStringLiteral("box2"));
    session->localTree()->setRoots({homeDir()});
    ASSERT_TRUE(waitLoaded(*session->localTree()));
    select(*session->localTree(), {homeDir() + QStringLiteral("/box"), homeDir() + QStringLiteral("/box2")});
    state->transfer(TransferDirection::upload);

    // Clearing each shown record in turn reveals the next one in the order.
    const QList<std::pair<Kind, std::function<void()>>> order{
        {Kind::paste, [&] { state->confirmPendingPaste(); }},
        {Kind::deletion, [&] { state->confirmPendingDelete(); }},
        {Kind::transfer, [&] { state->confirmPendingTransfer(); }},
        {Kind::batchTransfer, [&] { state->confirmBatchTransfer(BatchTransferMode::wholeFolder); }},
        {Kind::manifestPlan, [&] { state->runPendingManifest(); }},
        {Kind::hostKeyQuestion, [&] { state->finishHostKey(false); }},
        {Kind::interactive, [&] { state->finishInteractive(std::nullopt); }},
        {Kind::manifestSuggestion, [&] { state->setManifestSuggestion(nullptr); }},
        {Kind::remoteSearch, [&] { state->setRemoteSearchSession(nullptr); }},
        {Kind::inspector, [&] { state->setInspectorTarget(std::nullopt); }},
        {Kind::keyInstall, [&] { state->setKeyInstallSiteID(std::nullopt); }},
        {Kind::newFolder, [&] { state->confirmNewFolder(QString()); }},
        {Kind::rename, [&] { state->confirmRename(QString()); }},
    };
    // Each closure clears the record of its own kind, so a wrong order shows as a mismatch at the
    // step where it occurs. Where a confirm would go on to act, the harmless answer is used: false
    // for the host key, no answers for the prompt, an empty name for the new folder and the
    // rename.
    for (const auto& [kind, clear] : order) {
        const auto sheet = state->activeSheet();
        // The check has to stop the test here, because reading an empty optional below is
        // undefined. The kind is printed as a number to tell which step failed.
        ASSERT_TRUE(sheet.has_value()) << static_cast<int>(kind);
        EXPECT_EQ(sheet->kind(), kind);
        clear();
    }
    EXPECT_FALSE(state->activeSheet().has_value());
}

TEST_F(AppStateSheets, DismissClearsEveryRecordButAnswersOnlyTheQuestionOnScreen)
{
    makeState();
    fillEveryKind();
    // The future is taken while the question is still pending. It outlives the record in the
    // state, so the answer can be read after the sheet is gone.
    auto hostKey = state->pendingHostKeyQuestion()->future();
    const auto draft = SiteInspectorTarget::folder(QUuid::createUuid());
    state->setDraftCreation(draft);
    state->showBanner(QStringLiteral("kept"));

    // The paste ranks above both questions, so the first dismissal finds neither of them on
    // screen.
    ASSERT_EQ(state->activeSheet()->kind(), Kind::paste);
    state->dismissSheet();

    EXPECT_FALSE(state->pendingPaste() || state->pendingDelete() || state->pendingTransfer() ||
                 state->pendingBatchTransfer() || state->pendingManifest() || state->pendingNewFolder() ||
                 state->pendingRename());
    EXPECT_FALSE(state->manifestSuggestion() || state->remoteSearchSession());
    EXPECT_FALSE(state->inspectorTarget() || state->keyInstallSiteID());
    // The connections' questions were not on screen: they still wait, the older one shows.
    EXPECT_FALSE(hostKey.isFinished());
    ASSERT_EQ(state->activeSheet()->kind(), Kind::hostKeyQuestion);
    state->dismissSheet();
    // Finishing is asserted before the result is read, because result() on an unfinished QFuture
    // blocks and would hang the test.
    ASSERT_TRUE(hostKey.isFinished());
    EXPECT_FALSE(hostKey.result());
    ASSERT_EQ(state->activeSheet()->kind(), Kind::interactive);
    // This request can be read from the state only now that the host key is answered. Its
    // dismissal finishes the future with an empty optional, which differs from an answer that
    // holds empty texts.
    auto prompt = state->pendingInteractive()->future();
    state->dismissSheet();
    ASSERT_TRUE(prompt.isFinished());
    EXPECT_FALSE(prompt.result().has_value());
    EXPECT_FALSE(state->activeSheet().has_value());
    // Neither the draft nor the banner belongs to a sheet.
    EXPECT_EQ(state->draftCreation(), draft);
    EXPECT_EQ(banner(), QStringLiteral("kept"));
}

TEST_F(AppStateSheets, KeyInstallationForARemovedSiteIsPassedOver)
{
    makeState();
    auto session = openWithRemote(serverSite(), {});
    Site gone = addSite(serverSite(QStringLiteral("gone")));
    state->setKeyInstallSiteID(gone.id);
    ASSERT_EQ(state->activeSheet()->kind(), Kind::keyInstall);
    // The sheet carries the catalogue's site itself, though the state was given just its
    // identifier.
    EXPECT_EQ(state->activeSheet()->get<Site>()->name, QStringLiteral("gone"));

    // The site is removed through the store while its key installation is still set, so the state
    // has to notice the missing record when it works out the active sheet.
    store->removeSite(gone.id);
    EXPECT_FALSE(state->activeSheet().has_value());
    // A new folder ranks below a key installation. Its appearance shows that the stale record does
    // not block the kinds that come after it.
    session->setFocus(PaneID::remoteFiles);
    state->requestNewFolder();
    ASSERT_TRUE(state->activeSheet().has_value());
    EXPECT_EQ(state->activeSheet()->kind(), Kind::newFolder);
}

TEST_F(AppStateSheets, IdentitiesCarryTheirPrefixAndUpperCaseIdentifier)
{
    makeState();
    fillEveryKind();
    const QUuid folderID = QUuid::createUuid();
    const QString upper = UuidText::format(folderID);
    // QUuid's own text is lower case, so this pins the upper case once. The comparisons below
    // build their expected text with the same formatter and could not show it themselves.
    ASSERT_EQ(upper, upper.toUpper());
    // One identifier is used for both targets: the word after "inspector-" is then all that keeps
    // a folder's sheet apart from a site's.
    EXPECT_EQ(SheetKind(Kind::inspector, SiteInspectorTarget::folder(folderID)).id(),
              QStringLiteral("inspector-folder-") + upper);
    EXPECT_EQ(SheetKind(Kind::inspector, SiteInspectorTarget::site(folderID)).id(),
              QStringLiteral("inspector-site-") + upper);

    const auto session = state->sessions().active();
    const auto prompt = std::make_shared<InteractivePromptRequest>(InteractivePrompt{});
    // The expected text is built from the identifier of the very record put into the sheet, so the
    // table checks the prefix and which identifier is taken.
    const QList<std::pair<SheetKind, QString>> cases{
        {SheetKind(Kind::paste, *state->pendingPaste()),
         "paste-" + UuidText::format(state->pendingPaste()->id)},
        {SheetKind(Kind::deletion, *state->pendingDelete()),
         "delete-" + UuidText::format(state->pendingDelete()->id)},
        {SheetKind(Kind::manifestPlan, *state->pendingManifest()),
         "manifest-" + UuidText::format(state->pendingManifest()->id)},
        {SheetKind(Kind::manifestSuggestion, session), "suggest-" + UuidText::format(session->id())},
        {SheetKind(Kind::remoteSearch, session), "search-" + UuidText::format(session->id())},
        {SheetKind(Kind::newFolder, *state->pendingNewFolder()),
         "newfolder-" + UuidText::format(state->pendingNewFolder()->id)},
        {SheetKind(Kind::rename, *state->pendingRename()),
         "rename-" + UuidText::format(state->pendingRename()->id)},
        // The prompt waits behind the host key: its request, not yet pending, has its identity too.
        {SheetKind(Kind::interactive, prompt), "interactive-" + UuidText::format(prompt->id())},
        {SheetKind(Kind::hostKeyQuestion, state->pendingHostKeyQuestion()),
         "hostkeyq-" + UuidText::format(state->pendingHostKeyQuestion()->id())},
    };
    for (const auto& [sheet, id] : cases)
        EXPECT_EQ(sheet.id(), id);
}

TEST_F(AppStateSheets, BannerClearsAfterItsLastChangeAndTheSameTextDoesNotExtendIt)
{
    // Long enough that a busy machine's pauses stay far inside each margin.
    constexpr qint64 life = 2000;
    // The lifetime is set before makeState builds the state that is to use it.
    bannerLifetime = std::chrono::milliseconds(life);
    makeState();
    QSignalSpy changes(state.get(), &AppState::transitionBannerChanged);
    QElapsedTimer clock;
    // The clock starts before the first post, so the elapsed time is at least the banner's age.
    clock.start();
    state->showBanner(QStringLiteral("first"));
    state->showBanner(QStringLiteral("first"));
    // Posting the text already shown emits no second change.
    EXPECT_EQ(changes.count(), 1);

    // The same text posted again later does not lengthen its life (that would end at 1.6 lives).
    ASSERT_TRUE(processEventsUntil([&] { return clock.elapsed() >= life * 6 / 10; }));
    // This post comes at 1200 ms of a 2000 ms life. Restarting the timer would end the banner at
    // 3200 ms, and the bound below is exactly that, while the expected end is near 2000 ms.
    state->showBanner(QStringLiteral("first"));
    ASSERT_TRUE(processEventsUntil([&] { return !state->transitionBanner(); }));
    EXPECT_LT(clock.elapsed(), life * 16 / 10);
    // One change for the text appearing and one for it clearing; the repeated posts add none.
    EXPECT_EQ(changes.count(), 2);

    // A newer text gets its own full lifetime, counted from its own change.
    clock.restart();
    state->showBanner(QStringLiteral("one"));
    ASSERT_TRUE(processEventsUntil([&] { return clock.elapsed() >= life / 2; }));
    // "two" is posted at 1000 ms. At 2200 ms the timer of "one" would have run out, yet "two" must
    // still show, and it may not clear before 1000 + 2000 = 3000 ms.
    state->showBanner(QStringLiteral("two"));
    ASSERT_TRUE(processEventsUntil([&] { return clock.elapsed() >= life * 11 / 10; }));
    EXPECT_EQ(banner(), QStringLiteral("two"));
    ASSERT_TRUE(processEventsUntil([&] { return !state->transitionBanner(); }));
    EXPECT_GE(clock.elapsed(), life * 15 / 10);
}

TEST_F(AppStateSheets, ClosingASessionStoresItsTreeIntoTheCurrentCatalogueRecord)
{
    makeState();
    auto session = openWithRemote(serverSite(), {folderEntry(QStringLiteral("app"))});
    // The catalogue's record changed after the session was opened: that copy is the one updated.
    Site current = *store->site(session->site().id);
    current.host = QStringLiteral("renamed.example");
    ASSERT_FALSE(store->update(current).has_value());
    // The fake server needs a listing for the folder before the toggle asks for it. An empty one
    // is enough for the folder to count as expanded.
    transports.last()->setDirectory(QStringLiteral("/srv/app"), {});
    session->remoteTree()->toggle(row(*session->remoteTree(), QStringLiteral("/srv/app")));
    ASSERT_TRUE(processEventsUntil(
        [&] { return session->remoteTree()->expandedPaths().contains(QStringLiteral("/srv/app")); }));
    select(*session->remoteTree(), {QStringLiteral("/srv/app")});

    state->sessions().close(session->id());
    const Site stored = *store->site(current.id);
    // Writing back the session's older site would undo the new host. Only the tree's place and its
    // expanded folders may change on closing.
    EXPECT_EQ(stored.host, QStringLiteral("renamed.example"));
    EXPECT_EQ(stored.lastPath, QStringLiteral("/srv/app"));
    EXPECT_TRUE(stored.expandedPaths.contains(QStringLiteral("/srv/app")));

    // A site removed meanwhile stores nothing and raises nothing.
    Site other = addSite(serverSite(QStringLiteral("other")));
    state->open(other, false);
    auto second = state->sessions().active();
    // The removal comes before the close, so the closing hook finds no record to update and must
    // not put the site back.
    store->removeSite(other.id);
    state->sessions().close(second->id());
    EXPECT_FALSE(store->site(other.id).has_value());
}

TEST_F(AppStateSheets, RemovingASiteRemovesItsMemo)
{
    makeState();
    Site site = addSite(serverSite());
    state->memoStore().set(QStringLiteral("note"), site.id);
    // The site is removed directly in the store, so the memo can go only through the hook the
    // state installed there.
    store->removeSite(site.id);
    EXPECT_TRUE(state->memoStore().memo(site.id).isEmpty());
}

TEST_F(AppStateSheets, ADamagedManifestFileGivesAnEmptyList)
{
    // The file has to be there before makeState, so that the new state meets it when loading.
    writeFile(data.file("manifests.json"), "{ not json");
    makeState();
    EXPECT_TRUE(state->manifests().manifests().isEmpty());
}

TEST_F(AppStateSheets, AnUnreadableCatalogueOrMemoFileIsNamedInTheBanner)
{
    struct Case {
        const char* name;
        bool sites;
        bool memos;
        QStringList moved; // name patterns the banner lists, in this order
    };
    const Case cases[] = {
        {"both readable", false, false, {}},
        {"catalogue", true, false, {QStringLiteral("sites.json.unreadable-")}},
        {"memos", false, true, {QStringLiteral("memos.json.unreadable-")}},
        {"both",
         true,
         true,
         {QStringLiteral("sites.json.unreadable-"), QStringLiteral("memos.json.unreadable-")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The earlier round's state is dropped before its files are deleted. The pattern "*.json*"
        // also catches the files moved aside, such as those starting with
        // "sites.json.unreadable-", so no round sees another's leftovers.
        state.reset();
        QDir folder(dataDir());
        for (const QString& old : folder.entryList({QStringLiteral("*.json*")}, QDir::Files))
            folder.remove(old);
        if (c.sites)
            writeFile(data.file("sites.json"), "{ not json");
        // This one is valid JSON of the wrong shape: an object where an array is expected counts
        // as unreadable too.
        if (c.memos)
            writeFile(data.file("memos.json"), "{\"not\": \"an array\"}");
        // A fresh store is needed in each round, because the old one has already loaded its
        // catalogue. It is made after the damaged file is written and before the state that
        // reports it.
        store = std::make_shared<SiteStore>(vault, dataDir() + QStringLiteral("/sites.json"));
        makeState();
        if (c.moved.isEmpty()) {
            EXPECT_FALSE(state->transitionBanner().has_value());
            continue;
        }
        ASSERT_TRUE(state->transitionBanner().has_value());
        const QString text = *state->transitionBanner();
        EXPECT_TRUE(text.startsWith(QStringLiteral("읽지 못한 파일을 옮겨 두었다 · "))) << text.toStdString();
        QStringList named;
        // The text after the first " · " is the list of names, parted by ", ". With both files
        // damaged it gives two names, the catalogue's first.
        for (const QString& name : text.section(QStringLiteral(" · "), 1).split(QStringLiteral(", "))) {
            EXPECT_TRUE(folder.exists(name)) << "the banner names the moved file: " << name.toStdString();
            // The ending of a moved file's name varies, so it is cut off: "sites.json.unreadable-"
            // plus any ending becomes "sites.json.unreadable-", which the table can hold.
            named.append(name.section(QStringLiteral("unreadable-"), 0, 0) + QStringLiteral("unreadable-"));
        }
        EXPECT_EQ(named, c.moved);
    }
}

} // namespace
