// An exported site bundle someone hands over: decoded, written back the same, and taken into a
// catalogue the way an import does (parent links as the file has them, cycles included).
#include "FuzzTarget.h"
#include "ScratchFolder.h"
#include "Tavik/Core/Json/JsonDecodeError.h"
#include "Tavik/Core/Secrets/MemoryPasswordVault.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Features/Sites/SiteExchange.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tavik::fuzz {

void siteBundle(Input input)
{
    const QByteArray json(reinterpret_cast<const char*>(input.data()), static_cast<qsizetype>(input.size()));
    std::optional<SiteExchange::Bundle> bundle;
    tolerate<JsonDecodeError>([&] { bundle = SiteExchange::decode(json); });
    // Read a batch of records at a time, the text is taken as the parser takes the whole of it.
    QJsonParseError error;
    const QJsonDocument whole = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        require(!bundle, "a text the parser refuses is no bundle");
    if (!bundle)
        return;
    require(whole.isObject() &&
                whole.object().value(QLatin1String("sites")).toArray().size() == bundle->sites.size() &&
                whole.object().value(QLatin1String("folders")).toArray().size() == bundle->folders.size(),
            "a bundle's records are the parser's");
    // Each record as the parser gives it, whether it was read straight from the text or parsed.
    const QJsonArray parsedFolders = whole.object().value(QLatin1String("folders")).toArray();
    const QJsonArray parsedSites = whole.object().value(QLatin1String("sites")).toArray();
    for (qsizetype i = 0; i < parsedFolders.size(); ++i)
        require(bundle->folders[i] == SiteFolder::fromJson(parsedFolders[i]),
                "a bundle's folder is the parser's");
    for (qsizetype i = 0; i < parsedSites.size(); ++i)
        require(bundle->sites[i] == Site::fromJson(parsedSites[i]), "a bundle's site is the parser's");
    QBuffer stream;
    stream.setData(json);
    stream.open(QIODevice::ReadOnly);
    require(SiteExchange::count(stream) == SiteExchange::Size{bundle->folders.size(), bundle->sites.size()},
            "a bundle counted as it streams past has what is read of it");
    const auto again = SiteExchange::decode(SiteExchange::encode(*bundle));
    require(again == *bundle, "an encoded bundle decodes to itself");

    const QString path = scratchFolder() + QStringLiteral("/sites.json");
    QFile::remove(path);
    SiteStore store(std::make_shared<MemoryPasswordVault>(), path);
    for (const SiteFolder& folder : bundle->folders)
        if (!store.folder(folder.id))
            store.add(folder);
    for (Site site : bundle->sites) {
        if (store.site(site.id))
            site.id = QUuid::createUuid();
        store.add(site);
    }
    (void)store.flattenedTree(std::nullopt, 0, {});
    for (const SiteFolder& folder : store.folders()) {
        (void)store.resolved(folder);
        (void)store.flattenedTree(folder.id, 1, {});
    }
    for (const Site& site : store.sites()) {
        (void)store.resolved(site);
        require(store.layers(site).size() <= SiteStore::maxChainLength + 1,
                "a site's settings chain is bounded");
    }
    // What was saved reads back as the same catalogue, its settings layers cleaned as reading the
    // catalogue file cleans them (an import keeps a layer as the bundle has it).
    // Reading also lifts the first folder of a loop of parent links to the top, so that the loop
    // stays in sight; every folder read back reaches the top.
    SiteStore reread(std::make_shared<MemoryPasswordVault>(), path);
    QHash<QUuid, std::optional<QUuid>> parentOf;
    for (const SiteFolder& folder : reread.folders())
        parentOf.insert(folder.id, folder.parentID);
    const auto reachesTop = [](const QHash<QUuid, std::optional<QUuid>>& links, QUuid id) {
        for (qsizetype step = 0; step <= links.size(); ++step) {
            const auto parent = links.constFind(id);
            if (parent == links.constEnd() || !*parent)
                return true;
            id = **parent;
        }
        return false;
    };
    for (const SiteFolder& folder : reread.folders())
        require(reachesTop(parentOf, folder.id), "every folder read back reaches the top");
    QHash<QUuid, std::optional<QUuid>> savedParentOf;
    for (const SiteFolder& folder : store.folders())
        savedParentOf.insert(folder.id, folder.parentID);
    QList<SiteFolder> folders = store.folders();
    for (SiteFolder& folder : folders) {
        folder.settings = folder.settings.normalized();
        if (!reachesTop(savedParentOf, folder.id) && !parentOf.value(folder.id))
            folder.parentID.reset();
    }
    QList<Site> sites = store.sites();
    for (Site& site : sites)
        site.settings = site.settings.normalized();
    require(reread.folders() == folders && reread.sites() == sites, "a saved catalogue reads back unchanged");
}

} // namespace tavik::fuzz
