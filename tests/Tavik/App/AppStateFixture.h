/*
 * Drives a real AppState in a test while its surroundings answer from fields the test sets. SetUp
 * makes the site store, makeState builds the state from that store and makeEnvironment, and the
 * open helpers then open a site and pump events until it is connected or its folder is listed. The
 * open helpers, importBundle and banner dereference the state, so makeState has to run first.
 * SetUp and TearDown also clear folder grants and transport hooks that are static or persisted and
 * would otherwise pass from one test to the next.
 */
#pragma once
// An application state over a catalogue in a temporary folder, with fake transports, a scripted
// folder-grant platform, a fake hot key and short timers.

#include "Sessions/SessionTestSupport.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/FolderGrants/FolderGrantPlatform.h"
#include "Tavik/App/FolderGrants/LocalFolderAccess.h"
#include "Tavik/App/FolderGrants/SSHFolderAccess.h"
#include "Tavik/Core/Secrets/MemoryPasswordVault.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Features/Files/FileTreeModel.h"
#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/Transport/Transfers/TransferScopeCounter.h"

#include <QDir>
#include <QSettings>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the global
// namespace beside QString. Inside tavik::test, a failed comparison would no longer print the text
// in quotes.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace tavik::test {

// A bookmark can be made here but not resolved: makeBookmark answers the path's UTF-8 bytes, while
// resolveBookmark answers nothing for whatever bytes it gets.
class ScriptedGrants : public FolderGrantPlatform {
public:
    bool sandboxed = false;
    std::optional<QString> choice; // what the folder panel answers
    // Counts the times the folder panel was asked for, including those where choice is unset and
    // no folder comes back.
    int panels = 0;

    bool isSandboxed() const override { return sandboxed; }
    std::optional<QString> chooseFolder(const PanelRequest&) override
    {
        ++panels;
        return choice;
    }
    std::optional<QByteArray> makeBookmark(const QString& path) override { return path.toUtf8(); }
    std::optional<ResolvedBookmark> resolveBookmark(const QByteArray&) override { return std::nullopt; }
    bool startAccess(const QString&) override { return true; }
    void stopAccess(const QString&) override {}
};

class FakeHotkey : public GlobalHotkeyPort {
public:
    bool accepts = true;
    QString refusal = QStringLiteral("다른 앱이 이미 이 전역 단축키를 쓰고 있습니다.");
    // Holds each combo asked for in order, refused ones too, so an entry here does not mean the
    // registration succeeded.
    QList<Combo> registrations;
    std::function<void()> onPress;

    void setOnPress(std::function<void()> handler) override { onPress = std::move(handler); }
    bool registerCombo(Combo combo) override
    {
        registrations.append(combo);
        return accepts;
    }
    // Follows the present value of accepts, not the result of the last registerCombo: switching
    // accepts changes the text at once.
    QString failureText() const override { return accepts ? QString() : refusal; }
};

inline RemoteEntry fileEntry(const QString& name)
{
    RemoteEntry entry;
    entry.name = name;
    entry.kind = RemoteEntry::Kind::file();
    return entry;
}

inline RemoteEntry folderEntry(const QString& name)
{
    RemoteEntry entry;
    entry.name = name;
    entry.kind = RemoteEntry::Kind::directory();
    return entry;
}

class AppStateFixture : public SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        resetGrants();
        store = std::make_shared<SiteStore>(vault, dataDir() + QStringLiteral("/sites.json"));
    }

    void TearDown() override
    {
        // The state goes first, since its environment points at grants and its callbacks capture
        // this fixture. The static hooks and the base fixture are torn down only once nothing of
        // the state can use them.
        state.reset();
        resetGrants();
        EmbeddedTransportRegistry::hostKeyDecision = nullptr;
        EmbeddedTransportRegistry::interactivePrompt = nullptr;
        SessionFixture::TearDown();
    }

    // Clears the static state of both access classes and then the stored settings. QSettings
    // outlives the process, so running this in SetUp as well covers keys left by a run that ended
    // before its TearDown.
    static void resetGrants()
    {
        SSHFolderAccess::resetForTesting();
        LocalFolderAccess::resetForTesting();
        QSettings settings;
        for (const QString& key :
             {SSHFolderAccess::bookmarkKey, LocalFolderAccess::bookmarkKey, LocalFolderAccess::rootPathKey})
            settings.remove(key);
    }

    QString dataDir() const { return QString::fromStdString(data.path()); }
    QString homeDir() const { return QString::fromStdString(home.path()); }

    AppStateEnvironment makeEnvironment()
    {
        AppStateEnvironment env;
        env.sessions = environment();
        env.manifestFilePath = dataDir() + QStringLiteral("/manifests.json");
        env.memoFilePath = dataDir() + QStringLiteral("/memos.json");
        env.fileZillaPath = dataDir() + QStringLiteral("/sitemanager.xml");
        env.folderGrants = &grants;
        // Copied when the state is built, so a test that wants another lifetime sets it before
        // makeState. The callbacks below read the fixture's fields at each call and see later
        // changes.
        env.bannerLifetime = bannerLifetime;
        env.completionPollInterval = std::chrono::milliseconds(5);
        // A fixed UTC time keeps whatever is derived from the clock the same on every run and in
        // every time zone.
        env.now = [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC); };
        env.hotkey = hotkey;
        env.summon = [this] { ++summons; };
        env.chooseExportFile = [this] { return exportChoice; };
        env.chooseImportFile = [this] { return importChoice; };
        env.measureLocalFolder = [this](const QString& folder) {
            return measureLocalFolder ? measureLocalFolder(folder)
                                      : TransferScopeCounter::measureLocal(folder);
        };
        // With no answer set, the import is cancelled, so a test that expects such sites to arrive
        // has to set confirmImport.
        env.confirmImport = [this](const QList<ImportedSiteWarning>& warnings) {
            return confirmImport ? confirmImport(warnings) : ImportAnswer::cancel;
        };
        env.confirmLargeImport = [this](const SiteExchange::Size& size) {
            return confirmLargeImport ? confirmLargeImport(size) : false;
        };
        return env;
    }

    AppState& makeState()
    {
        // Destroys the old state before the new one is built; assignment alone would let both live
        // for a moment on the same store, grants and hot key. References from an earlier makeState
        // dangle after this, while the store keeps its sites, so a second call acts like a
        // restart.
        state.reset();
        state = std::make_unique<AppState>(store, makeEnvironment());
        return *state;
    }

    // Adds the site to the catalogue and answers the catalogue's copy.
    Site addSite(Site site)
    {
        store->add(site);
        return *store->site(site.id);
    }

    // Opens the site and waits until its shell is connected.
    std::shared_ptr<Session> openConnected(const Site& site)
    {
        state->open(site, false);
        auto session = state->sessions().active();
        EXPECT_TRUE(processEventsUntil([&] { return session->state().isConnected(); }));
        return session;
    }

    // A connected session whose remote tree shows /srv with the given entries, loaded.
    std::shared_ptr<Session> openWithRemote(Site site, const QList<RemoteEntry>& entries)
    {
        site.lastPath = QStringLiteral("/srv");
        site = addSite(site);
        state->open(site, false);
        auto session = state->sessions().active();
        // Set before events are pumped below, so that the listing of /srv finds these entries.
        transports.last()->setDirectory(QStringLiteral("/srv"), entries);
        EXPECT_TRUE(processEventsUntil([&] {
            const auto& roots = session->remoteTree()->roots();
            return session->state().isConnected() && !roots.isEmpty() && roots.first()->didLoad();
        }));
        return session;
    }

    // Finds a row by its exact path among the flattened rows. It loads nothing, so a path the tree
    // does not currently show gives null.
    static FileNodePtr row(const FileTreeModel& tree, const QString& path)
    {
        for (const auto& node : tree.flattened())
            if (node->path() == path)
                return node;
        return nullptr;
    }

    static void select(FileTreeModel& tree, const QStringList& paths)
    {
        QSet<QUuid> ids;
        for (const QString& path : paths) {
            const auto node = row(tree, path);
            EXPECT_TRUE(node) << path.toStdString();
            if (node)
                ids.insert(node->id());
        }
        // The count of paths, not of distinct rows, picks the setter: one path goes through
        // setSelectedID, while none or several go through setSelectedIDs.
        if (paths.size() == 1)
            tree.setSelectedID(*ids.begin());
        else
            tree.setSelectedIDs(ids);
    }

    static bool waitLoaded(const FileTreeModel& tree)
    {
        return processEventsUntil([&] { return !tree.roots().isEmpty() && tree.roots().first()->didLoad(); });
    }

    // No banner and an empty banner both read as an empty string.
    QString banner() const { return state->transitionBanner().value_or(QString()); }

    // Imports the chosen bundle and waits until the import has ended, however it ends.
    void importBundle() { QCoro::waitFor(state->importBundle()); }

    TempDir data;
    std::shared_ptr<MemoryPasswordVault> vault = std::make_shared<MemoryPasswordVault>();
    std::shared_ptr<SiteStore> store;
    ScriptedGrants grants;
    std::shared_ptr<FakeHotkey> hotkey = std::make_shared<FakeHotkey>();
    int summons = 0;
    std::chrono::milliseconds bannerLifetime{150};
    std::optional<AppStateEnvironment::ExportChoice> exportChoice;
    std::optional<QString> importChoice;
    // Counts a local folder before it is sent (on the worker thread); unset: the real walk.
    std::function<TransferScope(const QString&)> measureLocalFolder;
    // Answers the question before an import of sites with commands, jump hosts or host-key skips.
    std::function<ImportAnswer(const QList<ImportedSiteWarning>&)> confirmImport;
    // Answers the question before a large bundle is read; unset: not read.
    std::function<bool(const SiteExchange::Size&)> confirmLargeImport;
    // Declared last so that it is destroyed first, before the fields its environment refers to,
    // even if TearDown did not reset it.
    std::unique_ptr<AppState> state;
};

} // namespace tavik::test
