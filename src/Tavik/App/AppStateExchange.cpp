// Catalogue import from the SSH configuration, FileZilla and export bundles; export.
#include "Tavik/App/AppState.h"
#include "Tavik/App/Localized.h"
#include "Tavik/Core/JsonDecodeError.h"
#include "Tavik/Core/MemoStore.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Features/Sites/SSHConfigImporter.h"
#include "Tavik/Features/Sites/SiteExchange.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QSet>

#include <algorithm>

namespace tavik {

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
void attachStrayFolders(QList<SiteFolder>& added, const QSet<QUuid>& catalogueFolders)
{
    QHash<QUuid, std::optional<QUuid>> parentOf;
    for (const SiteFolder& folder : added)
        parentOf.insert(folder.id, folder.parentID);
    const auto reachesTop = [&](const QUuid& start) {
        QSet<QUuid> seen;
        std::optional<QUuid> current = start;
        while (current) {
            if (catalogueFolders.contains(*current))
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
        if (reachesTop(folder.id))
            continue;
        folder.parentID.reset();
        parentOf[folder.id] = std::nullopt;
    }
}

// The settings a bundle site gets from the bundle's own folders above it, nearest first, and the
// first folder above them that is not the bundle's (a catalogue folder), if any.
struct BundleChain {
    InheritableSettings settings;
    std::optional<QUuid> catalogueFolder;
};

BundleChain bundleChain(const Site& site, const QHash<QUuid, SiteFolder>& importedFolders)
{
    BundleChain chain;
    QSet<QUuid> seen;
    auto parent = site.parentID;
    for (; parent && importedFolders.contains(*parent) && !seen.contains(*parent);) {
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
        risks.append(localized("업로드 후 자동실행 명령: %1").arg(*own.uploadHook));
    if (own.jumpHost && !own.jumpHost->trimmed().isEmpty())
        risks.append(localized("점프 호스트: %1").arg(*own.jumpHost));
    if (own.skipsHostKeyCheck.value_or(false))
        risks.append(localized("호스트 키 기억 안 함"));
    return risks;
}

// What a site of the import would take of the user's own that the bundle does not say itself: from
// the catalogue folder it names as its place (a stored password, a key, a user, a jump host, a
// command) and from the user's SSH configuration (an alias it connects through).
QStringList borrowed(const Site& site, const InheritableSettings& own,
                     const std::optional<QUuid>& catalogueFolder, const SiteStore& store)
{
    QStringList lines;
    if (site.sshConfigAlias || site.importedFromSSHConfig)
        lines.append(localized("내 ~/.ssh/config의 %1 항목으로 접속 (그 호스트·사용자·키·점프 호스트)")
                         .arg(site.sshConfigAlias.value_or(site.name)));
    if (!catalogueFolder || !store.folder(*catalogueFolder))
        return lines;
    Site probe = site;
    probe.parentID = catalogueFolder;
    probe.settings = own;
    const ResolvedSettings inside = store.resolved(probe);
    const ResolvedSettings alone(own);
    const QString place = store.folder(*catalogueFolder)->name;
    if (const auto source = store.passwordSource(probe); source && !source->isSelf)
        lines.append(localized("'%1'에 저장된 패스워드").arg(source->name));
    if (inside.username && inside.username != alone.username)
        lines.append(localized("'%1'의 사용자: %2").arg(place, *inside.username));
    if (inside.identityFile && inside.identityFile != alone.identityFile)
        lines.append(localized("'%1'의 키 파일: %2").arg(place, *inside.identityFile));
    if (inside.jumpHost && inside.jumpHost != alone.jumpHost)
        lines.append(localized("'%1'의 점프 호스트: %2").arg(place, *inside.jumpHost));
    if (inside.uploadHook && inside.uploadHook != alone.uploadHook)
        lines.append(localized("'%1'의 업로드 후 자동실행 명령: %2").arg(place, *inside.uploadHook));
    if (inside.sudoPaths != alone.sudoPaths)
        lines.append(
            localized("'%1'의 관리자 권한 경로: %2").arg(place, inside.sudoPaths.join(QStringLiteral(", "))));
    if (inside.skipsHostKeyCheck && !alone.skipsHostKeyCheck)
        lines.append(localized("'%1'의 호스트 키 기억 안 함").arg(place));
    return lines;
}

bool hasControlCharacter(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
               c == QChar::ParagraphSeparator;
    });
}

// A bundle site's texts as the inspector would keep them: blanks around a name or a host trimmed;
// a line break or another control character, or an SSH site without a host, refused with a sentence
// naming the site and the field.
std::optional<QString> normalise(Site& site)
{
    site.name = InheritableSettings::trimBlanks(site.name);
    site.host = InheritableSettings::trimBlanks(site.host);
    const QString shown = hasControlCharacter(site.name) ? localized("(이름에 제어 문자)") : site.name;
    if (site.name.isEmpty())
        return localized("이름이 빈 사이트가 있다 (호스트 %1)").arg(site.host);
    if (hasControlCharacter(site.name))
        return localized("사이트 이름에 줄바꿈이나 제어 문자가 있다: %1").arg(site.name.simplified());
    if (hasControlCharacter(site.host))
        return localized("사이트 '%1'의 호스트에 줄바꿈이나 제어 문자가 있다").arg(shown);
    if (!site.isSerial() && site.host.isEmpty())
        return localized("사이트 '%1'의 호스트가 비어 있다").arg(shown);
    for (const QString& tag : site.tags)
        if (hasControlCharacter(tag))
            return localized("사이트 '%1'의 태그에 줄바꿈이나 제어 문자가 있다").arg(shown);
    return std::nullopt;
}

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

void AppState::importBundle()
{
    if (!m_environment.chooseImportFile)
        return;
    const auto path = m_environment.chooseImportFile();
    if (!path || path->isEmpty())
        return;
    QFile file(*path);
    const auto cannotRead = [&] {
        showBanner(tr("파일을 읽지 못했다: ") + *path + QStringLiteral(" — ") + file.errorString());
    };
    // A folder opens on Linux; reading it is what fails.
    if (!file.open(QIODevice::ReadOnly))
        return cannotRead();
    // Past the bound nothing of it is read.
    if (file.size() > SiteExchange::maxBundleBytes) {
        showBanner(localized("목록 파일을 들여오지 않았다 — %1 MB를 넘는다 (%2 MB)")
                       .arg(SiteExchange::maxBundleBytes / (1024 * 1024))
                       .arg(file.size() / (1024 * 1024)));
        return;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return cannotRead();
    SiteExchange::Bundle bundle;
    try {
        // Room for the catalogue after the bundle's sites: the catalogue then takes over their block.
        bundle = SiteExchange::decode(bytes, m_store->sites().size());
    } catch (const SiteExchange::Refused& refused) {
        showBanner(localized("목록 파일을 들여오지 않았다 — %1").arg(refused.sentence));
        return;
    } catch (const JsonDecodeError&) {
        showBanner(tr("읽을 수 없는 파일이다"));
        return;
    }

    // What the bundle adds, decided before anything is added.
    QSet<QUuid> catalogueFolders;
    for (const SiteFolder& folder : m_store->folders())
        catalogueFolders.insert(folder.id);
    // Identifiers stay unique here too: a folder the bundle repeats (two exports put together) comes
    // in again under a fresh identifier, and the folders listed after it name that copy as parent.
    QList<SiteFolder> newFolders;
    QHash<QUuid, QUuid> latestCopy;
    for (SiteFolder folder : bundle.folders) {
        if (catalogueFolders.contains(folder.id))
            continue;
        if (folder.parentID)
            folder.parentID = latestCopy.value(*folder.parentID, *folder.parentID);
        const QUuid original = folder.id;
        if (latestCopy.contains(original))
            folder.id = QUuid::createUuid();
        latestCopy.insert(original, folder.id);
        newFolders.append(folder);
    }
    attachStrayFolders(newFolders, catalogueFolders);
    QHash<QUuid, SiteFolder> importedFolders;
    QSet<QUuid> knownFolders = catalogueFolders;
    for (const SiteFolder& folder : newFolders) {
        importedFolders.insert(folder.id, folder);
        knownFolders.insert(folder.id);
    }

    // The bundle's own list is narrowed in place: a second list of these large records would
    // cost a large import as much again in fresh memory.
    const QSet<QString> taken = siteNames(m_store->sites());
    QList<Site>& newSites = bundle.sites;
    for (Site& site : newSites)
        if (const auto refusal = normalise(site)) {
            showBanner(localized("목록 파일을 들여오지 않았다 — %1").arg(*refusal));
            return;
        }
    newSites.removeIf([&](const Site& site) { return taken.contains(site.name); });
    QList<ImportedSiteWarning> warnings;
    QSet<QUuid> borrowing;
    for (Site& site : newSites) {
        // A site in a folder that exists nowhere would be invisible: it goes to the top.
        if (site.parentID && !knownFolders.contains(*site.parentID))
            site.parentID.reset();
        const BundleChain chain = bundleChain(site, importedFolders);
        const InheritableSettings own = site.settings.overlaid(chain.settings);
        const QStringList lent = borrowed(site, own, chain.catalogueFolder, *m_store);
        const QStringList risks = importedRisks(own) + lent;
        if (!lent.isEmpty())
            borrowing.insert(site.id);
        if (!risks.isEmpty())
            warnings.append({site.name, risks, site.host, !lent.isEmpty()});
    }
    // Commands that will run on servers, changed routes to them and whatever a site would take of
    // the user's own come in only when the user has read them.
    ImportAnswer answer = ImportAnswer::asTheBundleSays;
    if (!warnings.isEmpty())
        answer = m_environment.confirmImport ? m_environment.confirmImport(warnings) : ImportAnswer::cancel;
    if (answer == ImportAnswer::cancel)
        return;
    std::optional<SiteFolder> apart;
    if (answer == ImportAnswer::apart && !borrowing.isEmpty()) {
        // Such sites keep what the bundle says of them and take nothing of the user's: they stand in
        // a folder of their own, with their bundle folders' settings and no alias.
        apart.emplace();
        apart->name = localized("들여온 사이트");
        apart->isExpanded = true;
        for (Site& site : newSites) {
            if (!borrowing.contains(site.id))
                continue;
            site.settings = site.settings.overlaid(bundleChain(site, importedFolders).settings);
            site.parentID = apart->id;
            site.sshConfigAlias.reset();
            site.importedFromSSHConfig = false;
        }
    }

    const SiteStore::SaveBatch batch(*m_store);
    for (const SiteFolder& folder : newFolders)
        m_store->add(folder);
    if (apart)
        m_store->add(*apart);
    // Identifiers stay unique: a site whose identifier is already used (renamed since the export,
    // or repeated in the bundle) comes in under a fresh one, and its memo follows it.
    std::optional<MemoMap> memos = std::move(bundle.memos);
    // The bundle's sites join the catalogue together below, so until then the store holds only the
    // catalogue's own identifiers.
    QSet<QUuid> bundleIDs;
    for (Site& site : newSites) {
        const bool catalogueHasIt = m_store->site(site.id).has_value();
        if (catalogueHasIt || bundleIDs.contains(site.id)) {
            const QUuid original = site.id;
            site.id = QUuid::createUuid();
            // A memo under an identifier the catalogue had before belongs to the bundle's site.
            if (memos && catalogueHasIt && memos->contains(original))
                memos->insert(site.id, memos->take(original));
        }
        bundleIDs.insert(site.id);
    }
    const int count = static_cast<int>(newSites.size());
    m_store->add(std::move(newSites));
    if (memos)
        m_memoStore->merge(*memos);
    showBanner(tr("사이트 %1개를 들여왔다").arg(count));
}

} // namespace tavik
