// The SSH folder and local root grants over a scripted platform.
#include "Tavik/App/FolderGrants/LocalFolderAccess.h"
#include "Tavik/App/FolderGrants/SSHFolderAccess.h"
#include "Tavik/Transport/RealHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QSet>
#include <QSettings>
#include <gtest/gtest.h>

using namespace tavik;

namespace {

// Plays the folder panel, the bookmarks and the folder access from fields a test fills in, and
// records the calls. As it starts, it is sandboxed, the panel is cancelled, no bookmark resolves
// and any access may start. A bookmark is readable text, a tag and a path with a colon between
// them, so a test can tell an old one ("bm:/x") from a renewed one ("bm1:/x").
class ScriptedPlatform : public FolderGrantPlatform {
public:
    bool sandboxed = true;
    std::optional<QString> choice; // what the panel returns
    QSet<QString> resolvable;      // bookmark texts that resolve...
    QSet<QString> stale;           // ...and those reported stale
    QSet<QString> refusesAccess;   // folders whose access cannot start
    bool bookmarksFail = false;

    QList<PanelRequest> panels;
    // Counts only the bookmarks that were made; a failed attempt leaves the number as it is.
    int made = 0;
    int resolveCalls = 0;
    QStringList started;
    QStringList stopped;

    bool isSandboxed() const override { return sandboxed; }
    std::optional<QString> chooseFolder(const PanelRequest& request) override
    {
        panels.append(request);
        return choice;
    }
    // Every bookmark made is new: "bm1:/path", "bm2:/path", ...
    std::optional<QByteArray> makeBookmark(const QString& path) override
    {
        if (bookmarksFail)
            return std::nullopt;
        return (QStringLiteral("bm%1:").arg(++made) + path).toUtf8();
    }
    std::optional<ResolvedBookmark> resolveBookmark(const QByteArray& bookmark) override
    {
        // Counted before the lookup, so attempts that fail are in the number too.
        ++resolveCalls;
        const QString text = QString::fromUtf8(bookmark);
        // A bookmark from makeBookmark() is not resolvable by itself; a test has to list its text.
        if (!resolvable.contains(text))
            return std::nullopt;
        // Takes everything after the first colon, so "bm1:/srv/old" gives "/srv/old", and further
        // colons in a path are kept.
        return ResolvedBookmark{text.section(QLatin1Char(':'), 1), stale.contains(text)};
    }
    bool startAccess(const QString& path) override
    {
        // A refused start is not recorded, so `started` lists successes only.
        if (refusesAccess.contains(path))
            return false;
        started << path;
        return true;
    }
    void stopAccess(const QString& path) override { stopped << path; }
};

class FolderGrants : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }

    // Also called in the middle of a test to begin a new case as a fresh run would. It leaves
    // `platform` alone: its script and its counters carry on, which later expectations count on.
    static void clear()
    {
        // Both classes keep a held grant outside any object, and a held grant stops the next
        // restore from reading the settings, so removing the keys alone would not be enough.
        SSHFolderAccess::resetForTesting();
        LocalFolderAccess::resetForTesting();
        QSettings settings;
        for (const QString& key :
             {SSHFolderAccess::bookmarkKey, LocalFolderAccess::bookmarkKey, LocalFolderAccess::rootPathKey})
            settings.remove(key);
    }

    static QVariant stored(const QString& key) { return QSettings().value(key); }
    static void store(const QString& key, const QVariant& value) { QSettings().setValue(key, value); }

    ScriptedPlatform platform;
};

} // namespace

TEST_F(FolderGrants, OutsideTheSandboxTheSshFolderNeedsNothing)
{
    platform.sandboxed = false;
    // A bookmark that would resolve is stored on purpose: the zero resolve calls below then show
    // that it is not even looked at, and it must survive untouched.
    store(SSHFolderAccess::bookmarkKey, QByteArray("bm:/home/u/.ssh"));
    platform.resolvable << QStringLiteral("bm:/home/u/.ssh");
    EXPECT_TRUE(SSHFolderAccess::ensure(platform));
    // restore() tells whether a grant is held, so it is false here, while ensure() is true because
    // none is needed.
    EXPECT_FALSE(SSHFolderAccess::restore(platform));
    EXPECT_TRUE(platform.panels.isEmpty());
    EXPECT_EQ(platform.resolveCalls, 0);
    EXPECT_EQ(stored(SSHFolderAccess::bookmarkKey), QByteArray("bm:/home/u/.ssh"));
    EXPECT_FALSE(SSHFolderAccess::accessedURL());
}

TEST_F(FolderGrants, StoredSshBookmarkGrantsWithoutAPanelAndIsNotReadAgain)
{
    store(SSHFolderAccess::bookmarkKey, QByteArray("bm:/home/u/.ssh"));
    platform.resolvable << QStringLiteral("bm:/home/u/.ssh");
    EXPECT_TRUE(SSHFolderAccess::ensure(platform));
    EXPECT_TRUE(platform.panels.isEmpty());
    EXPECT_EQ(SSHFolderAccess::accessedURL(), QUrl::fromLocalFile(QStringLiteral("/home/u/.ssh")));

    // With the key gone, only the grant already held can make the next two calls succeed, and the
    // resolve count stays at 1.
    QSettings().remove(SSHFolderAccess::bookmarkKey);
    EXPECT_TRUE(SSHFolderAccess::ensure(platform));
    EXPECT_TRUE(SSHFolderAccess::restore(platform));
    EXPECT_EQ(platform.resolveCalls, 1);
}

TEST_F(FolderGrants, UnresolvableSshBookmarkIsRemovedAndThePanelAsked)
{
    store(SSHFolderAccess::bookmarkKey, QByteArray("bm:/gone"));
    // An empty choice is a cancelled panel, so ensure() has nothing left to grant and returns
    // false, with the dead bookmark already removed.
    platform.choice.reset();
    EXPECT_FALSE(SSHFolderAccess::ensure(platform));
    EXPECT_FALSE(stored(SSHFolderAccess::bookmarkKey).isValid());
    ASSERT_EQ(platform.panels.size(), 1);
    const auto& panel = platform.panels.front();
    EXPECT_EQ(panel.startFolder, QDir(RealHome::path()).filePath(QStringLiteral(".ssh")));
    // The name .ssh begins with a dot, so a panel that hid such files would not show the folder to
    // pick.
    EXPECT_TRUE(panel.showsHiddenFiles);
    EXPECT_EQ(panel.message,
              QStringLiteral("SSH 설정·키·known_hosts를 읽으려면 폴더를 열어 주십시오. 보통 ~/.ssh "
                             "입니다. 키를 다른 곳에 두었다면 사용자의 홈 폴더를 선택하셔도 됩니다."));
    EXPECT_EQ(panel.confirmTitle, QStringLiteral("이 폴더 열기"));

    // A bookmark that resolves to a folder that can no longer be accessed goes the same way.
    store(SSHFolderAccess::bookmarkKey, QByteArray("bm:/locked"));
    // This one resolves, unlike "bm:/gone", and fails only at the next step, when access is to
    // start.
    platform.resolvable << QStringLiteral("bm:/locked");
    platform.refusesAccess << QStringLiteral("/locked");
    EXPECT_FALSE(SSHFolderAccess::restore(platform));
    EXPECT_FALSE(stored(SSHFolderAccess::bookmarkKey).isValid());
}

TEST_F(FolderGrants, StaleSshBookmarkIsRenewed)
{
    store(SSHFolderAccess::bookmarkKey, QByteArray("bm:/home/u/.ssh"));
    platform.resolvable << QStringLiteral("bm:/home/u/.ssh");
    platform.stale << QStringLiteral("bm:/home/u/.ssh");
    EXPECT_TRUE(SSHFolderAccess::restore(platform));
    // The tag "bm1" shows that a new bookmark was made from the resolved path and took the old
    // one's place.
    EXPECT_EQ(stored(SSHFolderAccess::bookmarkKey), QByteArray("bm1:/home/u/.ssh"));
    // One entry only: renewing the bookmark does not start access a second time.
    EXPECT_EQ(platform.started, QStringList{QStringLiteral("/home/u/.ssh")});

    // When a fresh bookmark cannot be made the old one stays.
    SSHFolderAccess::resetForTesting();
    // The first half left "bm1:" under the key, so the stale text is put back. The reset before it
    // drops the held grant, without which restore() would return true and not try the renewal.
    store(SSHFolderAccess::bookmarkKey, QByteArray("bm:/home/u/.ssh"));
    platform.bookmarksFail = true;
    // A failed renewal costs nothing in this run: the stale bookmark still resolved and access
    // started.
    EXPECT_TRUE(SSHFolderAccess::restore(platform));
    EXPECT_EQ(stored(SSHFolderAccess::bookmarkKey), QByteArray("bm:/home/u/.ssh"));
}

TEST_F(FolderGrants, ChosenSshFolderIsGrantedAndRemembered)
{
    // Nothing is stored, so ensure() passes over the bookmark and goes on to the panel.
    platform.choice = QStringLiteral("/home/u/keys");
    EXPECT_TRUE(SSHFolderAccess::ensure(platform));
    EXPECT_EQ(SSHFolderAccess::accessedURL(), QUrl::fromLocalFile(QStringLiteral("/home/u/keys")));
    EXPECT_EQ(stored(SSHFolderAccess::bookmarkKey), QByteArray("bm1:/home/u/keys"));

    // Access that cannot start grants nothing and stores nothing.
    clear();
    platform.refusesAccess << QStringLiteral("/home/u/keys");
    // clear() did not touch the scripted choice, so the panel returns /home/u/keys again and only
    // the start of access fails.
    EXPECT_FALSE(SSHFolderAccess::askUser(platform));
    EXPECT_FALSE(SSHFolderAccess::accessedURL());
    EXPECT_FALSE(stored(SSHFolderAccess::bookmarkKey).isValid());

    // A bookmark that cannot be made still grants for this run.
    clear();
    platform.refusesAccess.clear();
    // The grant and its bookmark are separate: access starts, but with nothing stored a later run
    // would have to ask again.
    platform.bookmarksFail = true;
    EXPECT_TRUE(SSHFolderAccess::askUser(platform));
    EXPECT_TRUE(SSHFolderAccess::accessedURL());
    EXPECT_FALSE(stored(SSHFolderAccess::bookmarkKey).isValid());
}

TEST_F(FolderGrants, LocalRootPanelStartsAtHomeThenAtTheLastChoice)
{
    // Unlike the SSH folder, the local root is asked for, accessed and bookmarked outside the
    // sandbox as well.
    platform.sandboxed = false;
    platform.choice = QStringLiteral("/srv/work");
    EXPECT_EQ(LocalFolderAccess::ask(platform), QStringLiteral("/srv/work"));
    platform.choice = QStringLiteral("/srv/other");
    EXPECT_EQ(LocalFolderAccess::ask(platform), QStringLiteral("/srv/other"));
    ASSERT_EQ(platform.panels.size(), 2);
    EXPECT_EQ(platform.panels[0].startFolder, RealHome::path());
    // The second panel opens at /srv/work, the folder chosen before, and not at /srv/other, which
    // is what it returns.
    EXPECT_EQ(platform.panels[1].startFolder, QStringLiteral("/srv/work"));
    EXPECT_FALSE(platform.panels[0].showsHiddenFiles);
    EXPECT_EQ(platform.panels[0].message,
              QStringLiteral("로컬 파일 패널의 최상위폴더로 지정할 폴더를 고르십시오."));
    // The earlier grant is released when a new folder replaces it.
    EXPECT_EQ(platform.stopped, QStringList{QStringLiteral("/srv/work")});
    EXPECT_EQ(LocalFolderAccess::accessedURL(), QUrl::fromLocalFile(QStringLiteral("/srv/other")));
    EXPECT_EQ(stored(LocalFolderAccess::rootPathKey), QStringLiteral("/srv/other"));
    // "bm2" because it is the second bookmark made; the first, for /srv/work, has been
    // overwritten.
    EXPECT_EQ(stored(LocalFolderAccess::bookmarkKey), QByteArray("bm2:/srv/other"));

    // Cancelling returns no folder and leaves the earlier root in the settings.
    platform.choice.reset();
    EXPECT_EQ(LocalFolderAccess::ask(platform), std::nullopt);
    EXPECT_EQ(stored(LocalFolderAccess::rootPathKey), QStringLiteral("/srv/other"));
}

TEST_F(FolderGrants, LocalFolderWithoutAccessIsStillTheRoot)
{
    platform.choice = QStringLiteral("/mnt/nfs");
    platform.refusesAccess << QStringLiteral("/mnt/nfs");
    // The SSH side refuses a folder whose access cannot start. Here the path is still returned,
    // and both the path and its bookmark are stored; only accessedURL() stays empty.
    EXPECT_EQ(LocalFolderAccess::ask(platform), QStringLiteral("/mnt/nfs"));
    EXPECT_FALSE(LocalFolderAccess::accessedURL());
    EXPECT_EQ(stored(LocalFolderAccess::rootPathKey), QStringLiteral("/mnt/nfs"));
    EXPECT_EQ(stored(LocalFolderAccess::bookmarkKey), QByteArray("bm1:/mnt/nfs"));
}

TEST_F(FolderGrants, LocalRestoreRenewsOrForgets)
{
    // Only the bookmark is stored, so the root path found afterwards was written by restore() from
    // the resolved folder.
    store(LocalFolderAccess::bookmarkKey, QByteArray("bm:/srv/work"));
    platform.resolvable << QStringLiteral("bm:/srv/work");
    LocalFolderAccess::restore(platform);
    EXPECT_EQ(LocalFolderAccess::accessedURL(), QUrl::fromLocalFile(QStringLiteral("/srv/work")));
    EXPECT_EQ(stored(LocalFolderAccess::rootPathKey), QStringLiteral("/srv/work"));
    LocalFolderAccess::restore(platform);
    EXPECT_EQ(platform.resolveCalls, 1) << "a held grant is not restored again";

    // A stale one is replaced by a fresh bookmark of the same folder.
    clear();
    store(LocalFolderAccess::bookmarkKey, QByteArray("bm:/srv/old"));
    platform.resolvable << QStringLiteral("bm:/srv/old");
    platform.stale << QStringLiteral("bm:/srv/old");
    LocalFolderAccess::restore(platform);
    EXPECT_EQ(stored(LocalFolderAccess::bookmarkKey), QByteArray("bm1:/srv/old"));
    EXPECT_EQ(stored(LocalFolderAccess::rootPathKey), QStringLiteral("/srv/old"));

    // A bookmark of a folder that is there but cannot be resolved takes the stored root with it.
    clear();
    // The temporary folder is used because it exists. The bookmark is not listed as resolvable, so
    // a folder that is there with a bookmark that fails is the case tried, and both keys go.
    const QString there = QDir::tempPath();
    store(LocalFolderAccess::bookmarkKey, QByteArray("bm:") + there.toUtf8());
    store(LocalFolderAccess::rootPathKey, there);
    LocalFolderAccess::restore(platform);
    EXPECT_FALSE(LocalFolderAccess::accessedURL());
    EXPECT_FALSE(stored(LocalFolderAccess::bookmarkKey).isValid());
    EXPECT_FALSE(stored(LocalFolderAccess::rootPathKey).isValid());

    // Nothing stored: nothing happens.
    clear();
    LocalFolderAccess::restore(platform);
    // The three calls are the first restore, the stale one and the one that failed. The repeat
    // with a grant held and this one with no key add none.
    EXPECT_EQ(platform.resolveCalls, 3);
}

// A chosen folder missing at start-up (an unmounted disk, a share not up yet) is not forgotten:
// this run goes without it, and a later run that finds it takes it again.
TEST_F(FolderGrants, LocalRootMissingAtStartUpIsKeptForTheNextRun)
{
    // The process id keeps the name apart from that of another run going on at the same time, so
    // the folder can be expected not to exist yet.
    const QString gone = QDir::tempPath() + QStringLiteral("/tavik-not-mounted-") +
                         QString::number(QCoreApplication::applicationPid());
    const QByteArray bookmark = QByteArray("bm:") + gone.toUtf8();
    store(LocalFolderAccess::bookmarkKey, bookmark);
    store(LocalFolderAccess::rootPathKey, gone);
    // The bookmark fails to resolve just as in the temporary-folder case above; the only
    // difference is that the folder is missing, and that is what keeps both keys.
    LocalFolderAccess::restore(platform);
    EXPECT_FALSE(LocalFolderAccess::accessedURL());
    EXPECT_EQ(stored(LocalFolderAccess::bookmarkKey), bookmark);
    EXPECT_EQ(stored(LocalFolderAccess::rootPathKey), gone);

    // From here the disk is back: the folder exists and its bookmark resolves. No reset is needed
    // to play the later run, since the first restore left no grant held.
    ASSERT_TRUE(QDir().mkpath(gone));
    platform.resolvable << QString::fromUtf8(bookmark);
    LocalFolderAccess::restore(platform);
    EXPECT_EQ(LocalFolderAccess::accessedURL(), QUrl::fromLocalFile(gone));
    EXPECT_EQ(stored(LocalFolderAccess::rootPathKey), gone);
    QDir(gone).removeRecursively();
}
