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

// What a site of the import brings that runs on a server or changes the way to it: its own
// settings, and those of the imported folders above it.
QStringList importedRisks(const Site& site, const QHash<QUuid, SiteFolder>& importedFolders)
{
    std::optional<QString> hook = site.settings.uploadHook;
    std::optional<QString> jump = site.settings.jumpHost;
    std::optional<bool> skips = site.settings.skipsHostKeyCheck;
    QSet<QUuid> seen;
    for (auto parent = site.parentID;
         parent && importedFolders.contains(*parent) && !seen.contains(*parent);) {
        seen.insert(*parent);
        const SiteFolder& folder = importedFolders[*parent];
        if (!hook)
            hook = folder.settings.uploadHook;
        if (!jump)
            jump = folder.settings.jumpHost;
        if (!skips)
            skips = folder.settings.skipsHostKeyCheck;
        parent = folder.parentID;
    }
    QStringList risks;
    if (hook && !hook->trimmed().isEmpty())
        risks.append(QCoreApplication::translate("Tavik", "업로드 후 자동실행 명령: %1").arg(*hook));
    if (jump && !jump->trimmed().isEmpty())
        risks.append(QCoreApplication::translate("Tavik", "점프 호스트: %1").arg(*jump));
    if (skips.value_or(false))
        risks.append(QCoreApplication::translate("Tavik", "호스트 키 기억 안 함"));
    return risks;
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
        outcome.refusal = localized("FileZilla 사이트 목록을 읽지 못해 아무것도 가져오지 않았다 — %1").arg(reading.error);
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
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return cannotRead();
    SiteExchange::Bundle bundle;
    try {
        // Room for the catalogue after the bundle's sites: the catalogue then takes over their block.
        bundle = SiteExchange::decode(bytes, m_store->sites().size());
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
    newSites.removeIf([&](const Site& site) { return taken.contains(site.name); });
    QList<ImportedSiteWarning> warnings;
    for (Site& site : newSites) {
        // A site in a folder that exists nowhere would be invisible: it goes to the top.
        if (site.parentID && !knownFolders.contains(*site.parentID))
            site.parentID.reset();
        if (const QStringList risks = importedRisks(site, importedFolders); !risks.isEmpty())
            warnings.append({site.name, risks});
    }
    // Commands that will run on servers and changed routes to them come in only when the user
    // has read them.
    if (!warnings.isEmpty() && !(m_environment.confirmImport && m_environment.confirmImport(warnings)))
        return;

    const SiteStore::SaveBatch batch(*m_store);
    for (const SiteFolder& folder : newFolders)
        m_store->add(folder);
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
