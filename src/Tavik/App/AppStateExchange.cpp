// Catalogue import from the SSH configuration, FileZilla and export bundles; export.
#include "Tavik/App/AppState.h"
#include "Tavik/App/Localized.h"
#include "Tavik/Core/Json/JsonDecodeError.h"
#include "Tavik/Core/Memory/RoomAhead.h"
#include "Tavik/Core/Memory/TouchedRoom.h"
#include "Tavik/Core/Memos/MemoStore.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Core/Threads/OffMainThread.h"
#include "Tavik/Core/Threads/YieldingPool.h"
#include "Tavik/Features/Sites/SSHClientConfig.h"
#include "Tavik/Features/Sites/SSHConfigImporter.h"
#include "Tavik/Features/Sites/SiteExchange.h"
#include "Tavik/Transport/DisplayName.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

#include <algorithm>
#include <atomic>
#include <optional>
#include <type_traits>

namespace tavik {

// An import of a bundle under way: what the worker has done, read by the main thread once a frame,
// and the user's cancel, read by the worker between batches of records.
struct BundleImportJob {
    std::atomic<bool> cancelled{false};
    std::atomic<int> step{int(ImportProgress::Step::counting)};
    std::atomic<qint64> done{0};
    std::atomic<qint64> total{0};
    // While its nodes join the catalogue: adds the rest of them at once (main thread).
    std::function<void()> finishNow;

    ImportProgress progress() const
    {
        return ImportProgress{ImportProgress::Step(step.load()), done.load(), total.load()};
    }
    // What the bundle's readers report to; it answers whether to go on.
    SiteExchange::Progress reporter(ImportProgress::Step now)
    {
        return [this, now](qint64 doneNow, qint64 totalNow) {
            step = int(now);
            total = totalNow;
            done = doneNow;
            return !cancelled.load();
        };
    }
};

namespace {

QSet<QString> siteNames(const QList<Site>& sites)
{
    QSet<QString> names;
    for (const Site& site : sites)
        names.insert(site.name);
    return names;
}

// Folders whose parent chain never reaches the top (a parent that exists nowhere, or a loop)
// would be added where the sidebar cannot show them: each such folder, in the bundle's order, is
// put at the top, which also makes the rest of its loop reachable.
void attachStrayFolders(QList<SiteFolder>& added, const std::function<bool(const QUuid&)>& isCatalogueFolder,
                        const std::atomic<bool>& cancelled)
{
    QHash<QUuid, std::optional<QUuid>> parentOf;
    for (const SiteFolder& folder : added)
        parentOf.insert(folder.id, folder.parentID);
    const auto reachesTop = [&](const QUuid& start) {
        QSet<QUuid> seen;
        std::optional<QUuid> current = start;
        while (current) {
            if (isCatalogueFolder(*current))
                return true;
            const auto parent = parentOf.constFind(*current);
            if (parent == parentOf.constEnd() || seen.contains(*current))
                return false;
            seen.insert(*current);
            current = *parent;
        }
        return true;
    };
    for (SiteFolder& folder : added) {
        // A file can make this long (one chain of folders listed from the bottom up): it can be
        // cancelled.
        if (cancelled)
            throw SiteExchange::Cancelled{};
        if (reachesTop(folder.id))
            continue;
        folder.parentID.reset();
        parentOf[folder.id] = std::nullopt;
    }
}

// The settings a bundle site in `parentID` gets from the bundle's own folders above it, nearest
// first, and the first folder above them that is not the bundle's (a catalogue folder), if any.
struct BundleChain {
    InheritableSettings settings;
    std::optional<QUuid> catalogueFolder;
};

BundleChain bundleChain(const std::optional<QUuid>& parentID, const QHash<QUuid, SiteFolder>& importedFolders)
{
    BundleChain chain;
    QSet<QUuid> seen;
    auto parent = parentID;
    // No further than the catalogue gathers settings from.
    for (int step = 0; parent && importedFolders.contains(*parent) && !seen.contains(*parent) &&
                       step < SiteStore::maxChainLength;
         ++step) {
        seen.insert(*parent);
        const SiteFolder& folder = importedFolders[*parent];
        chain.settings = chain.settings.overlaid(folder.settings);
        parent = folder.parentID;
    }
    if (parent && !importedFolders.contains(*parent))
        chain.catalogueFolder = parent;
    return chain;
}

// What a site of the import brings that runs on a server or changes the way to it, from its own
// settings and those of the bundle's folders above it.
QStringList importedRisks(const InheritableSettings& own)
{
    QStringList risks;
    if (own.uploadHook && !own.uploadHook->trimmed().isEmpty())
        risks.append(localized("업로드 후 자동실행 명령: %1").arg(DisplayName::of(*own.uploadHook)));
    if (own.jumpHost && !own.jumpHost->trimmed().isEmpty())
        risks.append(localized("점프 호스트: %1").arg(DisplayName::of(*own.jumpHost)));
    if (own.skipsHostKeyCheck.value_or(false))
        risks.append(localized("호스트 키 기억 안 함"));
    // An export never carries a key file: one named by the file is a key of this computer it would
    // sign in with.
    if (own.identityFile && !own.identityFile->trimmed().isEmpty())
        risks.append(localized("키 파일: %1").arg(DisplayName::of(*own.identityFile)));
    return risks;
}

// The catalogue's folders as they stood when the import began, read off the main thread: the
// chain above each folder a bundle site would stand in, gathered once a folder.
class CatalogueFolders {
public:
    explicit CatalogueFolders(QList<SiteFolder> folders) : m_folders(std::move(folders))
    {
        for (qsizetype i = m_folders.size() - 1; i >= 0; --i)
            m_index.insert(m_folders[i].id, i);
    }
    const SiteFolder* find(const QUuid& id) const
    {
        const auto it = m_index.constFind(id);
        return it == m_index.constEnd() ? nullptr : &m_folders[*it];
    }
    bool contains(const QUuid& id) const { return m_index.contains(id); }
    // The folder's own layer last, as a node inside it sees the chain above it.
    const QList<SiteStore::SettingsLayer>& chainTo(const QUuid& folder)
    {
        auto it = m_chains.find(folder);
        if (it == m_chains.end())
            it = m_chains.insert(
                folder, SiteStore::folderChain(folder, [this](const QUuid& id) { return find(id); }));
        return *it;
    }
    const QHash<QUuid, QList<SiteStore::SettingsLayer>>& chains() const { return m_chains; }

private:
    QList<SiteFolder> m_folders;
    QHash<QUuid, qsizetype> m_index;
    QHash<QUuid, QList<SiteStore::SettingsLayer>> m_chains;
};

// What a site of the import would take of the user's own that the bundle does not say itself: from
// the catalogue folder it names as its place (a stored password, a key, a user, a jump host, a
// command) and from the user's SSH configuration (an alias it connects through).
QStringList borrowed(const Site& site, const InheritableSettings& own,
                     const std::optional<QUuid>& catalogueFolder, CatalogueFolders& catalogue)
{
    QStringList lines;
    if (site.sshConfigAlias || site.importedFromSSHConfig)
        lines.append(localized("내 ~/.ssh/config의 %1 항목으로 접속 (그 호스트·사용자·키·점프 호스트)")
                         .arg(DisplayName::of(site.sshConfigAlias.value_or(site.name))));
    if (!catalogueFolder || !catalogue.contains(*catalogueFolder))
        return lines;
    const QList<SiteStore::SettingsLayer>& chain = catalogue.chainTo(*catalogueFolder);
    const ResolvedSettings inside(SiteStore::combinedSettings(own, chain));
    const ResolvedSettings alone(own);
    const QString place = DisplayName::of(catalogue.find(*catalogueFolder)->name);
    if (const auto source = SiteStore::passwordSource(
            chain + QList<SiteStore::SettingsLayer>{{site.id, site.name, true, own}});
        source && !source->isSelf)
        lines.append(localized("'%1'에 저장된 패스워드").arg(DisplayName::of(source->name)));
    if (inside.username && inside.username != alone.username)
        lines.append(localized("'%1'의 사용자: %2").arg(place, DisplayName::of(*inside.username)));
    if (inside.identityFile && inside.identityFile != alone.identityFile)
        lines.append(localized("'%1'의 키 파일: %2").arg(place, DisplayName::of(*inside.identityFile)));
    if (inside.jumpHost && inside.jumpHost != alone.jumpHost)
        lines.append(localized("'%1'의 점프 호스트: %2").arg(place, DisplayName::of(*inside.jumpHost)));
    if (inside.uploadHook && inside.uploadHook != alone.uploadHook)
        lines.append(
            localized("'%1'의 업로드 후 자동실행 명령: %2").arg(place, DisplayName::of(*inside.uploadHook)));
    if (inside.sudoPaths != alone.sudoPaths)
        lines.append(localized("'%1'의 관리자 권한 경로: %2")
                         .arg(place, DisplayName::of(inside.sudoPaths.join(QStringLiteral(", ")))));
    if (inside.skipsHostKeyCheck && !alone.skipsHostKeyCheck)
        lines.append(localized("'%1'의 호스트 키 기억 안 함").arg(place));
    return lines;
}

bool hasControlCharacter(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        // Most names are ASCII: its control characters are known without looking them up.
        if (c.unicode() < 0x80)
            return c.unicode() < 0x20 || c.unicode() == 0x7f;
        return c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
               c == QChar::ParagraphSeparator;
    });
}

// A bundle site's texts as the inspector would keep them: blanks around a name or a host trimmed;
// a line break or another control character in a host or tag, or an SSH site without a host,
// refused with a sentence naming the site and the field. A name keeps what it holds: the FileZilla
// import stores names with tabs and line breaks, and every place shows a name escaped, so an export
// of them comes back whole. Settings are trimmed as the inspector saves them (by the catalogue, as it
// adds the site).
std::optional<QString> normalise(Site& site)
{
    site.name = InheritableSettings::trimBlanks(site.name);
    site.host = InheritableSettings::trimBlanks(site.host);
    // The name as the sentence shows it, made only for a site that is refused.
    const auto shown = [&] { return DisplayName::of(site.name); };
    if (site.name.isEmpty())
        return localized("이름이 빈 사이트가 있다 (호스트 %1)").arg(DisplayName::of(site.host));
    if (hasControlCharacter(site.host))
        return localized("사이트 '%1'의 호스트에 줄바꿈이나 제어 문자가 있다").arg(shown());
    if (!site.isSerial() && site.host.isEmpty())
        return localized("사이트 '%1'의 호스트가 비어 있다").arg(shown());
    for (const QString& tag : site.tags)
        if (hasControlCharacter(tag))
            return localized("사이트 '%1'의 태그에 줄바꿈이나 제어 문자가 있다").arg(shown());
    return std::nullopt;
}

std::optional<QString> normalise(SiteFolder& folder)
{
    folder.name = InheritableSettings::trimBlanks(folder.name);
    if (folder.name.isEmpty())
        return localized("이름이 빈 폴더가 있다");
    return std::nullopt;
}

QString refusedBundle(const QString& why)
{
    return localized("목록 파일을 들여오지 않았다 — %1").arg(why);
}

QString cannotRead(const QString& path, const QString& reason)
{
    return localized("파일을 읽지 못했다: ") + path + QStringLiteral(" — ") + reason;
}

// The main thread adds an import's nodes in batches of at most this many sites, and returns to its
// loop once a batch has taken this long. Both are small: on a busy machine the main thread gets a
// small share of a core, and a slice then keeps the window away for its work divided by that share.
constexpr qsizetype commitSites = 100;
constexpr qint64 commitSliceMs = 3;

// What the first look at a bundle found: its size, or why it is not read any further.
struct Counted {
    SiteExchange::Size size;
    // A small file's text as it was counted, for the plan to read instead of the file.
    std::shared_ptr<const SiteExchange::Outlined> text;
    QString refusal;
    bool cancelled = false;
};

// What a bundle adds, decided off the main thread before anything is added.
struct BundlePlan {
    QString refusal;
    bool cancelled = false;
    QList<SiteFolder> newFolders;
    QList<Site> newSites;
    std::optional<MemoMap> memos;
    QHash<QUuid, SiteFolder> importedFolders;
    QList<ImportedSiteWarning> warnings;
    QSet<QUuid> borrowing;
    // Sites whose jump host would be reached through the user's SSH configuration.
    QSet<QUuid> lendingJumps;
    // The chain above each catalogue folder a bundle site would stand in, as the plan saw it.
    QHash<QUuid, QList<SiteStore::SettingsLayer>> catalogueChains;
    // The catalogue's blocks with room for the new nodes, their memory touched here (see touchedRoom).
    QList<Site> siteRoom;
    QList<SiteFolder> folderRoom;
};

// What the first worker of an import found: the bundle's size, and its plan when it needed no
// question first.
struct FirstLook {
    Counted counted;
    std::shared_ptr<BundlePlan> plan;
};

// Runs one step of reading a bundle, turning what it throws into the sentence the banner shows.
template <typename Result, typename Step> Result guarded(const QString& path, Step step)
{
    Result result;
    try {
        step(result);
    } catch (const SiteExchange::Unreadable& unreadable) {
        result.refusal = cannotRead(path, unreadable.reason);
    } catch (const SiteExchange::Cancelled&) {
        result.cancelled = true;
    } catch (const SiteExchange::Refused& refused) {
        result.refusal = refusedBundle(refused.sentence);
    } catch (const JsonDecodeError&) {
        result.refusal = localized("읽을 수 없는 파일이다");
    }
    return result;
}

Counted countBundle(const QString& path, BundleImportJob& job)
{
    return guarded<Counted>(path, [&](Counted& result) {
        QFile file(path);
        // A folder opens on Linux; reading it is what fails.
        if (!file.open(QIODevice::ReadOnly))
            throw SiteExchange::Unreadable{file.errorString()};
        std::optional<SiteExchange::Outlined> kept;
        result.size = SiteExchange::count(file, job.reporter(ImportProgress::Step::counting), &kept);
        if (kept)
            result.text = std::make_shared<const SiteExchange::Outlined>(std::move(*kept));
    });
}

// Identifiers stay unique across sites and folders alike: a node's stored password and its memo are
// found by its identifier, so a bundle node that shared one with a catalogue node would use, and on
// removal delete, that node's password.
void planFolders(BundlePlan& plan, QList<SiteFolder> folders, QList<Site>& sites,
                 const CatalogueFolders& catalogue, const QSet<QUuid>& catalogueSites,
                 const std::atomic<bool>& cancelled)
{
    // A folder under a catalogue site's identifier comes in under a fresh one, and whatever the
    // bundle puts in it follows: the catalogue has no folder the bundle could have meant.
    QHash<QUuid, QUuid> renamed;
    for (const SiteFolder& folder : folders)
        if (!catalogue.contains(folder.id) && catalogueSites.contains(folder.id) &&
            !renamed.contains(folder.id))
            renamed.insert(folder.id, QUuid::createUuid());
    if (!renamed.isEmpty()) {
        const auto follow = [&](std::optional<QUuid>& parent) {
            if (parent)
                parent = renamed.value(*parent, *parent);
        };
        for (SiteFolder& folder : folders) {
            folder.id = renamed.value(folder.id, folder.id);
            follow(folder.parentID);
        }
        for (Site& site : sites)
            follow(site.parentID);
    }
    // A folder the bundle repeats (two exports put together) comes in again under a fresh
    // identifier, and the folders listed after it name that copy as parent.
    QHash<QUuid, QUuid> latestCopy;
    QSet<QUuid> catalogueFolderIDs;
    for (SiteFolder folder : folders) {
        if (catalogue.contains(folder.id))
            continue;
        if (folder.parentID)
            folder.parentID = latestCopy.value(*folder.parentID, *folder.parentID);
        const QUuid original = folder.id;
        if (latestCopy.contains(original))
            folder.id = QUuid::createUuid();
        latestCopy.insert(original, folder.id);
        plan.newFolders.append(folder);
    }
    attachStrayFolders(
        plan.newFolders, [&](const QUuid& id) { return catalogue.contains(id); }, cancelled);
    for (const SiteFolder& folder : plan.newFolders)
        plan.importedFolders.insert(folder.id, folder);
}

// Jump hosts reached as `ssh -J` reaches them, through the user's SSH configuration: what a bundle's
// jump host would take of it (a host name, user, port or key of the user's own, or further hops),
// told once a jump host.
class UserSSHRoutes {
public:
    UserSSHRoutes(const QString& path, const SSHClientConfig::Context& context)
        : m_mine(SSHClientConfig::load(path, context)), m_bare(context)
    {}
    std::optional<QString> lentBy(const QString& jumpHost)
    {
        if (const auto known = m_lines.constFind(jumpHost); known != m_lines.constEnd())
            return *known;
        std::optional<QString> line;
        const SSHClientConfig::Hops mine = m_mine.hopsOf(jumpHost);
        const SSHClientConfig::Hops bare = m_bare.hopsOf(jumpHost);
        if (mine.refusal.isEmpty() && mine.jumps != bare.jumps) {
            QStringList hops;
            for (const JumpHop& hop : mine.jumps) {
                QString text = QStringLiteral("%1@%2:%3").arg(hop.user, hop.host).arg(hop.port);
                if (!hop.identityFiles.isEmpty())
                    text += localized(" 키 %1").arg(hop.identityFiles.join(QStringLiteral(", ")));
                hops.append(text);
            }
            line = localized("점프 호스트 %1을(를) 내 ~/.ssh/config대로 거쳐 감: %2")
                       .arg(DisplayName::of(jumpHost), DisplayName::of(hops.join(QStringLiteral(" → "))));
        }
        m_lines.insert(jumpHost, line);
        return line;
    }

private:
    SSHClientConfig m_mine;
    SSHClientConfig m_bare;
    QHash<QString, std::optional<QString>> m_lines;
};

// `text`, when given, is the file as it was counted, and is read instead of the file.
BundlePlan planBundle(const QString& path, const SiteExchange::Size& counted,
                      std::shared_ptr<const SiteExchange::Outlined> text, QList<SiteFolder> catalogueFolders,
                      const QList<Site>& catalogueSites, UserSSHRoutes& routes, BundleImportJob& job,
                      const SiteExchange::StartHelper& helpers)
{
    return guarded<BundlePlan>(path, [&](BundlePlan& plan) {
        QFile file(path);
        if (!text && !file.open(QIODevice::ReadOnly))
            throw SiteExchange::Unreadable{file.errorString()};
        // The blocks for the sites read and for the catalogue with room for every site counted are
        // made beside the reading. (The folders' are a tenth of them, made when needed.)
        RoomAhead<Site> readRoom(counted.sites, helpers);
        RoomAhead<Site> siteRoom(catalogueSites.capacity() - catalogueSites.size() < counted.sites
                                     ? catalogueSites.size() + counted.sites
                                     : 0,
                                 helpers);
        SiteExchange::Bundle bundle;
        if (text) {
            bundle =
                SiteExchange::decode(*text, job.reporter(ImportProgress::Step::reading), helpers, &readRoom);
            text.reset();
        } else {
            const QByteArray bytes = SiteExchange::readAll(file);
            bundle =
                SiteExchange::decode(bytes, job.reporter(ImportProgress::Step::reading), helpers, &readRoom);
        }
        // What the user was asked about is what comes in.
        if (bundle.sites.size() != counted.sites || bundle.folders.size() != counted.folders)
            throw SiteExchange::Refused(localized("파일이 그 사이 바뀌었다"));

        for (SiteFolder& folder : bundle.folders)
            if (const auto refusal = normalise(folder))
                throw SiteExchange::Refused(*refusal);
        for (Site& site : bundle.sites)
            if (const auto refusal = normalise(site))
                throw SiteExchange::Refused(*refusal);
        // A bundle carries no password: a mark that one is stored would make a node use whatever the
        // keyring holds under its identifier.
        for (SiteFolder& folder : bundle.folders)
            folder.settings.storesPassword.reset();
        for (Site& site : bundle.sites)
            site.settings.storesPassword.reset();

        const qsizetype catalogueFolderCount = catalogueFolders.size();
        const qsizetype folderRoomLeft = catalogueFolders.capacity() - catalogueFolderCount;
        CatalogueFolders catalogue(std::move(catalogueFolders));
        QSet<QString> taken;
        QSet<QUuid> catalogueSiteIDs;
        taken.reserve(catalogueSites.size());
        catalogueSiteIDs.reserve(catalogueSites.size());
        for (const Site& site : catalogueSites) {
            taken.insert(site.name);
            catalogueSiteIDs.insert(site.id);
        }
        planFolders(plan, bundle.folders, bundle.sites, catalogue, catalogueSiteIDs, job.cancelled);

        // The bundle's own list is narrowed in place: a second list of these large records would
        // cost a large import as much again in fresh memory.
        plan.newSites = std::move(bundle.sites);
        plan.memos = std::move(bundle.memos);
        const qsizetype offered = plan.newSites.size();
        plan.newSites.removeIf([&](const Site& site) { return taken.contains(site.name); });
        // A bundle that brings no site brings nothing else either: no folder, which would stand
        // empty, and no memo, which would belong to no site. The user is told why.
        if (plan.newSites.isEmpty() && offered > 0)
            throw SiteExchange::Refused(
                localized("목록 파일의 사이트 %1개 모두 같은 이름의 사이트가 이미 있다").arg(offered));
        if (plan.newSites.isEmpty() && plan.newFolders.isEmpty())
            throw SiteExchange::Refused(localized("목록 파일에 새 사이트도 새 폴더도 없다"));
        if (plan.memos) {
            QSet<QUuid> coming;
            coming.reserve(plan.newSites.size());
            for (const Site& site : plan.newSites)
                coming.insert(site.id);
            plan.memos->removeIf([&](MemoMap::iterator memo) { return !coming.contains(memo.key()); });
        }
        // Sites of one folder share the chain above it: gathered once a folder.
        QHash<QUuid, BundleChain> chains;
        const BundleChain atTop;
        for (Site& site : plan.newSites) {
            // A site in a folder that exists nowhere would be invisible: it goes to the top.
            if (site.parentID && !plan.importedFolders.contains(*site.parentID) &&
                !catalogue.contains(*site.parentID))
                site.parentID.reset();
            const BundleChain* found = &atTop;
            if (site.parentID) {
                auto known = chains.constFind(*site.parentID);
                if (known == chains.constEnd())
                    known = chains.insert(*site.parentID, bundleChain(site.parentID, plan.importedFolders));
                found = &*known;
            }
            const BundleChain& chain = *found;
            const InheritableSettings own = site.settings.overlaid(chain.settings);
            QStringList lent = borrowed(site, own, chain.catalogueFolder, catalogue);
            if (own.jumpHost && !own.jumpHost->trimmed().isEmpty())
                if (const auto line = routes.lentBy(*own.jumpHost)) {
                    lent.append(*line);
                    plan.lendingJumps.insert(site.id);
                }
            const QStringList risks = importedRisks(own) + lent;
            if (!lent.isEmpty())
                plan.borrowing.insert(site.id);
            if (!risks.isEmpty())
                plan.warnings.append({site.name, risks, site.host, !lent.isEmpty()});
            if (job.cancelled)
                throw SiteExchange::Cancelled{};
        }
        plan.catalogueChains = catalogue.chains();
        plan.siteRoom = siteRoom.take();
        // One more for the folder the user may have such sites put apart in.
        if (folderRoomLeft < plan.newFolders.size() + 1)
            plan.folderRoom = touchedRoom<SiteFolder>(catalogueFolderCount + plan.newFolders.size() + 1);
    });
}

// Such sites keep what the bundle says of them and take nothing of the user's: they stand in a
// folder of their own, with their bundle folders' settings and no alias.
void takeApart(BundlePlan& plan)
{
    SiteFolder apart;
    apart.name = localized("들여온 사이트");
    apart.isExpanded = true;
    for (Site& site : plan.newSites) {
        if (!plan.borrowing.contains(site.id))
            continue;
        site.settings = site.settings.overlaid(bundleChain(site.parentID, plan.importedFolders).settings);
        site.parentID = apart.id;
        site.sshConfigAlias.reset();
        site.importedFromSSHConfig = false;
        // A jump host is reached through the user's configuration; apart, the site goes without it.
        if (plan.lendingJumps.contains(site.id))
            site.settings.jumpHost.reset();
    }
    plan.newFolders.append(apart);
}

// The catalogue may have changed while the bundle was read: what a site would take of it must still be
// what the question named.
bool catalogueStillAsSeen(const SiteStore& store, const BundlePlan& plan)
{
    for (auto it = plan.catalogueChains.cbegin(); it != plan.catalogueChains.cend(); ++it)
        if (store.folderChain(it.key()) != it.value())
            return false;
    return true;
}

// Where each node of the plan goes in the catalogue as it is when they are added.
class Placement {
public:
    Placement(const SiteStore& store, const BundlePlan& plan)
    {
        m_catalogueFolders.reserve(store.folders().size());
        m_catalogueSites.reserve(store.sites().size());
        m_used.reserve(plan.newFolders.size() + plan.newSites.size());
        for (const SiteFolder& folder : store.folders())
            m_catalogueFolders.insert(folder.id);
        for (const Site& site : store.sites())
            m_catalogueSites.insert(site.id);
        for (const SiteFolder& folder : plan.newFolders)
            m_used.insert(folder.id);
    }
    // A catalogue folder removed meanwhile leaves nothing invisible: what it would hold goes to the
    // top.
    void place(std::optional<QUuid>& parent) const
    {
        if (parent && !m_used.contains(*parent) && !m_catalogueFolders.contains(*parent))
            parent.reset();
    }
    // A site whose identifier is already used (renamed since the export, repeated in the bundle, or a
    // folder's) comes in under a fresh one, and its memo follows it.
    void identify(Site& site, std::optional<MemoMap>& memos)
    {
        const bool catalogueHasIt =
            m_catalogueSites.contains(site.id) || m_catalogueFolders.contains(site.id);
        if (catalogueHasIt || m_used.contains(site.id)) {
            const QUuid original = site.id;
            site.id = QUuid::createUuid();
            // A memo under an identifier the catalogue had before belongs to the bundle's site.
            if (memos && catalogueHasIt && memos->contains(original))
                memos->insert(site.id, memos->take(original));
        }
        m_used.insert(site.id);
    }

private:
    QSet<QUuid> m_catalogueFolders;
    QSet<QUuid> m_catalogueSites;
    QSet<QUuid> m_used;
};

// The nodes of a plan joining the catalogue, a batch at a time: where the adding has got to.
class CommitWork {
public:
    CommitWork(std::shared_ptr<BundlePlan> plan, Placement placement, std::shared_ptr<BundleImportJob> job)
        : m_plan(std::move(plan)), m_placement(std::move(placement)), m_job(std::move(job))
    {}

    // Adds the next batches until `slice` has run for its share of the main thread's time, or all of
    // them without one; true once everything is in.
    bool step(SiteStore& store, MemoStore& memoStore, const QElapsedTimer* slice)
    {
        const auto expired = [&] { return slice && slice->hasExpired(commitSliceMs); };
        BundlePlan& plan = *m_plan;
        if (m_folder == 0)
            store.reserveFolders(plan.newFolders.size(), plan.folderRoom);
        while (m_folder < plan.newFolders.size()) {
            SiteFolder& folder = plan.newFolders[m_folder++];
            m_placement.place(folder.parentID);
            store.add(folder);
            ++m_job->done;
            if (expired())
                return false;
        }
        const qsizetype count = plan.newSites.size();
        if (!m_reserved) {
            store.reserveSites(count, plan.siteRoom);
            m_reserved = true;
        }
        while (m_site < count) {
            const qsizetype end = std::min(m_site + commitSites, count);
            QList<Site> batch;
            batch.reserve(end - m_site);
            for (; m_site < end; ++m_site) {
                Site& site = plan.newSites[m_site];
                m_placement.place(site.parentID);
                m_placement.identify(site, plan.memos);
                batch.append(std::move(site));
            }
            m_job->done += batch.size();
            store.add(std::move(batch));
            if (expired())
                return false;
        }
        if (!plan.memos)
            return true;
        if (!m_memo)
            m_memo = plan.memos->cbegin();
        while (*m_memo != plan.memos->cend()) {
            MemoMap batch;
            for (; *m_memo != plan.memos->cend() && batch.size() < commitSites; ++*m_memo)
                batch.insert(m_memo->key(), m_memo->value());
            memoStore.merge(batch);
            if (expired())
                return false;
        }
        return true;
    }

private:
    std::shared_ptr<BundlePlan> m_plan;
    Placement m_placement;
    std::shared_ptr<BundleImportJob> m_job;
    qsizetype m_folder = 0;
    qsizetype m_site = 0;
    bool m_reserved = false;
    std::optional<MemoMap::const_iterator> m_memo;
};

} // namespace

ImportOutcome AppState::importSSHConfig()
{
    const auto reading =
        SSHConfigImporter::read(m_environment.sessions.sshConfigPath, m_environment.sessions.sshContext());
    ImportOutcome outcome;
    if (!reading.refusal.isEmpty()) {
        outcome.refusal = localized("~/.ssh/config를 가져오지 않았다 — %1").arg(reading.refusal);
        return outcome;
    }
    outcome.skipped = reading.skipped;
    const auto sites = SSHConfigImporter::makeSites(reading.entries, m_store->sites(), std::nullopt);
    const SiteStore::SaveBatch batch(*m_store);
    for (const Site& site : sites)
        m_store->add(site);
    outcome.added = static_cast<int>(sites.size());
    return outcome;
}

ImportOutcome AppState::importFileZilla()
{
    const auto reading = SiteExchange::readFileZillaSites(m_environment.fileZillaPath);
    ImportOutcome outcome;
    if (!reading.found) {
        outcome.refusal = localized("FileZilla 사이트 목록을 찾지 못했다");
        return outcome;
    }
    // A file that does not read to its end is not half imported.
    if (!reading.error.isEmpty()) {
        outcome.refusal =
            localized("FileZilla 사이트 목록을 읽지 못해 아무것도 가져오지 않았다 — %1").arg(reading.error);
        return outcome;
    }
    if (reading.sites.isEmpty()) {
        outcome.refusal = localized("FileZilla 사이트 목록에 서버가 없다");
        return outcome;
    }
    const auto& imported = reading.sites;
    const QSet<QString> taken = siteNames(m_store->sites());
    const SiteStore::SaveBatch batch(*m_store);
    QHash<QString, QUuid> folderByPath;
    int count = 0;
    for (const auto& entry : imported) {
        if (taken.contains(entry.name))
            continue;
        std::optional<QUuid> parent;
        QString key;
        for (const QString& name : entry.folderPath) {
            key = key.isEmpty() ? name : key + QLatin1Char('/') + name;
            if (const auto found = folderByPath.constFind(key); found != folderByPath.constEnd()) {
                parent = *found;
                continue;
            }
            std::optional<QUuid> existing;
            for (const SiteFolder& folder : m_store->childFolders(parent))
                if (folder.name == name) {
                    existing = folder.id;
                    break;
                }
            if (!existing) {
                SiteFolder folder;
                folder.parentID = parent;
                folder.name = name;
                folder.order = 0;
                folder.isExpanded = true;
                m_store->add(folder);
                existing = folder.id;
            }
            folderByPath.insert(key, *existing);
            parent = existing;
        }
        Site site;
        site.parentID = parent;
        site.name = entry.name;
        site.host = entry.host;
        site.settings.username = entry.user;
        if (entry.port && *entry.port != 22)
            site.settings.port = entry.port;
        m_store->add(site);
        ++count;
    }
    outcome.added = count;
    return outcome;
}

void AppState::exportSites()
{
    if (!m_environment.chooseExportFile)
        return;
    const auto choice = m_environment.chooseExportFile();
    if (!choice || choice->path.isEmpty())
        return;
    std::optional<MemoMap> memos;
    if (choice->includesMemos) {
        QList<QUuid> ids;
        for (const Site& site : m_store->sites())
            ids.append(site.id);
        memos = m_memoStore->exportMemos(ids);
    }
    const auto bundle =
        SiteExchange::makeBundle(m_store->folders(), m_store->sites(), m_environment.now(), memos);
    QSaveFile file(choice->path);
    if (!file.open(QIODevice::WriteOnly)) {
        showBanner(file.errorString());
        return;
    }
    file.write(SiteExchange::encode(bundle));
    if (!file.commit()) {
        showBanner(file.errorString());
        return;
    }
    showBanner(tr("사이트 %1개를 내보냈다").arg(bundle.sites.size()));
}

void AppState::setImportProgress(const std::optional<ImportProgress>& progress)
{
    if (m_importProgress == progress)
        return;
    m_importProgress = progress;
    emit importProgressChanged();
}

void AppState::cancelImport()
{
    if (m_importJob)
        m_importJob->cancelled = true;
}

QCoro::Task<> AppState::importBundle()
{
    if (!m_environment.chooseImportFile)
        return runBundleImport(QPointer<AppState>(this), QString(), nullptr);
    if (m_importJob) {
        showBanner(localized("목록 파일을 들여오는 중이다"));
        return runBundleImport(QPointer<AppState>(this), QString(), nullptr);
    }
    const auto path = m_environment.chooseImportFile();
    if (!path || path->isEmpty())
        return runBundleImport(QPointer<AppState>(this), QString(), nullptr);
    m_importJob = std::make_shared<BundleImportJob>();
    return runBundleImport(QPointer<AppState>(this), *path, m_importJob);
}

QCoro::Task<> AppState::runBundleImport(QPointer<AppState> self, QString path,
                                        std::shared_ptr<BundleImportJob> job)
{
    if (!job)
        co_return;
    // However it ends, the state forgets the job and its progress.
    const auto finished = qScopeGuard([self, job] {
        if (self && self->m_importJob == job) {
            self->m_importJob.reset();
            self->setImportProgress(std::nullopt);
        }
    });
    // The worker's figures reach the window at most once a frame.
    QTimer ticker;
    ticker.setInterval(16);
    QObject::connect(&ticker, &QTimer::timeout, [self, job] {
        if (self && self->m_importJob == job)
            self->setImportProgress(job->progress());
    });
    self->setImportProgress(job->progress());
    ticker.start();
    const auto stopped = [&] { return !self || self->m_importJob != job || job->cancelled; };
    const auto end = [&](const QString& banner) {
        if (self && !banner.isEmpty())
            self->showBanner(banner);
    };
    const QString cancelled = localized("목록 파일 들여오기를 취소했다");

    // 1. Counted as it streams past, nothing of a large one kept: the question names the count before
    // work of that size is done. (A small file is kept whole, and the plan reads that copy: the file is
    // read once, and what comes in is what was counted.) One that needs no question is read and planned by
    // the same worker straight away (2. below), weighed against the catalogue as it stood when the import
    // began: each hand-over between threads waits for a turn of the processor, which a busy machine makes
    // long. (Each future is named before it is awaited: GCC 12 destroys the temporaries of a co_await
    // expression twice.)
    // A small file imported into a small catalogue is read and weighed on this thread, in less than a
    // frame: handing it to a worker and back would wait twice for a turn of the processor, which on a
    // busy machine takes longer than the work. (Only a plain file: another kind may never end. The
    // weighing, and the block made for the catalogue, grow with the catalogue.)
    const QFileInfo file(path);
    const bool readHere =
        file.isFile() && file.size() <= readHereBytes && self->m_store->sites().size() <= readHereSites;
    // A plan of the bundle against the catalogue as it stands when this is called.
    const auto planner = [self, path, job, readHere] {
        return [path, job, folders = self->m_store->folders(), sites = self->m_store->sites(),
                sshConfig = self->m_environment.sessions.sshConfigPath,
                sshContext = self->m_environment.sessions.sshContext(), helping = self->m_importHelpers.get(),
                readHere](const SiteExchange::Size& size,
                          std::shared_ptr<const SiteExchange::Outlined> text) mutable {
            UserSSHRoutes routes(sshConfig, sshContext);
            // Only a file too large to be kept is read with helpers: starting them and taking their
            // batches back costs more than they save on a smaller one, and on a busy machine their
            // share of the program's turn is taken from the thread that leads the reading.
            const bool alone = readHere || text;
            const SiteExchange::StartHelper helpers = [helping, alone](std::function<void()> help) {
                return !alone && helping->tryStart(std::move(help));
            };
            return std::make_shared<BundlePlan>(
                planBundle(path, size, std::move(text), std::move(folders), sites, routes, *job, helpers));
        };
    };
    auto lookFirst = [path, job, plan = planner()]() mutable {
        FirstLook look{countBundle(path, *job), nullptr};
        Counted& counted = look.counted;
        if (!counted.cancelled && counted.refusal.isEmpty() && !job->cancelled &&
            counted.size.sites + counted.size.folders <= askBeforeImportingMore)
            look.plan = plan(counted.size, std::move(counted.text));
        return look;
    };
    FirstLook look;
    if (readHere) {
        look = lookFirst();
    } else {
        QFuture<FirstLook> looking = offMainThread(*self->m_importThread, std::move(lookFirst));
        look = co_await looking;
    }
    Counted counted = std::move(look.counted);
    // One plan, shared with the worker that made it, so that what it holds is freed once, off the main
    // thread, whichever way the import ends.
    std::shared_ptr<BundlePlan> planned = std::move(look.plan);
    const auto disposal = qScopeGuard([&planned] {
        if (planned)
            QThreadPool::globalInstance()->start([leftovers = std::move(*planned)] {});
    });
    if (self)
        self->setImportProgress(job->progress());
    if (stopped() || counted.cancelled) {
        end(self ? cancelled : QString());
        co_return;
    }
    if (!counted.refusal.isEmpty()) {
        end(counted.refusal);
        co_return;
    }
    if (!planned) {
        const auto& ask = self->m_environment.confirmLargeImport;
        ticker.stop();
        self->setImportProgress(std::nullopt);
        if (!ask || !ask(counted.size))
            co_return;
        if (stopped()) {
            end(self ? cancelled : QString());
            co_return;
        }
        ticker.start();
        self->setImportProgress(job->progress());
        // 2. Read, decoded and weighed against the catalogue as it stands now, off the main thread.
        QFuture<std::shared_ptr<BundlePlan>> planning =
            offMainThread(*self->m_importThread,
                          [plan = planner(), size = counted.size, text = std::move(counted.text)]() mutable {
                              return plan(size, std::move(text));
                          });
        planned = co_await planning;
    }
    BundlePlan& plan = *planned;
    if (stopped() || plan.cancelled) {
        end(self ? cancelled : QString());
        co_return;
    }
    if (!plan.refusal.isEmpty()) {
        end(plan.refusal);
        co_return;
    }

    // 3. Commands that will run on servers, changed routes to them and whatever a site would take of
    // the user's own come in only when the user has read them.
    ImportAnswer answer = ImportAnswer::asTheBundleSays;
    if (!plan.warnings.isEmpty()) {
        const auto& ask = self->m_environment.confirmImport;
        ticker.stop();
        self->setImportProgress(std::nullopt);
        answer = ask ? ask(plan.warnings) : ImportAnswer::cancel;
        if (answer == ImportAnswer::cancel)
            co_return;
        if (stopped()) {
            end(self ? cancelled : QString());
            co_return;
        }
    }
    if (answer == ImportAnswer::apart && !plan.borrowing.isEmpty()) {
        QFuture<bool> parting = offMainThread(*self->m_importThread, [planned] {
            takeApart(*planned);
            return true;
        });
        co_await parting;
    }
    if (stopped()) {
        end(self ? cancelled : QString());
        co_return;
    }
    if (!catalogueStillAsSeen(self->store(), plan)) {
        end(refusedBundle(localized("읽는 사이에 카탈로그의 폴더가 바뀌었다 — 다시 들여오십시오")));
        co_return;
    }

    // 4. Added as one change of the catalogue, a batch at a time, the window's loop running between
    // batches. Too late to cancel now: what is begun is finished, by the state itself if it goes
    // meanwhile.
    job->step = int(ImportProgress::Step::adding);
    job->total = plan.newFolders.size() + plan.newSites.size();
    job->done = 0;
    self->setImportProgress(job->progress());
    ticker.start();
    self->m_importBatch.emplace(self->store());
    const auto work = std::make_shared<CommitWork>(planned, Placement(self->store(), plan), job);
    job->finishNow = [work, state = self.data()] {
        work->step(state->store(), state->memoStore(), nullptr);
        state->memoStore().flush();
    };
    QElapsedTimer slice;
    slice.start();
    while (!work->step(self->store(), self->memoStore(), &slice)) {
        QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(0));
        co_await pause;
        if (!self)
            co_return;
        slice.restart();
    }
    job->finishNow = nullptr;
    self->m_importBatch.reset();
    ticker.stop();
    end(localized("사이트 %1개를 들여왔다").arg(plan.newSites.size()));
}

void AppState::finishImportNow()
{
    // An import whose nodes are joining the catalogue is finished before the state goes, so that the
    // catalogue is not written with only some of it.
    if (m_importJob && m_importJob->finishNow)
        std::exchange(m_importJob->finishNow, nullptr)();
    m_importBatch.reset();
}

} // namespace tavik
