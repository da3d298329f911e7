/*
 * Holds the catalogue as two flat lists, folders and sites, read from a JSON file at construction
 * and saved after changes. Queries walk up the parent links through findFolder, or down through a
 * ChildIndex made for the call. A change alters its list, then extends or drops the identifier
 * index and the sibling names, announces itself and saves; inside a batch the signals and the save
 * wait for endBatch. Effective settings and password sources come from layers ordered from the
 * outermost folder to the node itself.
 */
#include "Tavik/Core/SiteStore.h"

#include "Tavik/Core/Json/JsonDecodeError.h"
#include "Tavik/Core/SystemLog.h"
#include "Tavik/Core/UuidText.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QSet>
#include <QStandardPaths>
#include <algorithm>
#include <utility>
#include <vector>

namespace tavik {

namespace {

QString localized(const char* text)
{
    return QCoreApplication::translate("Tavik", text);
}

// Children grouped by parent, built once per tree walk instead of one scan per folder.
struct ChildIndex {
    QHash<QUuid, QList<qsizetype>> byParent;
    QList<qsizetype> topLevel;

    template <typename Node> explicit ChildIndex(const QList<Node>& nodes)
    {
        // Holds positions, not nodes, so an index is good only while its list stays unchanged.
        // Siblings come out in list order until they are sorted.
        for (qsizetype i = 0; i < nodes.size(); ++i) {
            if (nodes[i].parentID)
                byParent[*nodes[i].parentID].append(i);
            else
                topLevel.append(i);
        }
    }
    QList<qsizetype> of(const std::optional<QUuid>& parent) const
    {
        return parent ? byParent.value(*parent) : topLevel;
    }
};

// Parent links that run in a loop (left by a move below itself in an earlier version, or written
// by hand) would hide every folder of the loop and all it holds: the loop's first folder in the file
// stands at the top instead. Only the lists change; the file keeps its links until the next change.
void liftFolderLoops(QList<SiteFolder>& folders)
{
    QHash<QUuid, qsizetype> indexOf;
    // Runs backwards because insert overwrites: of folders sharing an identifier, the first in the
    // list is the one that remains.
    for (qsizetype i = folders.size() - 1; i >= 0; --i)
        indexOf.insert(folders[i].id, i);
    // onWalk means met on the present walk, so meeting it again is a loop. done means settled by
    // an earlier walk, so a chain that joins it needs no second look.
    enum class Mark : char { unseen, onWalk, done };
    std::vector<Mark> marks(std::size_t(folders.size()), Mark::unseen);
    for (qsizetype start = 0; start < folders.size(); ++start) {
        QList<qsizetype> walk;
        qsizetype at = start;
        while (at >= 0 && marks[std::size_t(at)] == Mark::unseen) {
            marks[std::size_t(at)] = Mark::onWalk;
            walk.append(at);
            const std::optional<QUuid>& parent = folders[at].parentID;
            // A top-level folder and one whose parent does not exist both give -1 and end the
            // walk.
            at = parent ? indexOf.value(*parent, -1) : -1;
        }
        if (at >= 0 && marks[std::size_t(at)] == Mark::onWalk) {
            // Only the part of the walk from `at` onwards is the loop. If the walk is 0, 5, 2, 7
            // and 7 points back to 5, the loop is 5, 2, 7; the smallest position, 2, is lifted,
            // and folder 0, which merely leads into the loop, keeps its parent.
            SiteFolder& first = folders[*std::min_element(walk.cbegin() + walk.indexOf(at), walk.cend())];
            first.parentID.reset();
            SystemLog::write(
                QStringLiteral("[Tavik] 사이트 목록의 폴더들이 서로를 담고 있어 %1 폴더를 맨 위에 둔다.")
                    .arg(first.name));
        }
        for (const qsizetype i : std::as_const(walk))
            marks[std::size_t(i)] = Mark::done;
    }
}

// QList::reserve copies the records it holds into the larger block; these records are large and
// the catalogue is held by nothing else, so they are moved there instead. The block at least
// doubles, so that lists added one after another (an import's batches) move each record a few times
// at most, not once a list.
template <typename Node> void makeRoom(QList<Node>& nodes, qsizetype more)
{
    if (more <= 0 || nodes.capacity() - nodes.size() >= more)
        return;
    QList<Node> grown;
    // With 100 records in a block for 100 and 10 more to come, the new block holds max(110, 200) =
    // 200.
    grown.reserve(std::max(nodes.size() + more, 2 * nodes.capacity()));
    // Going over a non-const list detaches it first, so records that a running save still shares
    // are copied and not emptied by the move.
    for (Node& node : nodes)
        grown.append(std::move(node));
    nodes = std::move(grown);
}

// As makeRoom, in `room` when it is empty and large enough; otherwise `room` is left as it was.
template <typename Node> void makeRoom(QList<Node>& nodes, qsizetype more, QList<Node>& room)
{
    if (more <= 0 || nodes.capacity() - nodes.size() >= more)
        return;
    // A room for 150 does not serve 100 nodes and 60 more, since 50 places would be left; the list
    // then grows a block of its own.
    if (!room.isEmpty() || room.capacity() - nodes.size() < more) {
        makeRoom(nodes, more);
        return;
    }
    // Moved when the list is its own, copied when a save still shares it.
    room.append(std::move(nodes));
    // Hands the filled block to the list and leaves `room` empty, without the block.
    nodes = std::exchange(room, {});
}

} // namespace

SiteStore::SiteStore(std::shared_ptr<PasswordVault> vault, std::optional<QString> filePath, QObject* parent)
    : QObject(parent), vault_(std::move(vault)), keyring_(std::make_unique<KeyringQueue>(vault_)),
      file_(filePath ? *filePath : defaultFileURL())
{
    // keyring_ is built from vault_ in the initialiser list, so the class has to declare vault_
    // before it.
    Q_ASSERT(vault_);
    load();
}

QString SiteStore::defaultFileURL()
{
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tavik");
    QDir().mkpath(folder); // a failure shows up as a logged save failure later
    return folder + QStringLiteral("/sites.json");
}

void SiteStore::load()
{
    const auto data = file_.read();
    if (!data) {
        if (file_.isMarkedUnreadable())
            file_.setAside();
        return;
    }
    // Records are gathered in local lists, so one that cannot be read leaves the store's own lists
    // as they were; nothing is taken over in part.
    QList<SiteFolder> folders;
    QList<Site> sites;
    try {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(*data, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            throw JsonDecodeError("not a JSON object");
        const QJsonObject root = doc.object();
        const QJsonValue f = root.value(QLatin1String("folders"));
        const QJsonValue s = root.value(QLatin1String("sites"));
        // Both arrays have to be there, even if empty: a file with folders but no "sites" key is
        // refused as a whole.
        if (!f.isArray() || !s.isArray())
            throw JsonDecodeError("folders or sites missing");
        for (const QJsonValue& v : f.toArray())
            folders.append(SiteFolder::fromJson(v));
        for (const QJsonValue& v : s.toArray())
            sites.append(Site::fromJson(v));
    } catch (const JsonDecodeError&) {
        SystemLog::write(QStringLiteral("[Tavik] 사이트 목록을 읽지 못했다. 덮어쓰지 않고 비워 둔다."));
        file_.setAside();
        return;
    }
    // Done before the lists are taken over, so no query sees the loops.
    liftFolderLoops(folders);
    for (SiteFolder& folder : folders)
        folder.settings = folder.settings.normalized();
    for (Site& site : sites)
        site.settings = site.settings.normalized();
    // Both lists are in place before either signal goes out, so a slot on foldersChanged already
    // finds the matching sites. noteTextSize counts the nodes in these lists and so has to come
    // after them too.
    folders_ = std::move(folders);
    sites_ = std::move(sites);
    noteTextSize(data->size());
    foldersMutated();
    sitesMutated();
}

namespace {

// Streamed in Qt's indented layout with sorted keys ("folders" before "sites"), into a buffer sized
// up front, so that a large catalogue's text is not copied again at every growth of the buffer.
QByteArray catalogueText(const QList<SiteFolder>& folders, const QList<Site>& sites, qsizetype expectedBytes)
{
    QByteArray data;
    // Zero means that there is no earlier text to judge by; the buffer then grows as it is filled.
    if (expectedBytes > 0)
        data.reserve(expectedBytes);
    JsonWriter out(data);
    out.beginObject();
    out.key("folders");
    out.beginArray();
    for (const SiteFolder& folder : folders)
        folder.writeJson(out);
    out.endArray();
    out.key("sites");
    out.beginArray();
    for (const Site& site : sites)
        site.writeJson(out);
    out.endArray();
    out.endObject();
    return data;
}

} // namespace

void SiteStore::save()
{
    // Inside a batch only the wish to save is kept; however many changes ask, endBatch saves once.
    if (batchDepth_ > 0) {
        saveHeldBack_ = true;
        return;
    }
    const qsizetype nodes = folders_.size() + sites_.size();
    // The average size of a node last time, rounded up, times the nodes now, with an eighth and
    // 4096 bytes to spare. If 200 nodes took 100000 bytes, 210 are expected to take 501 * 210 * 9
    // / 8 + 4096 = 122457. It only sizes the buffer, so a poor guess costs time and not data.
    const qsizetype expected = textNodes_ > 0 ? (textBytes_ / textNodes_ + 1) * nodes * 9 / 8 + 4096 : 0;
    // A save waiting off the main thread keeps its turn: this one follows it there.
    if (nodes > backgroundSaveNodes || writer_.isBusy()) {
        QString error;
        // Asked before anything is handed over, so a failure here is logged and no text is made.
        if (!file_.prepareWrite(&error)) {
            SystemLog::write(QStringLiteral("[Tavik] 사이트 목록 저장 실패: ") + error);
            return;
        }
        // The lists are shared with the writer until the next change gives the store its own.
        writer_.write([folders = folders_, sites = sites_, expected] {
            return catalogueText(folders, sites, expected);
        });
        return;
    }
    const QByteArray data = catalogueText(folders_, sites_, expected);
    noteTextSize(data.size());
    QString error;
    if (!file_.write(data, &error))
        SystemLog::write(QStringLiteral("[Tavik] 사이트 목록 저장 실패: ") + error);
}

void SiteStore::finishSaving()
{
    writer_.finish();
}

void SiteStore::noteTextSize(qsizetype bytes)
{
    // The two numbers belong together: save() divides one by the other, so they have to describe
    // the same text and the same lists.
    textBytes_ = bytes;
    textNodes_ = folders_.size() + sites_.size();
}

void SiteStore::setOnDidRemoveSite(std::function<void(const QUuid&)> callback)
{
    onDidRemoveSite_ = std::move(callback);
    emit onDidRemoveSiteChanged();
}

void SiteStore::foldersMutated()
{
    // For changes other than additions: positions may have shifted and names may have become free,
    // so both records are dropped and made again when next needed. The signal comes last, because
    // a slot may query the store at once and must not meet the old index.
    folderIndexValid_ = false;
    folderNames_.drop();
    announceFolders();
}

void SiteStore::sitesMutated()
{
    siteIndexValid_ = false;
    siteNames_.drop();
    announceSites();
}

void SiteStore::announceFolders()
{
    // A flag and not a counter: many changes in a batch end in one signal.
    if (batchDepth_ > 0)
        foldersChangedHeldBack_ = true;
    else
        emit foldersChanged();
}

void SiteStore::announceSites()
{
    if (batchDepth_ > 0)
        sitesChangedHeldBack_ = true;
    else
        emit sitesChanged();
}

void SiteStore::endBatch()
{
    // Expects batchDepth_ to be back at 0; otherwise save() below would only set its flag again.
    // Each flag is cleared before its signal, so a change made by a slot is noted afresh, and
    // saving last takes such changes in.
    if (std::exchange(foldersChangedHeldBack_, false))
        emit foldersChanged();
    if (std::exchange(sitesChangedHeldBack_, false))
        emit sitesChanged();
    if (std::exchange(saveHeldBack_, false))
        save();
}

// MARK: - Changes

// An addition keeps the identifier index and the sibling names up to date instead of dropping
// them, so adding many nodes in a row costs each the same.
template <typename Node> void SiteStore::noteAdded(const Node& node, SiblingNames& names) const
{
    // A record that is not current is left alone, since availableName gathers all names again
    // before using it.
    if (names.isCurrent())
        names.under(node.parentID).forms.insert(comparisonForm(node.name));
}

// Readies a site for the place `position`, where the caller must then append it: the index may
// already point there. The name is settled first because noteAdded records the name as it will be
// stored.
void SiteStore::prepareAdded(Site& site, qsizetype position)
{
    site.name = availableSiteName(site.name, site.parentID);
    // Stored as reading the file would give it.
    site.settings = site.settings.normalized();
    noteAdded(site, siteNames_);
    // The first position of an identifier stays the one that counts.
    if (siteIndexValid_ && !siteIndex_.contains(site.id))
        siteIndex_.insert(site.id, position);
}

void SiteStore::add(Site site)
{
    prepareAdded(site, sites_.size());
    sites_.append(std::move(site));
    announceSites();
    save();
}

void SiteStore::add(QList<Site>&& sites)
{
    if (sites.isEmpty())
        return;
    // The sites are prepared before they are appended, so each is told its future place: after 100
    // stored sites the third new one gets 102.
    const qsizetype before = sites_.size();
    for (qsizetype i = 0; i < sites.size(); ++i)
        prepareAdded(sites[i], before + i);
    makeRoom(sites_, sites.size());
    for (Site& site : sites)
        sites_.append(std::move(site));
    announceSites();
    save();
}

void SiteStore::reserveSites(qsizetype more, QList<Site>& room)
{
    makeRoom(sites_, more, room);
}

void SiteStore::reserveFolders(qsizetype more, QList<SiteFolder>& room)
{
    makeRoom(folders_, more, room);
}

void SiteStore::add(SiteFolder folder)
{
    folder.name = availableFolderName(folder.name, folder.parentID);
    folder.settings = folder.settings.normalized();
    noteAdded(folder, folderNames_);
    // The folder is not in the list yet, so the present size is the position it is about to take.
    if (folderIndexValid_ && !folderIndex_.contains(folder.id))
        folderIndex_.insert(folder.id, folders_.size());
    folders_.append(std::move(folder));
    announceFolders();
    save();
}

void SiteStore::removeSite(const QUuid& id)
{
    // Asked for even if no site has this identifier, and not waited for: the answer is dropped,
    // and the removal runs on the keyring's thread. The callback below is likewise called in
    // either case.
    keyring_->remove(id);
    // Takes out every site with the identifier, should a file hold it twice, and announces a
    // change only if one was found.
    if (sites_.removeIf([&](const Site& s) { return s.id == id; }) > 0)
        sitesMutated();
    if (onDidRemoveSite_)
        onDidRemoveSite_(id);
    save();
}

std::optional<QString> SiteStore::removeFolder(const QUuid& id)
{
    // Top-level nodes have no parentID, and an unset optional never equals an identifier, so they
    // are not taken for children.
    const auto isChild = [&](const auto& node) { return node.parentID == id; };
    if (std::any_of(folders_.cbegin(), folders_.cend(), isChild) ||
        std::any_of(sites_.cbegin(), sites_.cend(), isChild))
        return localized("빈 폴더만 삭제할 수 있습니다.");
    // Only after the check for children, so a folder that stays also keeps its password.
    keyring_->remove(id);
    if (folders_.removeIf([&](const SiteFolder& f) { return f.id == id; }) > 0)
        foldersMutated();
    save();
    return std::nullopt;
}

// Returns a message for the user if the move is refused, and none if it was done or there is no
// such site. The other changes that return a text follow the same rule.
std::optional<QString> SiteStore::moveSite(const QUuid& siteID, const std::optional<QUuid>& destination)
{
    const qsizetype index = siteIndex(siteID);
    if (index < 0)
        return std::nullopt;
    const QString name = sites_[index].name;
    // The site itself is left out of the comparison; otherwise moving it to where it already is
    // would be refused for its own name.
    if (isSiteNameTaken(name, destination, siteID))
        return localized("옮길 곳에 %1 서버가 이미 있다").arg(name);
    // A move to the same parent announces nothing and keeps the index, though the list is still
    // saved.
    if (sites_[index].parentID != destination) {
        sites_[index].parentID = destination;
        sitesMutated();
    }
    save();
    return std::nullopt;
}

std::optional<QString> SiteStore::moveFolder(const QUuid& folderID, const std::optional<QUuid>& destination)
{
    const auto it =
        std::find_if(folders_.begin(), folders_.end(), [&](const SiteFolder& f) { return f.id == folderID; });
    if (it == folders_.end())
        return std::nullopt;
    // isDescendant also holds for the folder itself, so this refuses both a move into itself and
    // one into any folder below it. Either would cut the branch off from the top.
    if (destination && isDescendant(*destination, folderID))
        return localized("폴더를 자기 안으로 옮길 수 없다");
    const QString name = it->name;
    if (isFolderNameTaken(name, destination, folderID))
        return localized("옮길 곳에 %1 폴더가 이미 있다").arg(name);
    if (it->parentID != destination) {
        it->parentID = destination;
        foldersMutated();
    }
    save();
    return std::nullopt;
}

std::optional<QString> SiteStore::update(const Site& site)
{
    const qsizetype index = siteIndex(site.id);
    if (index < 0)
        return std::nullopt;
    const Site& stored = sites_[index];
    Site updated = site;
    // The place in the tree is taken from the stored site, so a caller with an older copy cannot
    // undo a move; moving is moveSite's task.
    updated.parentID = stored.parentID;
    updated.order = stored.order;
    // The name is checked only if its compared form changes. Turning "web" into "Web" passes, and
    // a site whose name already has a twin, as a file may hold, can still have its other fields
    // edited.
    if (comparisonForm(updated.name) != comparisonForm(stored.name) &&
        isSiteNameTaken(updated.name, stored.parentID, stored.id))
        return localized("같은 폴더에 %1 서버가 이미 있다").arg(updated.name);
    if (updated != stored) {
        sites_[index] = std::move(updated);
        sitesMutated();
    }
    save();
    return std::nullopt;
}

std::optional<QString> SiteStore::update(const SiteFolder& folder)
{
    const auto it = std::find_if(folders_.begin(), folders_.end(),
                                 [&](const SiteFolder& f) { return f.id == folder.id; });
    if (it == folders_.end())
        return std::nullopt;
    SiteFolder updated = folder;
    // As for sites, an edit cannot move the folder; moveFolder does that, with its check against
    // loops.
    updated.parentID = it->parentID;
    updated.order = it->order;
    if (comparisonForm(updated.name) != comparisonForm(it->name) &&
        isFolderNameTaken(updated.name, it->parentID, it->id))
        return localized("같은 자리에 %1 폴더가 이미 있다").arg(updated.name);
    // An edit that changes nothing causes no signal, so views are not rebuilt for it.
    if (updated != *it) {
        *it = std::move(updated);
        foldersMutated();
    }
    save();
    return std::nullopt;
}

// MARK: - Names

QString SiteStore::comparisonForm(const QString& name)
{
    // " Web " and "web" both give "web", and an e followed by a combining accent gives the same as
    // the single accented letter. The result serves only for comparing; names are stored as
    // written.
    return QLocale().toLower(name.trimmed().normalized(QString::NormalizationForm_C));
}

template <typename Node>
bool SiteStore::isNameTaken(const QList<Node>& nodes, const QString& name, const std::optional<QUuid>& parent,
                            const std::optional<QUuid>& excluding) const
{
    // Goes over the list each time instead of using the sibling names, which do not know whose
    // name a form is and so could not leave out `excluding`. Sites are compared with sites and
    // folders with folders, so one of each may share a name.
    const QString form = comparisonForm(name);
    for (const Node& node : nodes) {
        if (node.parentID == parent && (!excluding || node.id != *excluding) &&
            comparisonForm(node.name) == form)
            return true;
    }
    return false;
}

template <typename Node>
QString SiteStore::availableName(const QList<Node>& nodes, SiblingNames& names, const QString& name,
                                 const std::optional<QUuid>& parent) const
{
    if (!names.isCurrent()) {
        names.restart();
        for (const Node& node : nodes)
            names.under(node.parentID).forms.insert(comparisonForm(node.name));
    }
    // Taken after the record may have been restarted, since that clears the entries a reference
    // would point to.
    SiblingNames::Siblings& siblings = names.under(parent);
    const QString base = name.trimmed();
    const QString baseForm = comparisonForm(base);
    if (!siblings.forms.contains(baseForm))
        return base;
    const qsizetype last = folders_.size() + sites_.size() + 2;
    // A base not seen before starts with 0 here, which the loop raises to 2, as the bare name
    // counts as the first.
    qsizetype& first = siblings.firstNumberToTry[baseForm];
    for (qsizetype n = std::max<qsizetype>(first, 2); n <= last; ++n) {
        const QString candidate = base + QLatin1Char(' ') + QString::number(n);
        if (!siblings.forms.contains(comparisonForm(candidate))) {
            // With "web", "web 2" and "web 3" taken, 4 is found and noted, and the next search for
            // "web" starts there. The number itself is noted and not the one after it, because the
            // caller may ask for a name without using it.
            first = n;
            return candidate;
        }
    }
    return base;
}

bool SiteStore::isSiteNameTaken(const QString& name, const std::optional<QUuid>& parent,
                                const std::optional<QUuid>& excluding) const
{
    return isNameTaken(sites_, name, parent, excluding);
}

bool SiteStore::isFolderNameTaken(const QString& name, const std::optional<QUuid>& parent,
                                  const std::optional<QUuid>& excluding) const
{
    return isNameTaken(folders_, name, parent, excluding);
}

QString SiteStore::availableSiteName(const QString& name, const std::optional<QUuid>& parent) const
{
    return availableName(sites_, siteNames_, name, parent);
}

QString SiteStore::availableFolderName(const QString& name, const std::optional<QUuid>& parent) const
{
    return availableName(folders_, folderNames_, name, parent);
}

// MARK: - Queries

const SiteFolder* SiteStore::findFolder(const QUuid& id) const
{
    // Built at the first lookup after a change, and backwards, so that the first folder with an
    // identifier wins. The pointer returned leads into folders_ and must not be kept across a
    // change of that list.
    if (!folderIndexValid_) {
        folderIndex_.clear();
        for (qsizetype i = folders_.size() - 1; i >= 0; --i)
            folderIndex_.insert(folders_[i].id, i);
        folderIndexValid_ = true;
    }
    const auto it = folderIndex_.constFind(id);
    return it == folderIndex_.constEnd() ? nullptr : &folders_[*it];
}

qsizetype SiteStore::siteIndex(const QUuid& id) const
{
    if (!siteIndexValid_) {
        siteIndex_.clear();
        // Backwards for the same reason as in findFolder: the earliest position is inserted last
        // and stays.
        for (qsizetype i = sites_.size() - 1; i >= 0; --i)
            siteIndex_.insert(sites_[i].id, i);
        siteIndexValid_ = true;
    }
    return siteIndex_.value(id, -1);
}

std::optional<Site> SiteStore::site(const QUuid& id) const
{
    const qsizetype index = siteIndex(id);
    // The caller gets a copy, which later changes to the list do not touch.
    return index < 0 ? std::nullopt : std::optional<Site>(sites_[index]);
}

std::optional<SiteFolder> SiteStore::folder(const QUuid& id) const
{
    const SiteFolder* f = findFolder(id);
    return f ? std::optional<SiteFolder>(*f) : std::nullopt;
}

template <typename Node> void SiteStore::sortSiblings(QList<Node>& nodes) const
{
    // Smaller order first, then by name. The sort is stable, so nodes equal in both keep their
    // order in the list and do not swap places between two calls.
    std::stable_sort(nodes.begin(), nodes.end(), [this](const Node& a, const Node& b) {
        if (a.order != b.order)
            return a.order < b.order;
        return nameOrder_.compare(a.name, b.name) < 0;
    });
}

QList<SiteFolder> SiteStore::childFolders(const std::optional<QUuid>& parent) const
{
    QList<SiteFolder> out;
    for (const SiteFolder& f : folders_) {
        if (f.parentID == parent)
            out.append(f);
    }
    sortSiblings(out);
    return out;
}

QList<Site> SiteStore::childSites(const std::optional<QUuid>& parent) const
{
    QList<Site> out;
    for (const Site& s : sites_) {
        if (s.parentID == parent)
            out.append(s);
    }
    sortSiblings(out);
    return out;
}

bool SiteStore::isDescendant(const QUuid& folderID, const QUuid& ancestorID) const
{
    // The whole chain, however deep: a walk that passes more folders than there are runs in a loop
    // and never reaches the top, and nothing is safely put below it.
    QUuid current = folderID;
    for (qsizetype step = 0; step <= folders_.size(); ++step) {
        // The first round compares folderID itself, so a folder counts as lying below itself.
        if (current == ancestorID)
            return true;
        const SiteFolder* f = findFolder(current);
        if (!f || !f->parentID)
            return false;
        current = *f->parentID;
    }
    return true;
}

QList<Site> SiteStore::allSites(const QUuid& folderID) const
{
    // Depth first, children before the contents of child folders. Iterative with a visited set so
    // neither a cycle of parent links nor a very deep tree can exhaust the stack.
    const ChildIndex folderChildren(folders_);
    const ChildIndex siteChildren(sites_);
    // Copies the nodes at the given positions and sorts the copies; the store's lists keep their
    // order.
    const auto sorted = [this](auto&& nodes, const QList<qsizetype>& indices) {
        QList<std::decay_t<decltype(nodes[0])>> out;
        for (qsizetype i : indices)
            out.append(nodes[i]);
        sortSiblings(out);
        return out;
    };
    QList<Site> result;
    // The starting folder counts as visited, so a loop leading back to it does not list its sites
    // twice.
    QSet<QUuid> visited{folderID};
    struct Level {
        QList<SiteFolder> folders;
        qsizetype next = 0;
    };
    std::vector<Level> stack;
    result.append(sorted(sites_, siteChildren.of(folderID)));
    stack.push_back({sorted(folders_, folderChildren.of(folderID))});
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.next >= top.folders.size()) {
            stack.pop_back();
            continue;
        }
        // The identifier is copied and the position moved on before push_back below, which may
        // move the levels and leave `top` dangling. For a folder with site a and child folders
        // holding b and c, the result is a, b, c.
        const QUuid child = top.folders[top.next++].id;
        if (visited.contains(child))
            continue;
        visited.insert(child);
        result.append(sorted(sites_, siteChildren.of(child)));
        stack.push_back({sorted(folders_, folderChildren.of(child))});
    }
    return result;
}

QStringList SiteStore::allTags() const
{
    QSet<QString> unique;
    for (const Site& s : sites_) {
        for (const QString& tag : s.tags)
            unique.insert(tag);
    }
    // A set has no order of its own, hence the sort. It puts U+FF21 before U+1F600, whereas UTF-16
    // units would put them the other way round, the latter starting with D83D.
    QStringList tags(unique.cbegin(), unique.cend());
    // Plain order of Unicode scalar values, not UTF-16 units and not the locale.
    std::sort(tags.begin(), tags.end(),
              [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    return tags;
}

QList<SiteStore::SettingsLayer> SiteStore::folderChain(const std::optional<QUuid>& parent) const
{
    return folderChain(parent, [this](const QUuid& id) { return findFolder(id); });
}

QList<SiteStore::SettingsLayer>
SiteStore::folderChain(const std::optional<QUuid>& parent,
                       const std::function<const SiteFolder*(const QUuid&)>& find)
{
    QList<SettingsLayer> chain;
    std::optional<QUuid> current = parent;
    // Climbs from the nearest folder to the top. The walk ends at a folder without a parent, at
    // one that cannot be found, or after maxChainLength steps, so a loop of links ends too.
    for (int step = 0; current && step < maxChainLength; ++step) {
        const SiteFolder* f = find(*current);
        if (!f)
            break;
        chain.append({f->id, f->name, false, f->settings});
        current = f->parentID;
    }
    // Gathered from the nearest outwards, but handed out outermost first, the order
    // combinedSettings and passwordSource rely on.
    std::reverse(chain.begin(), chain.end());
    return chain;
}

QList<SiteStore::SettingsLayer> SiteStore::layers(const Site& site) const
{
    QList<SettingsLayer> chain = folderChain(site.parentID);
    // The node's own layer comes last and is the only one marked as itself.
    chain.append({site.id, site.name, true, site.settings});
    return chain;
}

QList<SiteStore::SettingsLayer> SiteStore::layers(const SiteFolder& folder) const
{
    QList<SettingsLayer> chain = folderChain(folder.parentID);
    chain.append({folder.id, folder.name, true, folder.settings});
    return chain;
}

std::optional<SiteStore::PasswordSource> SiteStore::passwordSource(const QList<SettingsLayer>& layers)
{
    // Read from the end, so the nearest layer that stores a password wins. If an outer and an
    // inner folder both store one, a site in the inner folder gets the inner one; its own, if it
    // has one, comes before both.
    for (auto it = layers.crbegin(); it != layers.crend(); ++it) {
        if (it->settings.storesPassword == true)
            return PasswordSource{it->id, it->name, it->isSelf};
    }
    return std::nullopt;
}

std::optional<SiteStore::PasswordSource> SiteStore::passwordSource(const Site& site) const
{
    return passwordSource(layers(site));
}

QList<Site> SiteStore::sitesWouldUsePassword(const QUuid& folderID) const
{
    QList<Site> out;
    for (const Site& s : allSites(folderID)) {
        // A site with a password of its own never looks further up.
        if (s.settings.storesPassword == true)
            continue;
        bool shadowed = false;
        std::optional<QUuid> current = s.parentID;
        // Climbs from the site's folder to just below folderID. If a folder on the way stores a
        // password, the site would use that one and is left out; folderID's own setting is not
        // looked at, so the question can be asked before it stores anything.
        for (int step = 0; current && *current != folderID && step < maxChainLength; ++step) {
            const SiteFolder* f = findFolder(*current);
            if (!f)
                break;
            if (f->settings.storesPassword == true) {
                shadowed = true;
                break;
            }
            current = f->parentID;
        }
        if (!shadowed)
            out.append(s);
    }
    return out;
}

InheritableSettings SiteStore::combinedSettings(const InheritableSettings& own,
                                                const std::optional<QUuid>& parent) const
{
    return combinedSettings(own, folderChain(parent));
}

InheritableSettings SiteStore::combinedSettings(const InheritableSettings& own,
                                                const QList<SettingsLayer>& chain)
{
    InheritableSettings combined;
    // Each nearer layer is laid over what the outer ones gave. For the chain A, B this is B over A
    // over the defaults, and the return line lays `own` over that, so the order of the chain
    // decides the result.
    for (const SettingsLayer& layer : chain)
        combined = layer.settings.overlaid(combined);
    return own.overlaid(combined);
}

ResolvedSettings SiteStore::resolved(const Site& site) const
{
    ResolvedSettings r(combinedSettings(site.settings, site.parentID));
    // Names the node whose password applies, which may be the site itself or a folder above it; it
    // stays as constructed when no layer stores one.
    if (const auto source = passwordSource(site))
        r.passwordSourceID = source->id;
    return r;
}

ResolvedSettings SiteStore::resolved(const SiteFolder& folder) const
{
    return ResolvedSettings(combinedSettings(folder.settings, folder.parentID));
}

// Lists the visible rows from top to bottom. An expanded folder is followed by its contents one
// level deeper, and the sites of a level come after all its folders. With folder A open and
// holding x, folder B closed and site y, the rows are A, x, B, y at depths 0, 1, 0, 0.
QList<SiteStore::TreeRow> SiteStore::flattenedTree(const std::optional<QUuid>& parentID, int depth,
                                                   const std::function<bool(const Site&)>& includeSite) const
{
    const ChildIndex folderChildren(folders_);
    const ChildIndex siteChildren(sites_);
    const auto rowID = [](const char* prefix, const QUuid& id, int d) {
        // The prefix keeps folder and site rows apart, and the depth is part of the identifier, so
        // a node that moves to another level gets a new row identifier.
        return QLatin1String(prefix) + UuidText::format(id) + QLatin1Char('-') + QString::number(d);
    };
    const auto sortedFolders = [&](const std::optional<QUuid>& parent) {
        QList<SiteFolder> out;
        for (qsizetype i : folderChildren.of(parent))
            out.append(folders_[i]);
        sortSiblings(out);
        return out;
    };

    struct Level {
        std::optional<QUuid> parent;
        int depth;
        QList<SiteFolder> folders;
        qsizetype next = 0;
    };
    QList<TreeRow> rows;
    // Each folder's contents are listed once at most, so a cycle of parent links ends.
    QSet<QUuid> expanded;
    // The starting folder counts as listed, so a loop back to it shows its row but not its
    // contents again.
    if (parentID)
        expanded.insert(*parentID);
    std::vector<Level> stack;
    stack.push_back({parentID, depth, sortedFolders(parentID)});
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.next < top.folders.size()) {
            const SiteFolder& f = top.folders[top.next++];
            const int d = top.depth;
            rows.append(TreeRow{f, d, rowID("f-", f.id, d)});
            if (f.isExpanded && !expanded.contains(f.id)) {
                expanded.insert(f.id);
                const QUuid id = f.id;
                stack.push_back({id, d + 1, sortedFolders(id)}); // `top` is invalid from here
            }
            continue;
        }
        // Reached once all folders of the level are done, including what lies below them. The
        // filter concerns sites only: a folder keeps its row even if none of its sites pass.
        QList<Site> sites;
        for (qsizetype i : siteChildren.of(top.parent)) {
            if (!includeSite || includeSite(sites_[i]))
                sites.append(sites_[i]);
        }
        sortSiblings(sites);
        for (Site& s : sites) {
            // Made before the next line moves the site into its row.
            QString id = rowID("s-", s.id, top.depth);
            rows.append(TreeRow{std::move(s), top.depth, std::move(id)});
        }
        stack.pop_back();
    }
    return rows;
}

} // namespace tavik
