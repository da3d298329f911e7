#pragma once
#include "Tavik/Core/Json/JsonFile.h"
#include "Tavik/Core/NaturalOrder.h"
#include "Tavik/Core/ResolvedSettings.h"
#include "Tavik/Core/Secrets/KeyringQueue.h"
#include "Tavik/Core/Secrets/PasswordVault.h"
#include "Tavik/Core/SiblingNames.h"
#include "Tavik/Core/Site.h"
#include "Tavik/Core/SiteFolder.h"
#include "Tavik/Core/Threads/BackgroundWrite.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace tavik {

// The observable owner of the whole catalogue and the only writer of sites.json. Every change
// goes through one of its operations and is saved at once; an operation that can be refused
// returns the message to show (nothing changed then). Main thread only.
class SiteStore : public QObject {
    Q_OBJECT
public:
    // One layer of a node's inheritance chain.
    struct SettingsLayer {
        QUuid id;
        QString name;
        bool isSelf = false;
        InheritableSettings settings;
        bool operator==(const SettingsLayer&) const = default;
    };

    // The node whose stored password applies.
    struct PasswordSource {
        QUuid id;
        QString name;
        bool isSelf = false;
        bool operator==(const PasswordSource&) const = default;
    };

    // The value a node would inherit for one field, and the name of the layer that sets it.
    template <typename T> struct Inherited {
        T value;
        QString from;
        bool operator==(const Inherited&) const = default;
    };

    // The nearest value set above the node: walks from the node upwards, skipping the node's own
    // layer (it is edited through a draft), and stops at the first layer that sets the field.
    template <typename T>
    static std::optional<Inherited<T>> inherited(const QList<SettingsLayer>& layers,
                                                 std::optional<T> InheritableSettings::*field)
    {
        for (auto it = layers.crbegin(); it != layers.crend(); ++it) {
            if (it->isSelf)
                continue;
            if (const auto& value = it->settings.*field)
                return Inherited<T>{*value, it->name};
        }
        return std::nullopt;
    }

    // One row of the sidebar.
    struct TreeRow {
        enum class Kind { folder, site };
        std::variant<SiteFolder, Site> node;
        int depth = 0;
        QString id; // "f-" or "s-", the upper-case UUID, "-", the depth

        Kind kind() const { return node.index() == 0 ? Kind::folder : Kind::site; }
        const SiteFolder* folder() const { return std::get_if<SiteFolder>(&node); }
        const Site* site() const { return std::get_if<Site>(&node); }
    };

    // Walks up parent links that gather settings stop after this many folders, also in a loop.
    static constexpr int maxChainLength = 64;

    // Loads the catalogue from `filePath`, or from defaultFileURL() when none is given. The vault
    // receives the deletions of removed nodes, off the main thread.
    explicit SiteStore(std::shared_ptr<PasswordVault> vault, std::optional<QString> filePath = std::nullopt,
                       QObject* parent = nullptr);

    // <application data>/Tavik/sites.json; creates the folder.
    static QString defaultFileURL();

    const QList<SiteFolder>& folders() const { return folders_; }
    const QList<Site>& sites() const { return sites_; }
    const QString& fileURL() const { return file_.path(); }
    // Where a catalogue file that could not be read was moved at start-up; none when it was read.
    const std::optional<QString>& movedAsidePath() const { return file_.movedAsidePath(); }
    PasswordVault& vault() const { return *vault_; }
    // The vault's calls for the window, run off the main thread.
    KeyringQueue& keyring() const { return *keyring_; }

    // Called with the identifier of every removed site (the memo store forgets its memo there).
    void setOnDidRemoveSite(std::function<void(const QUuid&)> callback);
    bool hasOnDidRemoveSite() const { return bool(onDidRemoveSite_); }

    // Writes the whole catalogue atomically; a failure is only logged. While a SaveBatch of this
    // store lives, the write waits for the batch's end. A large catalogue's text is built and written
    // off the main thread, in order, shortly after the call returns.
    void save();
    // Returns once every save asked for is on disk.
    void finishSaving();
    // Whether a save is still being written off the main thread.
    bool isSaving() const { return writer_.isBusy(); }
    // More nodes than this are saved off the main thread.
    static constexpr qsizetype backgroundSaveNodes = 10'000;

    // Holds back the saves and the change signals of the changes made while it lives; when the
    // outermost batch ends the catalogue says once that it changed and is written once, so an
    // import of many nodes reaches the window and the file as one change, not one a node.
    class SaveBatch {
    public:
        explicit SaveBatch(SiteStore& store) : store_(store) { ++store_.batchDepth_; }
        ~SaveBatch()
        {
            if (--store_.batchDepth_ == 0)
                store_.endBatch();
        }
        SaveBatch(const SaveBatch&) = delete;
        SaveBatch& operator=(const SaveBatch&) = delete;

    private:
        SiteStore& store_;
    };

    void add(Site site);
    // The same as adding each site in turn, as one change.
    void add(QList<Site>&& sites);
    // Makes room for `more` sites, so that the lists of a large addition, added one after another,
    // move no record again: in `room` when it is empty and holds the catalogue and them, which then
    // becomes the catalogue's block instead of fresh memory (see touchedRoom). A room not taken stays
    // the caller's, so that it can be freed off this thread.
    void reserveSites(qsizetype more, QList<Site>& room);
    void reserveFolders(qsizetype more, QList<SiteFolder>& room);
    void add(SiteFolder folder);
    void removeSite(const QUuid& id);
    std::optional<QString> removeFolder(const QUuid& id);
    std::optional<QString> moveSite(const QUuid& siteID, const std::optional<QUuid>& destination);
    std::optional<QString> moveFolder(const QUuid& folderID, const std::optional<QUuid>& destination);
    std::optional<QString> update(const Site& site);
    std::optional<QString> update(const SiteFolder& folder);

    bool isSiteNameTaken(const QString& name, const std::optional<QUuid>& parent,
                         const std::optional<QUuid>& excluding = std::nullopt) const;
    bool isFolderNameTaken(const QString& name, const std::optional<QUuid>& parent,
                           const std::optional<QUuid>& excluding = std::nullopt) const;
    QString availableSiteName(const QString& name, const std::optional<QUuid>& parent) const;
    QString availableFolderName(const QString& name, const std::optional<QUuid>& parent) const;

    // The form two names are compared in: trimmed, NFC, lower-cased in the current locale.
    static QString comparisonForm(const QString& name);

    // Tree queries.
    std::optional<Site> site(const QUuid& id) const;
    std::optional<SiteFolder> folder(const QUuid& id) const;
    QList<SiteFolder> childFolders(const std::optional<QUuid>& parent) const;
    QList<Site> childSites(const std::optional<QUuid>& parent) const;
    // Whether `folderID` is `ancestorID` or lies anywhere below it; also when its parent links run
    // in a loop that never reaches the top.
    bool isDescendant(const QUuid& folderID, const QUuid& ancestorID) const;
    QList<Site> allSites(const QUuid& folderID) const;
    QStringList allTags() const;
    QList<SettingsLayer> layers(const Site& site) const;
    QList<SettingsLayer> layers(const SiteFolder& folder) const;
    static std::optional<PasswordSource> passwordSource(const QList<SettingsLayer>& layers);
    // The layers of the folders above a node whose parent is `parent`, top first (`isSelf` false).
    QList<SettingsLayer> folderChain(const std::optional<QUuid>& parent) const;
    // The layers of the folders above a node whose parent is `parent`, top first, as `layers` gathers
    // them, over whatever list `find` looks folders up in (a copy of the catalogue read off the main
    // thread, say).
    static QList<SettingsLayer> folderChain(const std::optional<QUuid>& parent,
                                            const std::function<const SiteFolder*(const QUuid&)>& find);
    // The settings a node gets from its own layer laid over the chain above it.
    static InheritableSettings combinedSettings(const InheritableSettings& own,
                                                const QList<SettingsLayer>& chain);
    std::optional<PasswordSource> passwordSource(const Site& site) const;
    QList<Site> sitesWouldUsePassword(const QUuid& folderID) const;
    ResolvedSettings resolved(const Site& site) const;
    ResolvedSettings resolved(const SiteFolder& folder) const;
    QList<TreeRow> flattenedTree(const std::optional<QUuid>& parentID, int depth,
                                 const std::function<bool(const Site&)>& includeSite) const;

signals:
    void foldersChanged();
    void sitesChanged();
    void onDidRemoveSiteChanged();

private:
    void load();
    // Remembers the length of the catalogue's text for the nodes it holds now.
    void noteTextSize(qsizetype bytes);
    const SiteFolder* findFolder(const QUuid& id) const;
    qsizetype siteIndex(const QUuid& id) const;
    InheritableSettings combinedSettings(const InheritableSettings& own,
                                         const std::optional<QUuid>& parent) const;
    template <typename Node> void sortSiblings(QList<Node>& nodes) const;
    template <typename Node>
    bool isNameTaken(const QList<Node>& nodes, const QString& name, const std::optional<QUuid>& parent,
                     const std::optional<QUuid>& excluding) const;
    template <typename Node>
    QString availableName(const QList<Node>& nodes, SiblingNames& names, const QString& name,
                          const std::optional<QUuid>& parent) const;
    template <typename Node> void noteAdded(const Node& node, SiblingNames& names) const;
    // Names, normalises and indexes a site about to be stored at `position`.
    void prepareAdded(Site& site, qsizetype position);
    void foldersMutated();
    void sitesMutated();
    void announceFolders();
    void announceSites();
    void endBatch();

    std::shared_ptr<PasswordVault> vault_;
    std::unique_ptr<KeyringQueue> keyring_;
    JsonFile file_;
    // Declared after the file: it is gone, its last write done, before the file is.
    BackgroundWrite writer_{file_, QStringLiteral("[Tavik] 사이트 목록 저장 실패: ")};
    QList<SiteFolder> folders_;
    QList<Site> sites_;
    std::function<void(const QUuid&)> onDidRemoveSite_;
    int batchDepth_ = 0;
    bool saveHeldBack_ = false;
    bool foldersChangedHeldBack_ = false;
    bool sitesChangedHeldBack_ = false;
    // The length of the text last read or written, and the number of nodes it held.
    qsizetype textBytes_ = 0;
    qsizetype textNodes_ = 0;
    NaturalOrder nameOrder_;
    // First position of each identifier; rebuilt after a change. Lookups keep first-match meaning.
    mutable QHash<QUuid, qsizetype> folderIndex_;
    mutable bool folderIndexValid_ = false;
    mutable QHash<QUuid, qsizetype> siteIndex_;
    mutable bool siteIndexValid_ = false;
    mutable SiblingNames folderNames_;
    mutable SiblingNames siteNames_;
};

} // namespace tavik
